// Preview mode in an ordinary browser: the built-in signed sample, a development catalog
// server on a free loopback port and the refusal of every acting command.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageOpener, readFixture, screenshot, serveCatalog } from './harness.mjs';

const open = pageOpener();

const REFUSAL = 'Установка и вход доступны в настольном приложении HALVENROD. Сейчас открыт просмотр интерфейса.';
const panel = (page) => page.getByRole('region', { name: 'Запуск сборки' });
const menu = (page) => page.getByRole('navigation', { name: 'Основное меню' });

test('without the catalog server the signed sample is shown as a saved catalog', async () => {
  const page = await open({}, { bridge: false });
  await panel(page).getByText('Показан сохранённый каталог').waitFor();
  await panel(page).getByText('Сборка ещё не установлена').waitFor();
  assert.equal(await page.locator('.service-line').count(), 0, 'no status line outside the shell');
  await menu(page).getByRole('button', { name: 'Поддержка' }).click();
  await page.getByText('Показан сохранённый каталог.').waitFor();
  await screenshot(page, 'preview-support');
  await page.getByRole('button', { name: /Гость/ }).click();
  await page.getByRole('button', { name: 'Войти по паролю' }).and(page.locator(':disabled')).waitFor();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a fresh catalog from the server is verified and acting commands are refused', async () => {
  const server = await serveCatalog(readFixture('catalog-fresh.json'));
  try {
    const page = await open({}, { bridge: false, catalogPort: server.port });
    await page.getByLabel('Игровая сборка').waitFor();
    assert.deepEqual(await page.getByLabel('Игровая сборка').locator('option').allTextContents(),
      ['HALVENROD · Основной', 'HALVENROD · Творческий']);
    await panel(page).getByRole('button', { name: 'Установить сборку' }).click();
    await panel(page).getByText(REFUSAL).waitFor();
    await screenshot(page, 'preview-play');
    await menu(page).getByRole('button', { name: 'Поддержка' }).click();
    await page.getByText('Подпись каталога подтверждена.').waitFor();
    await page.getByText('alpha.74').waitFor();
    await page.context().close();
  } finally {
    await server.close();
  }
});

test('an expired or forged catalog from the server is refused', async () => {
  for (const [fixture, sentence] of [['catalog-expired.json', 'Каталог устарел'], ['catalog-forged.json', 'Подпись каталога не подтверждена']]) {
    const server = await serveCatalog(readFixture(fixture));
    try {
      const page = await open({}, { bridge: false, catalogPort: server.port });
      await panel(page).getByText(sentence, { exact: true }).waitFor();
      await page.context().close();
    } finally {
      await server.close();
    }
  }
});

test('an error status of the catalog server falls back to the sample', async () => {
  const server = await serveCatalog('{}', 503);
  try {
    const page = await open({}, { bridge: false, catalogPort: server.port });
    await panel(page).getByText('Показан сохранённый каталог').waitFor();
    await page.context().close();
  } finally {
    await server.close();
  }
});
