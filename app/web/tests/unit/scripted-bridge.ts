// A scripted stand-in for the shell's bridge and a fresh page (state, watchers, mount) on top
// of it, for the actions' unit tests. A response is {value}, {error}, {defer: true} (settled
// later by the test) or {sequence: [response, ...]} whose last entry repeats.
import { expect, vi } from 'vitest';

export type Response = { value: unknown } | { error: string } | { defer: true } | { sequence: Response[] };
type Waiter = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

export const PROFILE = { id: '0f5b7c8e-2d3a-4b1c-9e8f-7a6b5c4d3e2f', name: 'HalvPlayer' };
export const SERVER = { id: 'halv-main', name: 'HALVENROD · Основной', releaseId: 'alpha-73', playable: true, minecraft: '1.21.1' };
export const MEMORY_OK = {
  totalMb: 16384, availableMb: 10240, recommendedMb: 8192, selectedMb: 8192, automatic: true, canLaunch: true,
  canAutoLaunch: true, warning: null,
};

export function snapshot(over: object = {}): object {
  return {
    version: '0.4.19', profile: PROFILE, ramMb: 10240, automaticMemory: true, ignoreMemoryChecks: false, running: false,
    localClient: true, launcherUpdateSupported: false, preparedProfiles: ['halv-main'], offlineProfiles: ['halv-main'],
    lan: null, installedReleases: { 'halv-main': '0.1.0-alpha.73' }, updateRecovery: null, ...over,
  };
}

export function defaultResponses(): Record<string, Response> {
  return {
    bootstrap: { value: snapshot() },
    acknowledge_launcher_update: { value: null },
    load_catalog: { value: { servers: [SERVER], offline: false } },
    auth_capabilities: { value: { passwordRegistration: true, discordEnabled: true, reserveEnabled: true } },
    service_status: { value: { game: true, account: true, downloads: true, checkedAt: Date.now() } },
    memory_status: { value: MEMORY_OK },
    launch_issue: { value: null },
    last_local_world: { value: null },
    get_skin: { value: { hasSkin: false, variant: null, previewDataUrl: null } },
    name_change_status: { value: { allowed: true } },
    check_launcher_update: { value: { version: '0.4.19', available: false, notes: '' } },
  };
}

export class ScriptedBridge {
  calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  private listeners = new Map<string, Array<(payload: unknown) => void>>();
  private deferred = new Map<string, Waiter[]>();

  constructor(public responses: Record<string, Response>) {}

  invoke(cmd: string, args: object = {}): Promise<unknown> {
    this.calls.push({ cmd, args: structuredClone(args) as Record<string, unknown> });
    return this.answer(cmd, this.responses[cmd]);
  }

  listen(event: string, handler: (payload: unknown) => void): () => void {
    const list = this.listeners.get(event) ?? [];
    list.push(handler);
    this.listeners.set(event, list);
    return () => this.listeners.set(event, (this.listeners.get(event) ?? []).filter((h) => h !== handler));
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) h(payload);
  }

  settle(cmd: string, outcome: { value: unknown } | { error: string }): void {
    const waiter = this.deferred.get(cmd)?.shift();
    if (!waiter) throw new Error(`nothing pending for ${cmd}`);
    if ('error' in outcome) waiter.reject(outcome.error);
    else waiter.resolve(outcome.value);
  }

  pending(cmd: string): number {
    return this.deferred.get(cmd)?.length ?? 0;
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  argsOf(cmd: string): Array<Record<string, unknown>> {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  private answer(cmd: string, response: Response | undefined): Promise<unknown> {
    if (response === undefined) return Promise.reject(`no scripted answer for ${cmd}`);
    if ('sequence' in response) {
      const next = response.sequence.length > 1 ? response.sequence.shift()! : response.sequence[0];
      return this.answer(cmd, next);
    }
    if ('defer' in response) {
      return new Promise((resolve, reject) => {
        const list = this.deferred.get(cmd) ?? [];
        list.push({ resolve, reject });
        this.deferred.set(cmd, list);
      });
    }
    if ('error' in response) return Promise.reject(response.error);
    return Promise.resolve(structuredClone(response.value));
  }
}

/** Resolves once every answer and render already on its way has run (all are promise jobs). */
export const settled = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

/**
 * A freshly loaded page on the scripted bridge, mounted and settled after its start-up, counting
 * its renders. With `early`, the entry's early requests go out first, as in the shell.
 */
export async function openPage(over: Record<string, Response> = {}, { early = false } = {}) {
  vi.resetModules();
  const bridge = new ScriptedBridge({ ...defaultResponses(), ...over });
  vi.stubGlobal('window', { __HALVENROD__: bridge });
  vi.stubGlobal('document', { querySelector: () => null });
  if (early) {
    (await import('../../src/early')).startEarly();
    await settled();
    expect(bridge.names()).toEqual(['service_status', 'bootstrap']);
  }
  const actions = await import('../../src/actions');
  const store = await import('../../src/store');
  const page = { actions, S: store.S, store, bridge, renders: 0 };
  store.setRenderer(() => {
    page.renders++;
  });
  actions.installWatchers();
  actions.mount();
  await settled();
  return page;
}
