// Screenshots of every tab and dialog, kept under test-results/screenshots for review;
// the page is served under the shell's content-security policy and must not break it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { PROFILE, launchBrowser, openPage, png, screenshot, serveDist, snapshot } from './harness.mjs';

let browser;
let site;
before(async () => {
  site = await serveDist({ csp: true });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await site?.close();
});

test('every tab renders a finished screen', async () => {
  const skin = `data:image/png;base64,${png(64, 64).toString('base64')}`;
  const page = await openPage(browser, site.url, {
    get_skin: { value: { hasSkin: true, variant: 'classic', previewDataUrl: skin } },
    last_local_world: { value: { key: 'world-1', name: 'Долина', lastPlayed: Date.UTC(2026, 11, 10) } },
  });
  await page.getByRole('heading', { name: 'Готово к запуску' }).waitFor();
  await screenshot(page, 'play');
  for (const [button, name] of [['Обновления', 'updates'], ['Настройки', 'settings'], ['Поддержка', 'support']]) {
    await page.getByRole('navigation', { name: 'Основное меню' }).getByRole('button', { name: button }).click();
    await page.getByRole('heading', { level: 1, name: button }).waitFor();
    await screenshot(page, name);
  }
  await page.getByRole('button', { name: /Аккаунт HALV ID/ }).click();
  await page.getByText('Собственный скин сохранён').waitFor();
  await screenshot(page, 'account');
  await page.getByRole('navigation', { name: 'Основное меню' }).getByRole('button', { name: 'Игра' }).click();
  await page.getByRole('button', { name: 'О сборке' }).first().click();
  await page.getByRole('dialog').getByRole('heading', { name: 'Фирменная сборка HALV' }).waitFor();
  await screenshot(page, 'about');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('signed-out account tab and a narrow window', async () => {
  const page = await openPage(browser, site.url, { bootstrap: { value: snapshot({ profile: null }) } }, { viewport: { width: 720, height: 640 } });
  await page.getByRole('button', { name: /Гость/ }).click();
  await page.getByRole('heading', { name: 'Войти в HALV ID' }).waitFor();
  await screenshot(page, 'account-signed-out');
  assert.equal(PROFILE.name.length > 0, true);
  await page.context().close();
});
