import { describe, expect, it } from 'vitest';
import { derive } from '../../src/derive';
import { initialState, type PageState } from '../../src/state';
import type { Snapshot } from '../../src/types';

const NOW = 1_800_000_000_000;
const server = { id: 'halv-main', name: 'Основной', releaseId: 'alpha-73', playable: true, minecraft: '1.21.1' };

function state(over: Partial<PageState> = {}, snap: Snapshot = {}): PageState {
  return {
    ...initialState(NOW),
    snapshot: { version: '0.4.19', profile: { id: 'a', name: 'Player' }, preparedProfiles: ['halv-main'], offlineProfiles: ['halv-main'],
      installedReleases: { 'halv-main': '0.1.0-alpha.73' }, localClient: true, launcherUpdateSupported: false, ...snap },
    servers: [server], selectedServerId: 'halv-main', catalogLoading: false, catalogVerified: true, startupReady: true,
    initialCheckPending: false, ...over,
  };
}

describe('derived values', () => {
  it('compares the installed release with the catalog release label', () => {
    expect(derive(state(), NOW, true).packUpdateAvailable).toBe(false);
    expect(derive(state({}, { installedReleases: { 'halv-main': '0.1.0-alpha.72' } }), NOW, true).packUpdateAvailable).toBe(true);
    expect(derive(state({}, { installedReleases: {} }), NOW, true).packUpdateAvailable).toBe(false);
  });

  it.each([
    ['supported launcher before the first check', { initialCheckPending: true }, { launcherUpdateSupported: true }, true],
    ['unsupported launcher before the first check', { initialCheckPending: true }, {}, false],
    ['a running check', { updatePhase: 'checking' }, {}, true],
    ['an available release', { launcherUpdate: { version: '0.4.20', available: true, notes: '' } }, {}, true],
    ['an available release that failed', { launcherUpdate: { version: '0.4.20', available: true, notes: '' }, updateError: 'x' }, {}, false],
    ['an available release after a recovery', { launcherUpdate: { version: '0.4.20', available: true, notes: '' }, updatesPaused: true }, {}, false],
  ] as const)('updateBlocksPlay: %s', (_, over, snap, blocked) => {
    const dv = derive(state(over as Partial<PageState>, snap as Snapshot), NOW, true);
    expect(dv.updateBlocksPlay).toBe(blocked);
    expect(dv.onlineDisabled).toBe(blocked);
  });

  it('offline mode follows the catalog and a fresh account status only', () => {
    const down = { game: true, account: false, downloads: true, checkedAt: NOW - 1000 };
    expect(derive(state(), NOW, true).offlineMode).toBe(false);
    expect(derive(state({ catalogVerified: false }), NOW, true).offlineMode).toBe(true);
    expect(derive(state({ serviceStatus: down, clock: NOW }), NOW, true).offlineMode).toBe(true);
    expect(derive(state({ serviceStatus: down, clock: NOW + 180000 }), NOW, true).offlineMode).toBe(false);
    expect(derive(state({ catalogVerified: false }, { offlineProfiles: [] }), NOW, true).offlineMode).toBe(false);
  });

  it('LAN is ready only for a matching, unexpired and prepared record', () => {
    const lan = { serverId: 'halv-main', profile: { id: 'AB-CD', name: 'Player' }, expiresAt: NOW + 1, prepared: true };
    const ready = (l: object, profileId = 'abcd') =>
      derive(state({}, { lan: { ...lan, ...l } as Snapshot['lan'], profile: { id: profileId, name: 'Player' } }), NOW, true).lanReady;
    expect(ready({})).toBe(true);
    expect(ready({ expiresAt: NOW })).toBe(false);
    expect(ready({ prepared: false })).toBe(false);
    expect(ready({ serverId: 'other' })).toBe(false);
    expect(ready({}, 'abce')).toBe(false);
  });

  it('an error needs an action for an issue, a retry or the two coupled sentences', () => {
    const needs = (over: Partial<PageState>) => derive(state(over), NOW, true).errorNeedsAction;
    expect(needs({ errorText: 'Сервер не ответил' })).toBe(false);
    expect(needs({ errorText: 'x', retryKind: false })).toBe(true);
    expect(needs({ errorText: 'см. logs/runtime-preparation-error.json' })).toBe(true);
    expect(needs({ errorText: 'Вход в HALV ID истёк. Выйди и войди снова' })).toBe(true);
    expect(needs({ errorText: 'x', retryKind: false, busy: 'launching' })).toBe(false);
  });

  it('the current pack falls back to the offline profile and then the LAN server', () => {
    expect(derive(state(), NOW, true).currentPackId).toBe('halv-main');
    expect(derive(state({ servers: [], selectedServerId: '' }, { offlineProfiles: ['b'] }), NOW, true).currentPackId).toBe('b');
    expect(derive(state({ servers: [], selectedServerId: '' }, { offlineProfiles: [], lan: { serverId: 'home', profile: null, expiresAt: null, prepared: false } }), NOW, true).currentPackId).toBe('home');
  });

  it('the panel state and the plan follow the pack state', () => {
    expect(derive(state(), NOW, true).panelState).toBe('ready');
    const outdated = derive(state({}, { installedReleases: { 'halv-main': '0.1.0-alpha.72' } }), NOW, true);
    expect([outdated.panelState, outdated.showPlan]).toEqual(['pending', true]);
    expect(derive(state({}, { installedReleases: { 'halv-main': '0.1.0-alpha.72' } }), NOW, false).showPlan).toBe(false);
    expect(derive(state({ busy: 'preparing' }), NOW, true).panelState).toBe('busy');
  });
});
