// The launch flow: memory checks and dialog, the four commands, game exits and issues.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MEMORY_OK, SERVER, calls, emit, pageOpener, painted, settle, snapshot, waitForCall,
} from './harness.mjs';

const open = pageOpener();

const SUMMARY = { releaseId: 'alpha-74', checked: 120, repaired: 2, quarantined: 1 };
const panelTitle = (page) => page.locator('[data-panel-title]');
const panel = (page) => page.getByRole('region', { name: 'Запуск сборки' });

test('a memory warning opens the dialog; keeping the limit starts the game and the exits are told apart', async () => {
  const page = await open({
    memory_status: { value: { ...MEMORY_OK, automatic: false, selectedMb: 6656, warning: 'low' } },
    launch_game: { value: SUMMARY },
  });
  await panel(page).getByRole('button', { name: 'Играть' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('heading', { name: 'Подберём память за тебя' }).waitFor();
  await dialog.getByText('Сохранённый лимит — 6.5 ГБ. Для этой сборки этого может не хватить.').waitFor();
  assert.equal((await calls(page, 'launch_game')).length, 0);
  assert.equal(await panel(page).getByRole('button', { name: 'Играть' }).isEnabled(), true, 'busy is cleared while the dialog asks');

  await dialog.getByRole('button', { name: 'Оставить мой лимит и запустить' }).click();
  const launches = await waitForCall(page, 'launch_game');
  assert.deepEqual(launches[0].args, { serverId: 'halv-main' });
  await panel(page).getByText('Память для игры: 6.5 ГБ. Проверено файлов: 120. Восстановлено: 2. Убрано из сборки: 1.').waitFor();
  await panel(page).getByRole('button', { name: 'Игра запущена' }).waitFor();
  // The answer's release is recorded as installed: the catalog's alpha-73 is now behind.
  assert.equal(await page.getByRole('button', { name: 'Игра запущена' }).isDisabled(), true);

  await emit(page, 'game-exited', { failed: true, exitCode: 1, issue: null, serverId: 'halv-main' });
  await panel(page).getByText('Minecraft завершился с ошибкой (код 1). Подробности доступны в разделе «Поддержка».').waitFor();
  await emit(page, 'game-exited', { failed: true, exitCode: null, issue: null, serverId: null });
  await panel(page).getByText('Minecraft завершился с ошибкой. Подробности доступны в разделе «Поддержка».').waitFor();
  await emit(page, 'game-exited', { failed: false, exitCode: 0, issue: null, serverId: 'halv-main' });
  await panel(page).getByText('Игра закрыта. До новых встреч!').waitFor();
  // An exit of another server only clears the running state.
  await emit(page, 'game-exited', { failed: true, exitCode: 3, issue: null, serverId: 'other-server' });
  await painted(page);
  assert.equal(await panel(page).getByText('Игра закрыта. До новых встреч!').count(), 1);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('too little memory fails before the command with the memory issue card', async () => {
  const page = await open({
    memory_status: { value: { ...MEMORY_OK, canLaunch: false, canAutoLaunch: false } },
  });
  await panel(page).getByRole('button', { name: 'Играть' }).click();
  await panelTitle(page).getByText('Проверь настройки запуска').waitFor();
  await panel(page).getByText('Сейчас мало свободной памяти для игры. Закрой тяжёлые программы и нажми «Повторить запуск».').waitFor();
  await panel(page).getByRole('button', { name: 'Повторить запуск' }).waitFor();
  await panel(page).getByRole('button', { name: 'Открыть настройки' }).waitFor();
  assert.equal((await calls(page, 'launch_game')).length, 0);
  assert.equal((await calls(page, 'launch_issue')).filter((c) => c.args.serverId === 'halv-main').length, 1, 'only the start-up read');

  // The report of a page memory failure is the page's own, without asking the shell.
  await panel(page).getByRole('button', { name: 'Показать отчёт' }).click();
  const report = await page.getByRole('textbox', { name: 'Содержимое отчёта' }).inputValue();
  assert.deepEqual(JSON.parse(report), { launcherVersion: '0.4.19', stage: 'memory', code: 'memory_unavailable' });
  assert.equal((await calls(page, 'support_snapshot')).length, 0);
  // A refusing clipboard leaves the text selected for Ctrl+C.
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('denied')); });
  await page.getByRole('button', { name: 'Скопировать отчёт' }).click();
  await page.getByText('Отчёт выделен. Нажми Ctrl+C, чтобы скопировать.').waitFor();
  assert.equal(await page.evaluate(() => window.getSelection().toString() || document.activeElement.value.slice(
    document.activeElement.selectionStart, document.activeElement.selectionEnd)), report);
  await page.getByRole('dialog').getByRole('button', { name: 'Закрыть' }).click();

  // Saving the settings clears the memory issue.
  await panel(page).getByRole('button', { name: 'Открыть настройки' }).click();
  await page.evaluate(() => { window.__mock.responses.save_preferences = { value: null }; });
  await page.getByRole('button', { name: 'Сохранить настройки' }).click();
  await page.getByText('Настройки сохранены').waitFor();
  await page.getByRole('navigation', { name: 'Основное меню' }).getByRole('button', { name: 'Игра' }).click();
  await panelTitle(page).getByText('Готово к запуску').waitFor();
  await page.context().close();
});

test('automatic memory from the dialog saves the snapshot limit and checks memory again', async () => {
  const page = await open({
    bootstrap: { value: snapshot({ ramMb: 6144, automaticMemory: false }) },
    memory_status: { sequence: [
      { value: { ...MEMORY_OK, automatic: false, selectedMb: 6144, warning: 'high' } },
      { value: MEMORY_OK },
    ] },
    save_preferences: { value: null },
    launch_game: { value: SUMMARY },
  });
  await panel(page).getByRole('button', { name: 'Играть' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('Сейчас такой лимит может оставить слишком мало памяти системе и модам.', { exact: false }).waitFor();
  await dialog.getByRole('button', { name: 'Подобрать память и запустить' }).click();
  await waitForCall(page, 'launch_game');
  assert.deepEqual((await calls(page, 'save_preferences'))[0].args, { ramMb: 6144, automaticMemory: true, ignoreMemoryChecks: false });
  assert.equal((await calls(page, 'memory_status')).length, 2);
  await panel(page).getByText('Память для игры: 8 ГБ.', { exact: false }).waitFor();
  await page.context().close();
});

test('the four launch commands get exactly their arguments', async () => {
  const lan = { serverId: 'halv-main', profile: { id: '0f5b7c8e2d3a4b1c9e8f7a6b5c4d3e2f', name: 'HalvPlayer' }, expiresAt: Date.now() + 86400000, prepared: true };
  const page = await open({
    bootstrap: { value: snapshot({ preparedProfiles: [], offlineProfiles: [], installedReleases: {}, lan }) },
    prepare_server: { value: { releaseId: 'alpha-73', checked: 10, repaired: 10, quarantined: 0 } },
    launch_game: { error: 'Minecraft не запустился: ошибка шейдеров' },
    last_local_world: { value: { key: 'w-key-1', name: 'Долина', lastPlayed: Date.UTC(2026, 10, 30) } },
    launch_offline_game: { value: SUMMARY },
    launch_lan_game: { value: SUMMARY },
  });
  // Not installed yet: the main action prepares the pack.
  await panel(page).getByRole('button', { name: 'Установить сборку' }).click();
  assert.deepEqual((await waitForCall(page, 'prepare_server'))[0].args, { serverId: 'halv-main' });
  await panel(page).getByText('Проверено файлов: 10. Восстановлено: 10. Убрано из сборки: 0.').waitFor();

  // Now prepared: play online; the recorded shader issue offers a start without shaders.
  await page.evaluate(() => {
    window.__mock.responses.launch_issue = { value: { stage: 'game', code: 'shader_crash', action: 'without_shaders' } };
  });
  await panel(page).getByRole('button', { name: 'Играть' }).click();
  await panelTitle(page).getByText('Minecraft сообщил об ошибке шейдеров').waitFor();
  await panel(page).getByRole('button', { name: 'Запустить без шейдеров' }).click();
  const online = await waitForCall(page, 'launch_game', 2);
  assert.deepEqual(online.map((c) => c.args), [{ serverId: 'halv-main' }, { serverId: 'halv-main', withoutShaders: true }]);

  // The preparation added the pack to the offline profiles: the last world continues offline.
  await page.getByRole('button', { name: 'Продолжить игру в мире Долина' }).click();
  assert.deepEqual((await waitForCall(page, 'launch_offline_game'))[0].args, { serverId: 'halv-main', worldKey: 'w-key-1' });
  await panel(page).getByRole('button', { name: 'Игра запущена' }).waitFor();
  await emit(page, 'game-exited', { failed: false, exitCode: 0, issue: null, serverId: 'halv-main' });

  // LAN from the status menu: no server id, no shaders flag.
  await page.getByRole('button', { name: 'Действия со сборкой' }).click();
  await page.getByRole('button', { name: 'Играть по LAN' }).click();
  assert.deepEqual((await waitForCall(page, 'launch_lan_game'))[0].args, {});
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('without a profile the play button opens the account tab and calls nothing', async () => {
  const page = await open({ bootstrap: { value: snapshot({ profile: null }) } });
  await panel(page).getByRole('button', { name: 'Войти в HALV ID' }).click();
  await page.getByRole('heading', { level: 1, name: 'Аккаунт' }).waitFor();
  assert.equal((await calls(page, 'memory_status')).length, 0);
  assert.equal((await calls(page, 'launch_game')).length, 0);
  await page.context().close();
});

test('a game that exits before the launch answers leaves no running state and no notice', async () => {
  const page = await open({ launch_game: { defer: true } });
  await panel(page).getByRole('button', { name: 'Играть' }).click();
  await waitForCall(page, 'launch_game');
  await emit(page, 'installation-progress', { phase: 'download', message: 'Скачиваем файлы', completed: 3, total: 8 });
  await panel(page).getByText('Скачивание · 38%').waitFor();
  assert.equal(await panel(page).getByRole('progressbar').getAttribute('aria-valuenow'), '38');
  await emit(page, 'installation-progress', { phase: 'runtime', message: 'Готовим Java', completed: 5, total: 0 });
  await panel(page).getByText('Подготовка Minecraft').waitFor();
  assert.equal(await panel(page).getByRole('progressbar').getAttribute('aria-valuenow'), null);
  await emit(page, 'game-exited', { failed: false, exitCode: 0, issue: null, serverId: 'halv-main' });
  await settle(page, 'launch_game', { value: SUMMARY });
  await panel(page).getByRole('button', { name: 'Обновить и играть' }).waitFor();
  assert.equal(await panel(page).getByText('Проверено файлов', { exact: false }).count(), 0);
  // The installed release was still recorded: alpha-74 against the catalog's alpha-73.
  await panel(page).getByText('alpha.74 → alpha.73').waitFor();
  await page.context().close();
});

test('an install plan for an older release is refused; a current one shows its sizes', async () => {
  const page = await open({
    bootstrap: { value: snapshot({ installedReleases: { 'halv-main': '0.1.0-alpha.72' } }) },
    pack_install_plan: { sequence: [
      { value: { releaseId: 'alpha-72', changedFiles: 3, downloadBytes: 1, requiredDiskBytes: 1, freeDiskBytes: 1 } },
      { value: { releaseId: 'alpha-73', changedFiles: 42, downloadBytes: 3 * 1024 ** 3 / 2, requiredDiskBytes: 5 * 1024 ** 3, freeDiskBytes: 4 * 1024 ** 3 } },
    ] },
  });
  await panel(page).getByText('alpha.72 → alpha.73').waitFor();
  await panel(page).getByRole('button', { name: 'Узнать объём загрузки' }).click();
  await panel(page).getByText('Появилась новая версия сборки. Обнови каталог и проверь объём ещё раз.').waitFor();
  await panel(page).getByRole('button', { name: 'Узнать объём загрузки' }).click();
  const toggle = panel(page).getByRole('button', { name: 'Детали обновления, 1,5 ГБ к загрузке' });
  await toggle.click();
  const details = page.getByRole('region', { name: 'Объём обновления' });
  await details.getByText('42').waitFor();
  await details.getByText('5 ГБ', { exact: true }).waitFor();
  await panel(page).getByText('Может не хватить места').waitFor();
  assert.deepEqual((await calls(page, 'pack_install_plan'))[0].args, { serverId: 'halv-main' });
  await page.context().close();
});

test('the sentences of one server go when another is chosen; the ones of start-up stay', async () => {
  const creative = { ...SERVER, id: 'creative', name: 'Творческий', releaseId: 'alpha-3' };
  const catalog = { schema: 1, sequence: 7, expiresAt: 4102444800, servers: [SERVER, creative], offline: false };
  const page = await open({
    load_catalog: { value: catalog },
    prepare_server: { sequence: [{ value: { releaseId: 'alpha-73', checked: 6, repaired: 0, quarantined: 0 } },
      { error: 'Не удалось скачать файлы сборки. Уже скачанные файлы сохранены. Проверь интернет и нажми «Повторить запуск».' }] },
  });
  const selector = page.getByLabel('Игровая сборка');
  const checkPack = async () => {
    await page.getByRole('button', { name: 'Действия со сборкой' }).click();
    await page.getByRole('button', { name: 'Проверить и восстановить сборку' }).click();
  };
  const cases = [
    ['a check', async () => checkPack(), 'Проверено файлов: 6. Восстановлено: 0. Убрано из сборки: 0.'],
    ['a game exit', () => emit(page, 'game-exited', { failed: false, exitCode: 0, issue: null, serverId: 'halv-main' }),
      'Игра закрыта. До новых встреч!'],
  ];
  for (const [what, act, sentence] of cases) {
    await act();
    await panel(page).getByText(sentence).waitFor();
    await selector.selectOption('creative');
    await panelTitle(page).getByText('Сборка ещё не установлена').waitFor();
    assert.equal(await panel(page).getByText(sentence).count(), 0, what);
    await selector.selectOption('halv-main');
    await panelTitle(page).getByText('Готово к запуску').waitFor();
  }
  // A failure and its retry button go the same way.
  await checkPack();
  await panel(page).getByRole('button', { name: 'Повторить установку' }).waitFor();
  await selector.selectOption('creative');
  await panelTitle(page).getByText('Сборка ещё не установлена').waitFor();
  assert.equal(await panel(page).getByText('Не удалось скачать файлы сборки', { exact: false }).count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Повторить установку' }).count(), 0);
  await page.context().close();

  // Start-up moves from the first offline profile to the catalog's first server: its notice stays.
  const recovered = await open({
    bootstrap: { value: snapshot({ offlineProfiles: ['creative', 'halv-main'], updateRecovery: 'Обновление отменено, работает прежняя версия.' }) },
    load_catalog: { value: catalog },
  });
  await panelTitle(recovered).getByText('Готово к запуску').waitFor();
  await painted(recovered);
  await panel(recovered).getByText('Обновление отменено, работает прежняя версия.').waitFor();
  await recovered.context().close();
});

test('while the first update check has not answered, a switch of server still clears the sentences', async () => {
  const creative = { ...SERVER, id: 'creative', name: 'Творческий', releaseId: 'alpha-3' };
  const recovery = 'Обновление отменено, работает прежняя версия.';
  const page = await open({
    bootstrap: { value: snapshot({ launcherUpdateSupported: true, offlineProfiles: ['creative', 'halv-main'], updateRecovery: recovery }) },
    load_catalog: { value: { schema: 1, sequence: 7, expiresAt: 4102444800, servers: [SERVER, creative], offline: false } },
    check_launcher_update: { defer: true },
  });
  await waitForCall(page, 'check_launcher_update');
  // Start-up's own move, from the first offline profile to the catalog's first server, keeps its notice.
  await panelTitle(page).getByText('Готово к запуску').waitFor();
  await panel(page).getByText(recovery).waitFor();
  const selector = page.getByLabel('Игровая сборка');
  await selector.selectOption('creative');
  await panelTitle(page).getByText('Сборка ещё не установлена').waitFor();
  await painted(page);
  assert.equal(await panel(page).getByText(recovery).count(), 0);

  await emit(page, 'game-exited', { failed: true, exitCode: 1, issue: null, serverId: 'creative' });
  const failure = 'Minecraft завершился с ошибкой (код 1). Подробности доступны в разделе «Поддержка».';
  await panel(page).getByText(failure).waitFor();
  await selector.selectOption('halv-main');
  await panelTitle(page).getByText('Готово к запуску').waitFor();
  await painted(page);
  assert.equal(await panel(page).getByText(failure).count(), 0);
  assert.equal(await page.evaluate(() => window.__mock.pending('check_launcher_update')), 1, 'the check is still unanswered');
  await page.context().close();
});
