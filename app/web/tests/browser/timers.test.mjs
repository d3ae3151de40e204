// The page's two intervals: the service status every two minutes while the play tab is shown
// and idle, and the launcher update check every ten minutes while nothing else runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, emit, pageOpener, settle, snapshot, waitForCall } from './harness.mjs';

const open = pageOpener();

test('the status poll and the update check run only while the page is idle', async () => {
  const page = await open({
    bootstrap: { value: snapshot({ launcherUpdateSupported: true }) },
    launch_game: { defer: true },
  }, { clock: true });
  await waitForCall(page, 'check_launcher_update');
  await waitForCall(page, 'service_status');
  const count = async () => ({
    status: (await calls(page, 'service_status')).length,
    check: (await calls(page, 'check_launcher_update')).length,
  });
  const menu = page.getByRole('navigation', { name: 'Основное меню' });
  const play = page.getByRole('region', { name: 'Запуск сборки' }).getByRole('button', { name: 'Играть' });
  await play.and(page.locator(':enabled')).waitFor();

  await page.clock.runFor(120000);
  await waitForCall(page, 'service_status', 2);

  // Another tab: no status poll.
  await menu.getByRole('button', { name: 'Обновления' }).click();
  await page.clock.runFor(120000);
  assert.deepEqual(await count(), { status: 2, check: 1 });
  // Back on Play with the last check a poll old: checked again at once.
  await menu.getByRole('button', { name: 'Игра' }).click();
  await waitForCall(page, 'service_status', 3);

  // A launch being prepared, then a running game: neither poll runs.
  await play.click();
  await waitForCall(page, 'launch_game');
  await page.clock.runFor(600000);
  assert.deepEqual(await count(), { status: 3, check: 1 });
  await settle(page, 'launch_game', { value: { releaseId: 'alpha-73', checked: 3, repaired: 0, quarantined: 0 } });
  await page.getByRole('button', { name: 'Игра запущена' }).first().waitFor();
  await page.clock.runFor(600000);
  assert.deepEqual(await count(), { status: 3, check: 1 });

  // Idle again after the game exits: both resume.
  await emit(page, 'game-exited', { failed: false, exitCode: 0, issue: null, serverId: 'halv-main' });
  await page.getByText('Игра закрыта. До новых встреч!').waitFor();
  await page.clock.runFor(600000);
  await waitForCall(page, 'check_launcher_update', 2);
  await waitForCall(page, 'service_status', 4);
  await page.context().close();
});
