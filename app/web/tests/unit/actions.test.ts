import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { MEMORY_OK, PROFILE, SERVER, openPage, settled, snapshot, type Response } from './scripted-bridge';

type Page = Awaited<ReturnType<typeof openPage>>;
let page: Page | undefined;

async function open(over: Record<string, Response> = {}, options: { early?: boolean } = {}): Promise<Page> {
  page = await openPage(over, options);
  return page;
}

// The first load transforms every module of the page: slow on a busy machine, so not inside a test.
beforeAll(async () => {
  vi.stubGlobal('window', {});
  await import('../../src/actions');
  vi.unstubAllGlobals();
}, 120000);

afterEach(() => {
  page?.actions.unmount();
  page = undefined;
  vi.unstubAllGlobals();
});

const SUMMARY = { releaseId: 'alpha-74', checked: 120, repaired: 2, quarantined: 1 };

describe('start-up', () => {
  it.each([false, true])('calls the start-up commands in order once and becomes ready (sent early: %s)', async (early) => {
    const { S, bridge } = await open({ bootstrap: { value: snapshot({ launcherUpdateSupported: true, ramMb: 6144 }) } }, { early });
    expect(bridge.names().filter((c) => !['launch_issue', 'last_local_world', 'get_skin', 'name_change_status'].includes(c)))
      .toEqual(['service_status', 'bootstrap', 'acknowledge_launcher_update', 'load_catalog', 'auth_capabilities', 'check_launcher_update']);
    expect(S).toMatchObject({ startupReady: true, initialCheckPending: false, catalogVerified: true, selectedServerId: 'halv-main', startupError: '' });
    expect(S.memoryDraft.ramMb).toBe(6144);
  });

  it.each([
    ['bootstrap', { bootstrap: { error: 'Неверный адрес авторизации' } }, 'Неверный адрес авторизации', ''],
    ['early bootstrap', { bootstrap: { error: 'Неверный адрес авторизации' } }, 'Неверный адрес авторизации', ''],
    ['the acknowledgement', { acknowledge_launcher_update: { error: 'Неверное состояние обновления' } }, 'Неверное состояние обновления', ''],
    ['bootstrap and the catalog', { bootstrap: { error: 'Нет снимка' }, load_catalog: { error: 'Каталог недоступен' } }, 'Нет снимка', 'Каталог недоступен'],
  ] as const)('a failing %s keeps its sentence through the catalog load and play disabled', async (_, over, sentence, errorText) => {
    const { S, actions } = await open(over as Record<string, Response>, { early: _.startsWith('early') });
    expect(S.startupReady).toBe(false);
    expect(S.startupError).toBe(sentence);
    expect(S.errorText).toBe(errorText);
    const dv = actions.d();
    expect([dv.onlineDisabled, dv.offlineDisabled, dv.panelState]).toEqual([true, true, 'error']);
  });
});

describe('launchPack', () => {
  it.each([
    ['a preparation', { prepare: true }, 'prepare_server', { serverId: 'halv-main' }, 'preparing'],
    ['an online start', {}, 'launch_game', { serverId: 'halv-main' }, 'launching'],
    ['an online start without shaders', { withoutShaders: true }, 'launch_game', { serverId: 'halv-main', withoutShaders: true }, 'launching'],
    ['a world start', { local: { mode: 'offline', id: 'halv-main', worldKey: 'w1' }, withoutShaders: true }, 'launch_offline_game',
      { serverId: 'halv-main', worldKey: 'w1', withoutShaders: true }, 'launching'],
    ['an offline start', { local: { mode: 'offline', id: 'halv-main' } }, 'launch_offline_game', { serverId: 'halv-main' }, 'launching'],
    ['a LAN start', { local: { mode: 'lan', id: 'halv-main' } }, 'launch_lan_game', {}, 'launching'],
  ] as const)('%s calls its one command with its arguments', async (_, request, command, args, phase) => {
    const lan = { serverId: 'halv-main', profile: { id: '0f5b7c8e2d3a4b1c9e8f7a6b5c4d3e2f', name: 'HalvPlayer' }, expiresAt: Date.now() + 1e9, prepared: true };
    const { S, actions, bridge } = await open({
      bootstrap: { value: snapshot({ lan }) },
      [command]: { defer: true },
    });
    void actions.launchPack(request);
    await settled();
    expect(S.busy).toBe(phase);
    expect(bridge.argsOf(command)).toEqual([args]);
    bridge.settle(command, { value: SUMMARY });
    await settled();
    expect(S.busy).toBeNull();
    expect(S.snapshot?.installedReleases?.['halv-main']).toBe('0.1.0-alpha.74');
  });

  it('records a preparation, and a start that the game outlived, but not a start the game already left', async () => {
    const { S, actions, bridge } = await open({
      bootstrap: { value: snapshot({ preparedProfiles: [], offlineProfiles: [], installedReleases: {} }) },
      prepare_server: { value: SUMMARY },
      launch_game: { defer: true },
    });
    await actions.launchPack({ prepare: true });
    expect(S.snapshot).toMatchObject({ preparedProfiles: ['halv-main'], offlineProfiles: ['halv-main'] });
    expect(S.noticeText).toBe('Проверено файлов: 120. Восстановлено: 2. Убрано из сборки: 1.');

    // The game exits before the start command answers.
    const start = actions.launchPack();
    await settled();
    bridge.emit('game-exited', { failed: false, exitCode: 0, issue: null, serverId: 'halv-main' });
    bridge.settle('launch_game', { value: { ...SUMMARY, releaseId: 'alpha-75' } });
    await start;
    expect(S.snapshot?.running).toBe(false);
    expect(S.noticeText).toBe('Игра закрыта. До новых встреч!');
    expect(S.snapshot?.installedReleases?.['halv-main']).toBe('0.1.0-alpha.75');

    const again = actions.launchPack();
    await settled();
    bridge.settle('launch_game', { value: SUMMARY });
    await again;
    expect(S.snapshot?.running).toBe(true);
    expect(S.noticeText).toBe('Память для игры: 8 ГБ. Проверено файлов: 120. Восстановлено: 2. Убрано из сборки: 1.');
  });

  it('asks for the recorded issue after a failed command and offers the repeat that fits', async () => {
    const issue = { stage: 'install', code: 'download_failed', action: 'retry' };
    const { S, actions, bridge } = await open({
      prepare_server: { error: 'Не удалось скачать файл' },
      launch_issue: { sequence: [{ value: null }, { value: issue }] },
    });
    await actions.launchPack({ prepare: true });
    expect(S).toMatchObject({ errorText: 'Не удалось скачать файл', launchIssue: issue, retryKind: true, memoryFailure: false, progress: null });
    expect(bridge.argsOf('launch_issue').at(-1)).toEqual({ serverId: 'halv-main' });
    expect(actions.d().errorNeedsAction).toBe(true);
  });

  it('stops before the command on too little memory, and asks first on a memory warning', async () => {
    const { S, actions, bridge } = await open({ memory_status: { value: { ...MEMORY_OK, canLaunch: false } } });
    await actions.launchPack();
    expect(S).toMatchObject({ memoryFailure: true, launchIssue: { code: 'memory_unavailable', stage: 'memory', action: 'settings' }, retryKind: false });
    expect(bridge.names()).not.toContain('launch_game');

    bridge.responses.memory_status = { value: { ...MEMORY_OK, warning: 'low' } };
    bridge.responses.launch_game = { value: SUMMARY };
    await actions.launchPack({ withoutShaders: true });
    expect(S).toMatchObject({ dialog: 'memory', busy: null, pendingWithoutShaders: true, memoryFailure: false });
    expect(bridge.names()).not.toContain('launch_game');
    actions.keepLimitAndLaunch();
    await settled();
    expect(bridge.argsOf('launch_game')).toEqual([{ serverId: 'halv-main', withoutShaders: true }]);
    expect(S.dialog).toBeNull();
  });

  it('opens the account tab instead of starting when nobody is signed in', async () => {
    const { S, actions, bridge } = await open({ bootstrap: { value: snapshot({ profile: null }) } });
    await actions.launchPack();
    expect(S.tab).toBe('account');
    expect(bridge.names()).not.toContain('memory_status');
  });
});

describe('watchers', () => {
  it('installs an available release once, only when nothing else runs', async () => {
    const { S, actions, bridge } = await open({
      bootstrap: { value: snapshot({ launcherUpdateSupported: true }) },
      check_launcher_update: { value: { version: '0.4.20', available: true, notes: '' } },
      install_launcher_update: { defer: true },
      launch_game: { defer: true },
    });
    expect(bridge.names().filter((c) => c === 'install_launcher_update')).toHaveLength(1);
    bridge.settle('install_launcher_update', { error: 'Подпись не подтверждена' });
    await settled();
    expect(S).toMatchObject({ updateError: 'Подпись не подтверждена', updatePhase: null });

    // The next check finds the release again; a launch and then the game hold the install back until they end.
    void actions.launchPack();
    await settled();
    expect(S.busy).toBe('launching');
    await actions.checkLauncherUpdate();
    await settled();
    bridge.settle('launch_game', { value: SUMMARY });
    await settled();
    expect(S.snapshot?.running).toBe(true);
    expect(bridge.names().filter((c) => c === 'install_launcher_update')).toHaveLength(1);
    bridge.emit('game-exited', { failed: false, exitCode: 0, issue: null, serverId: 'halv-main' });
    await settled();
    expect(bridge.names().filter((c) => c === 'install_launcher_update')).toHaveLength(2);
    expect(S.updatePhase).toBe('installing');
  });

  it('reads the launch issue of a newly chosen pack and drops an old last-world answer', async () => {
    const other = { ...SERVER, id: 'halv-creative', name: 'Творческий' };
    const { S, actions, bridge } = await open({
      bootstrap: { value: snapshot({ offlineProfiles: ['halv-main', 'halv-creative'] }) },
      load_catalog: { value: { servers: [SERVER, other], offline: false } },
      last_local_world: { defer: true },
    });
    actions.selectServer('halv-creative');
    await settled();
    expect(bridge.argsOf('launch_issue').at(-1)).toEqual({ serverId: 'halv-creative' });
    expect(bridge.argsOf('last_local_world')).toEqual([{ serverId: 'halv-main' }, { serverId: 'halv-creative' }]);
    bridge.settle('last_local_world', { value: { key: 'w1', name: 'Долина', lastPlayed: 1 } });
    await settled();
    expect(S.lastWorld).toBeNull();
    bridge.settle('last_local_world', { value: { key: 'w2', name: 'Остров', lastPlayed: 2 } });
    await settled();
    expect(S.lastWorld).toEqual({ profileId: 'halv-creative', world: { key: 'w2', name: 'Остров', lastPlayed: 2 } });
  });

  it('loads the skin once per profile after start-up, not while a launch runs', async () => {
    const { actions, bridge } = await open({ launch_game: { defer: true } });
    expect(bridge.names().filter((c) => c === 'get_skin')).toHaveLength(1);
    void actions.launchPack();
    await settled();
    bridge.settle('launch_game', { value: SUMMARY });
    await settled();
    expect(bridge.names().filter((c) => c === 'get_skin')).toHaveLength(1);
  });
});

describe('password sign-in', () => {
  it('asks for the name status only after the skin load that the sign-in started has let go of the lock', async () => {
    const { actions, bridge, S } = await open({
      bootstrap: { value: snapshot({ profile: null }) },
      login: { value: PROFILE },
      get_skin: { defer: true },
    });
    const signedIn = actions.signIn('HalvPlayer', 'secret');
    await settled();
    await settled();
    expect(bridge.pending('get_skin')).toBe(1);
    expect(bridge.names()).not.toContain('name_change_status');
    bridge.settle('get_skin', { value: { hasSkin: false, variant: null, previewDataUrl: null } });
    await signedIn;
    expect(bridge.names().filter((c) => c === 'name_change_status')).toHaveLength(1);
    expect(S.nameError).toBe('');
  });

  it('drops the recorded sign-in issue once the sign-in succeeds, and keeps other issues', async () => {
    for (const [stage, kept] of [['account', false], ['files', true]] as const) {
      const issue = { stage, code: 'session_expired', action: 'account' };
      const { S, actions } = await open({ bootstrap: { value: snapshot({ profile: null }) }, login: { value: PROFILE }, launch_issue: { value: issue } });
      await settled();
      expect(S.launchIssue).toEqual(issue);
      await actions.signIn('HalvPlayer', 'secret');
      expect(S.launchIssue).toEqual(kept ? issue : null);
      actions.unmount();
    }
  });

  it.each([
    ['an empty name', false, '', 'secret', '', 'Введи имя аккаунта'],
    ['an empty password', false, 'HalvPlayer', '', '', 'Введи пароль'],
    ['a name with other letters', true, 'Игрок', 'long-enough-pass', 'long-enough-pass', 'Имя: 3–16 латинских букв, цифр или знаков подчёркивания'],
    ['a short new password', true, 'HalvPlayer', 'short', 'short', 'Пароль: не меньше 12 символов'],
    ['different passwords', true, 'HalvPlayer', 'long-enough-pass', 'other-long-pass', 'Пароли не совпадают'],
  ])('refuses %s in its own words, before any request', async (_, registering, username, password, confirmation, sentence) => {
    const { S, actions, bridge } = await open({ bootstrap: { value: snapshot({ profile: null }) } });
    actions.editAccountForm({ username, password, confirmation });
    await actions.submitAccountForm(registering);
    expect(S.account.formError).toBe(sentence);
    expect(bridge.names()).not.toContain('login');
    expect(bridge.names()).not.toContain('register_account');
  });
});

describe('page checks', () => {
  it('says what a skin check found only when the player asked for it', async () => {
    const { S, actions } = await open({ get_skin: { value: { hasSkin: true, variant: 'slim', previewDataUrl: null } } });
    await settled();
    expect(S.skinChecked).toBe('');
    await actions.loadSkin(true);
    expect(S.skinChecked).toBe('Скин на месте: тонкие руки');
  });

  it('checks the services again on coming back to Play when the last check is old', async () => {
    const { actions, bridge, S } = await open();
    await settled();
    const checks = (): number => bridge.names().filter((c) => c === 'service_status').length;
    const before = checks();
    actions.showTab('settings');
    actions.showTab('play');
    await settled();
    expect(checks()).toBe(before);
    if (S.serviceStatus) S.serviceStatus.checkedAt = Date.now() - 5 * 60000;
    actions.showTab('settings');
    actions.showTab('play');
    await settled();
    expect(checks()).toBe(before + 1);
  });
});

describe('browser sign-in', () => {
  it('takes the polled profile, and drops a poll answer that arrives after cancelling', async () => {
    const { S, actions, bridge } = await open({
      bootstrap: { value: snapshot({ profile: null }) },
      begin_discord_login: { value: null },
      poll_discord_login: { defer: true },
      cancel_discord_login: { value: null },
    });
    await actions.beginFlow('discord');
    expect(S).toMatchObject({ browserMode: 'discord', accountBusy: true });
    await actions.cancelFlow();
    bridge.settle('poll_discord_login', { value: { id: 'x', name: 'Late' } });
    await settled();
    expect(S).toMatchObject({ browserMode: null, accountBusy: false });
    expect(S.snapshot?.profile).toBeNull();

    await actions.beginFlow('discord');
    bridge.settle('poll_discord_login', { value: { id: 'p1', name: 'Fresh' } });
    await settled();
    expect(S).toMatchObject({ browserMode: null, accountBusy: false, sessionVerified: true, noticeText: 'Вход через Discord подтверждён. Привет, Fresh!' });
    expect(S.snapshot?.profile).toEqual({ id: 'p1', name: 'Fresh' });
  });
});

describe('store', () => {
  it('renders once per burst of changes, after the watchers have caught up', async () => {
    const { store, S } = await open();
    const seen: Array<[string, string, string | undefined]> = [];
    store.watch(() => [S.errorText, S.noticeText], ([error, notice], previous) => seen.push([error, notice, previous?.[0]]));
    const before = (page as Page).renders;
    store.set({ errorText: 'a' });
    store.update((s) => {
      s.errorText = 'b';
      s.noticeText = 'n';
    });
    await settled();
    expect((page as Page).renders).toBe(before + 1);
    // An equal tuple is no change; a changed member is.
    store.set({ errorText: 'b' });
    await settled();
    store.set({ noticeText: 'm' });
    await settled();
    expect((page as Page).renders).toBe(before + 3);
    expect(seen).toEqual([['b', 'n', undefined], ['b', 'm', 'b']]);
  });
});
