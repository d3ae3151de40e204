// Focus a player can see: the accent border of a focused field and the ring of a control
// reached with the keyboard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageOpener, snapshot } from './harness.mjs';

const open = pageOpener({ csp: true });

const ACCENT = 'rgb(185, 167, 250)';
const menu = (page) => page.getByRole('navigation', { name: 'Основное меню' });
const accountTab = async (page) => {
  await page.getByRole('button', { name: /Аккаунт HALV ID/ }).click();
  await page.getByRole('heading', { level: 1, name: 'Аккаунт' }).waitFor();
};
const aboutMods = async (page) => {
  await page.getByRole('button', { name: /Состав сборки/ }).click();
  await page.getByRole('dialog').getByLabel('Поиск').waitFor();
};
const style = (locator, ...names) => locator.evaluate((el, n) => {
  const s = getComputedStyle(el);
  return Object.fromEntries(n.map((k) => [k, s[k]]));
}, names);

test('a focused text field or list shows the accent border', async () => {
  const screens = [
    ['signed out', { profile: null }, accountTab, ['username', 'password']],
    ['signed in', {}, accountTab, ['name', 'arms']],
    ['about', {}, aboutMods, ['modQuery', 'modCategory']],
  ];
  for (const [screen, over, reach, names] of screens) {
    const page = await open({ bootstrap: { value: snapshot(over) } });
    await reach(page);
    for (const name of names) {
      const field = page.locator(`[name="${name}"]`);
      const before = await style(field, 'borderTopColor');
      assert.notEqual(before.borderTopColor, ACCENT, `${screen}: ${name} before focus`);
      await field.focus();
      assert.deepEqual(await style(field, 'borderTopColor', 'borderBottomColor'),
        { borderTopColor: ACCENT, borderBottomColor: ACCENT }, `${screen}: ${name} focused`);
      await field.blur();
      assert.deepEqual(await style(field, 'borderTopColor'), before, `${screen}: ${name} after focus`);
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('controls reached with Tab show a focus ring: the file button and a check box', async () => {
  const cases = [
    ['«Выбрать PNG»', accountTab, (page) => page.locator('input[type="file"]'), (page) => page.locator('label.file-button')],
    ['the memory check box', async (page) => {
      await menu(page).getByRole('button', { name: 'Настройки' }).click();
      await page.getByRole('heading', { level: 1, name: 'Настройки' }).waitFor();
    }, (page) => page.locator('input[name="ignoreMemoryChecks"]'), (page) => page.locator('input[name="ignoreMemoryChecks"]')],
  ];
  for (const [what, reach, target, ring] of cases) {
    const page = await open();
    await reach(page);
    assert.equal((await style(ring(page), 'outlineStyle')).outlineStyle, 'none', `${what} before`);
    // Reached with the keyboard: from the control before it, Tab.
    await target(page).focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    assert.ok(await target(page).evaluate((el) => document.activeElement === el), `${what} has the focus`);
    assert.deepEqual(await style(ring(page), 'outlineStyle', 'outlineColor'), { outlineStyle: 'solid', outlineColor: ACCENT }, what);
    await page.context().close();
  }
});
