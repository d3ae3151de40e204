// Launcher updates on the page: the start-up check, the play block and the automatic install.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, pageOpener, painted, screenshot, settle, snapshot, waitForCall } from './harness.mjs';

const open = pageOpener();

const panel = (page) => page.getByRole('region', { name: 'Запуск сборки' });
const banner = (page) => page.getByRole('region', { name: 'Обновление лаунчера' });
const RELEASE = { version: '0.4.20', available: true, notes: 'Быстрее проверка файлов.' };

test('play waits for the first check, and an available release installs by itself', async () => {
  const page = await open({
    bootstrap: { value: snapshot({ launcherUpdateSupported: true }) },
    check_launcher_update: { defer: true },
    install_launcher_update: { defer: true },
  });
  await waitForCall(page, 'check_launcher_update');
  await banner(page).getByText('Проверяем обновления лаунчера').waitFor();
  assert.equal(await panel(page).getByRole('button', { name: 'Играть' }).isDisabled(), true);
  // The acknowledgement comes before the first check.
  const order = (await calls(page)).map((c) => c.cmd);
  assert.ok(order.indexOf('acknowledge_launcher_update') < order.indexOf('check_launcher_update'));
  assert.ok(order.indexOf('bootstrap') < order.indexOf('acknowledge_launcher_update'));

  await settle(page, 'check_launcher_update', { value: RELEASE });
  await waitForCall(page, 'install_launcher_update');
  await banner(page).getByText('Обновляем лаунчер').waitFor();
  await page.evaluate(() => window.__mock.emit('launcher-update-progress', { phase: 'download', message: 'Скачиваем подписанное обновление лаунчера', completed: 1, total: 4 }));
  await banner(page).getByText('Скачиваем подписанное обновление лаунчера').waitFor();
  await banner(page).getByText('25%').waitFor();
  await screenshot(page, 'play-updating');
  assert.equal(await panel(page).getByRole('button', { name: 'Играть' }).isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: /Аккаунт HALV ID/ }).isDisabled(), true);

  // A failed install is shown, is not retried for the same version, and no longer blocks play.
  await settle(page, 'install_launcher_update', { error: 'Размер обновления лаунчера не совпадает' });
  await banner(page).getByText('Обновление пока недоступно').waitFor();
  await banner(page).getByText('Размер обновления лаунчера не совпадает').waitFor();
  await banner(page).getByRole('button', { name: 'Повторить проверку' }).waitFor();
  await page.getByRole('navigation', { name: 'Основное меню' }).getByRole('button', { name: 'Обновления' }).click();
  await page.getByText('Проверка не удалась').waitFor();
  assert.equal(await banner(page).getByText('Обновление начнётся автоматически', { exact: false }).count(), 0);
  await screenshot(page, 'updates-failed');
  await page.getByRole('navigation', { name: 'Основное меню' }).getByRole('button', { name: 'Игра' }).click();
  await panel(page).getByRole('button', { name: 'Играть' }).and(page.locator(':enabled')).waitFor();
  await painted(page);
  assert.equal((await calls(page, 'install_launcher_update')).length, 1);
  await page.context().close();
});

test('an available release waits while the game runs and installs after it exits', async () => {
  const page = await open({
    bootstrap: { value: snapshot({ launcherUpdateSupported: true, running: true }) },
    check_launcher_update: { value: RELEASE },
    install_launcher_update: { defer: true },
  });
  await banner(page).getByText('Лаунчер обновится автоматически после закрытия Minecraft.').waitFor();
  assert.equal((await calls(page, 'install_launcher_update')).length, 0);
  await page.evaluate(() => window.__mock.emit('game-exited', { failed: false, exitCode: 0, issue: null, serverId: 'halv-main' }));
  await waitForCall(page, 'install_launcher_update');
  await page.context().close();
});

test('after a restored release the automatic install pauses and play stays open', async () => {
  const recovery = 'Новая версия не запустилась. Восстановлен предыдущий лаунчер; твои миры и настройки сохранены.';
  const page = await open({
    bootstrap: { value: snapshot({ launcherUpdateSupported: true, updateRecovery: recovery }) },
    check_launcher_update: { value: RELEASE },
    install_launcher_update: { defer: true },
  });
  await banner(page).getByText('После восстановления предыдущей версии автообновление приостановлено.', { exact: false }).waitFor();
  await panel(page).getByText(recovery).waitFor();
  await panel(page).getByRole('button', { name: 'Играть' }).and(page.locator(':enabled')).waitFor();
  await painted(page);
  assert.equal((await calls(page, 'install_launcher_update')).length, 0);
  await banner(page).getByRole('button', { name: 'Обновить и перезапустить' }).click();
  await waitForCall(page, 'install_launcher_update');
  await page.context().close();
});

test('a launcher that cannot update itself never checks and never blocks play', async () => {
  const page = await open();
  await panel(page).getByRole('button', { name: 'Играть' }).and(page.locator(':enabled')).waitFor();
  await page.getByRole('navigation', { name: 'Основное меню' }).getByRole('button', { name: 'Обновления' }).click();
  await page.getByText('Проверка лаунчера недоступна').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Проверить обновления' }).count(), 0);
  assert.equal((await calls(page, 'check_launcher_update')).length, 0);
  await page.context().close();
});

for (const [name, failing, acknowledged, sentence] of [
  ['bootstrap', { bootstrap: { error: 'Неверный адрес авторизации' } }, 0, 'Неверный адрес авторизации'],
  ['the acknowledgement', { acknowledge_launcher_update: { error: 'Неверное состояние обновления' } }, 1, 'Неверное состояние обновления'],
]) {
  test(`${name} failing keeps play and saving disabled for the run, with its reason, while the catalog loads`, async () => {
    const page = await open(failing);
    await waitForCall(page, 'auth_capabilities');
    // The catalog load that follows does not wipe the reason, and the title promises no play.
    await panel(page).locator('[data-panel-title]').getByText('Запуск недоступен').waitFor();
    await panel(page).getByText(sentence).waitFor();
    assert.equal(await panel(page).getAttribute('data-state'), 'error');
    assert.equal(await panel(page).locator('[data-main-action]').isDisabled(), true);
    assert.equal((await calls(page, 'acknowledge_launcher_update')).length, acknowledged);
    await page.getByRole('navigation', { name: 'Основное меню' }).getByRole('button', { name: 'Настройки' }).click();
    assert.equal(await page.getByRole('button', { name: 'Сохранить настройки' }).isDisabled(), true);
    await page.context().close();
  });
}
