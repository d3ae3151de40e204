// The about dialog: opening at a section, the mod list search and Escape.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageOpener, screenshot } from './harness.mjs';

const open = pageOpener();

const openMods = async (page) => {
  await page.getByRole('button', { name: /Состав сборки/ }).click();
  await page.waitForFunction(() => document.activeElement?.id === 'pack-overview-mods');
  return page.getByRole('dialog');
};
// The list filters once the keys stop coming: wait until it shows the query and category given.
const filtered = (page, query, category = '') => page.waitForFunction(([q, c]) => {
  const list = document.querySelector('[data-mod-results]');
  return list?.dataset.query === q && list.dataset.category === c;
}, [query, category]);
const names = (dialog) => dialog.locator('.mod-name:visible').allTextContents();

test('the mod list search ignores case, ё and punctuation and matches category labels', async () => {
  const page = await open();
  const dialog = await openMods(page);
  const heading = dialog.locator('#pack-overview-mods');
  const box = await heading.boundingBox();
  const article = await dialog.getByRole('article', { name: 'Обзор сборки' }).boundingBox();
  assert.ok(Math.abs(box.y - article.y - 12) < 4, 'the dialog opens at the mod list heading');
  await dialog.getByText('Всего в сборке 215').waitFor();
  assert.equal((await names(dialog)).length, 215);
  await screenshot(page, 'about-mods');

  const search = dialog.getByLabel('Поиск');
  const status = dialog.getByRole('status');
  const find = async (query, category = '') => {
    await search.fill(query);
    await filtered(page, query, category);
    return names(dialog);
  };
  const withYo = await find('ОБЪЁМНЫЙ');
  assert.deepEqual(await find('объемный'), withYo);
  assert.ok(withYo.includes('3d-Skin-Layers'));

  const create = await find('create:');
  assert.ok(create.includes('Create') && create.includes('Create: Connected') && create.includes('Create Big Cannons'));
  assert.ok(!create.includes('Mekanism'));

  await find('графика');
  await status.getByText('Показано 13 из 215').waitFor();
  assert.deepEqual(await dialog.locator('.mod-group-title:visible').allTextContents(), ['Графика и производительность']);

  await find('');
  await dialog.getByLabel('Категория').selectOption({ label: 'Механизмы и техника' });
  await filtered(page, '', 'transport');
  await status.getByText('Показано 2 из 215').waitFor();
  assert.deepEqual(await names(dialog), ['Create Aeronautics', "Create: Steam 'n' Rails 1.21.1"]);
  await find('нет такого мода', 'transport');
  await status.getByText('Ничего не найдено. Попробуй другой запрос или выбери все категории.').waitFor();
  assert.equal(await dialog.locator('.mod-group-title:visible, .mod-row:visible').count(), 0);

  await dialog.getByRole('navigation', { name: 'Разделы обзора' }).getByRole('button', { name: 'Первый запуск' }).click();
  await page.waitForFunction(() => document.activeElement?.id === 'pack-overview-start');
  await dialog.getByRole('button', { name: 'Закрыть' }).click();
  assert.equal(await page.locator('dialog[open]').count(), 0);

  // The filter is kept for the next opening, and the rows drawn then follow it.
  await openMods(page);
  await status.getByText('Ничего не найдено. Попробуй другой запрос или выбери все категории.').waitFor();
  assert.equal(await search.inputValue(), 'нет такого мода');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('typed as fast as keys come, the search shows the rows of the whole query', async () => {
  const page = await open();
  const dialog = await openMods(page);
  const search = dialog.getByLabel('Поиск');
  const status = dialog.getByRole('status');
  await search.focus();
  await page.keyboard.type('create big');
  await filtered(page, 'create big');
  assert.deepEqual(await names(dialog), ['Create Big Cannons']);
  await status.getByText('Показано 1 из 215').waitFor();
  // Back to a word that shows more rows again: every row the longer query hid comes back.
  for (let i = 0; i < 4; i++) await page.keyboard.press('Backspace');
  await filtered(page, 'create');
  const create = await names(dialog);
  assert.equal(create.length, 16);
  assert.ok(create.includes('Create') && create.includes('Create Big Cannons') && create.includes('Create Deco'));
  await status.getByText('Показано 16 из 215').waitFor();
  await page.context().close();
});

test('Escape closes the about dialog from each of its controls; a first one clears a search that holds text', async () => {
  const page = await open();
  const cases = [
    ['the title', (dialog) => dialog.locator('[data-dialog-title]'), null],
    ['the empty search field', (dialog) => dialog.getByLabel('Поиск'), null],
    ['the search field with text', (dialog) => dialog.getByLabel('Поиск'), 'create'],
    ['the category', (dialog) => dialog.getByLabel('Категория'), null],
    ['a section button', (dialog) => dialog.getByRole('button', { name: 'Техника' }), null],
    ['the close button', (dialog) => dialog.getByRole('button', { name: 'Закрыть' }), null],
  ];
  for (const [what, control, text] of cases) {
    const dialog = await openMods(page);
    if (text) {
      await dialog.getByLabel('Поиск').fill(text);
      await filtered(page, text);
    }
    await control(dialog).focus();
    await page.keyboard.press('Escape');
    if (text) {
      await filtered(page, '');
      assert.equal(await dialog.getByLabel('Поиск').inputValue(), '', what);
      await dialog.getByText('Всего в сборке 215').waitFor();
      assert.equal(await page.locator('dialog[open]').count(), 1, `${what}: the first Escape only clears`);
      await page.keyboard.press('Escape');
    }
    await page.locator('dialog[open]').waitFor({ state: 'detached' });
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
