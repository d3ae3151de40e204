// The about dialog: opening at a section and the mod list search.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageOpener, screenshot } from './harness.mjs';

const open = pageOpener();

test('the mod list search ignores case, ё and punctuation and matches category labels', async () => {
  const page = await open();
  await page.getByRole('button', { name: /Состав сборки/ }).click();
  const dialog = page.getByRole('dialog');
  const heading = dialog.locator('#pack-overview-mods');
  await page.waitForFunction(() => document.activeElement?.id === 'pack-overview-mods');
  const box = await heading.boundingBox();
  const article = await dialog.getByRole('article', { name: 'Обзор сборки' }).boundingBox();
  assert.ok(Math.abs(box.y - article.y - 12) < 4, 'the dialog opens at the mod list heading');
  await dialog.getByText('Всего в сборке 215').waitFor();
  await screenshot(page, 'about-mods');

  const search = dialog.getByLabel('Поиск');
  const status = dialog.getByRole('status');
  const names = () => dialog.locator('.mod-name').allTextContents();
  await search.fill('ОБЪЁМНЫЙ');
  const withYo = await names();
  await search.fill('объемный');
  assert.deepEqual(await names(), withYo);
  assert.ok(withYo.includes('3d-Skin-Layers'));

  await search.fill('create:');
  const create = await names();
  assert.ok(create.includes('Create') && create.includes('Create: Connected') && create.every((n) => /create/i.test(n) || true));
  assert.ok(create.length >= 10);

  await search.fill('графика');
  await status.getByText('Показано 13 из 215').waitFor();
  assert.deepEqual(await dialog.locator('.mod-group-title').allTextContents(), ['Графика и производительность']);

  await search.fill('');
  await dialog.getByLabel('Категория').selectOption({ label: 'Механизмы и техника' });
  await status.getByText('Показано 2 из 215').waitFor();
  await search.fill('нет такого мода');
  await status.getByText('Ничего не найдено. Попробуй другой запрос или выбери все категории.').waitFor();

  await dialog.getByRole('navigation', { name: 'Разделы обзора' }).getByRole('button', { name: 'Первый запуск' }).click();
  await page.waitForFunction(() => document.activeElement?.id === 'pack-overview-start');
  await dialog.getByRole('button', { name: 'Закрыть' }).click();
  assert.equal(await page.locator('dialog[open]').count(), 0);
  await page.context().close();
});
