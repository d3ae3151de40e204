// Screenshots of every tab and dialog at the window's usual size and at its minimum, kept
// under test-results/screenshots for review; the page is served under the shell's
// content-security policy and must not break it, nor scroll sideways.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PROFILE, emit, nextScrollEnd, pageOpener, png, screenshot, snapshot } from './harness.mjs';

const open = pageOpener({ csp: true });

const SIZES = [
  ['wide', { width: 1080, height: 640 }],
  ['narrow', { width: 420, height: 500 }],
];

const skin = `data:image/png;base64,${png(64, 64).toString('base64')}`;
const menu = (page) => page.getByRole('navigation', { name: 'Основное меню' });

async function shoot(page, name, size) {
  const overflow = await page.evaluate(() => {
    const root = document.scrollingElement;
    const workspace = document.querySelector('[data-workspace]');
    return root.scrollWidth > root.clientWidth || (workspace && workspace.scrollWidth > workspace.clientWidth);
  });
  assert.equal(overflow, false, `${name} scrolls sideways at ${size}`);
  await screenshot(page, `${name}-${size}`);
}

/** The end of a long tab: the workspace scrolls, not the page. */
async function shootEnd(page, name, size) {
  await page.evaluate(() => {
    const workspace = document.querySelector('[data-workspace]');
    workspace.scrollTop = workspace.scrollHeight;
  });
  await shoot(page, `${name}-end`, size);
}

for (const [size, viewport] of SIZES) {
  test(`every tab and dialog renders a finished screen (${size})`, async () => {
    const page = await open({
      bootstrap: { value: snapshot({ automaticMemory: false, ramMb: 6656, lan: { serverId: 'halv-main', profile: PROFILE, expiresAt: Date.UTC(2027, 0, 20), prepared: true } }) },
      get_skin: { value: { hasSkin: true, variant: 'classic', previewDataUrl: skin } },
      last_local_world: { value: { key: 'world-1', name: 'Долина', lastPlayed: Date.UTC(2026, 11, 10) } },
      support_snapshot: { value: { launcherVersion: '0.4.19', stage: 'launch', code: 'exit_nonzero' } },
    }, { viewport });
    await page.getByRole('heading', { name: 'Готово к запуску' }).waitFor();
    await shoot(page, 'play', size);
    await shootEnd(page, 'play', size);
    for (const [button, name] of [['Обновления', 'updates'], ['Настройки', 'settings'], ['Поддержка', 'support']]) {
      await menu(page).getByRole('button', { name: button }).click();
      await page.getByRole('heading', { level: 1, name: button }).waitFor();
      await shoot(page, name, size);
      await shootEnd(page, name, size);
    }
    await page.getByRole('region', { name: 'Папка и логи игры' }).getByRole('button', { name: 'Показать отчёт' }).click();
    await page.getByRole('textbox', { name: 'Содержимое отчёта' }).waitFor();
    await shoot(page, 'report', size);
    await page.getByRole('dialog').getByRole('button', { name: 'Закрыть' }).click();
    await page.getByRole('button', { name: /Аккаунт HALV ID/ }).click();
    await page.getByText('Собственный скин сохранён').waitFor();
    await shoot(page, 'account', size);
    await shootEnd(page, 'account', size);
    await menu(page).getByRole('button', { name: 'Игра' }).click();
    await page.getByRole('button', { name: 'О сборке' }).first().click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Фирменная сборка HALV' }).waitFor();
    await shoot(page, 'about', size);
    const scrolled = nextScrollEnd(page);
    await dialog.getByRole('button', { name: 'Состав сборки' }).click();
    await scrolled;
    await shoot(page, 'about-mods', size);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test(`the signed-out account tab, the memory dialog, an issue, a plan and a running install (${size})`, async () => {
    let page = await open({ bootstrap: { value: snapshot({ profile: null }) } }, { viewport });
    await page.getByRole('button', { name: /Гость/ }).click();
    await page.getByRole('heading', { name: 'Войти в HALV ID' }).waitFor();
    await shoot(page, 'account-signed-out', size);
    await page.context().close();

    page = await open({
      memory_status: { value: { totalMb: 8192, availableMb: 3072, recommendedMb: 6144, selectedMb: 10240, automatic: false,
        canLaunch: true, canAutoLaunch: true, warning: 'high' } },
    }, { viewport });
    await page.getByRole('button', { name: 'Играть' }).click();
    await page.getByRole('heading', { name: 'Подберём память за тебя' }).waitFor();
    await shoot(page, 'memory', size);
    await page.context().close();

    page = await open({ launch_issue: { value: { stage: 'launch', code: 'shader_crash', action: 'without_shaders' } } }, { viewport });
    await page.getByRole('heading', { name: 'Minecraft сообщил об ошибке шейдеров' }).waitFor();
    await shoot(page, 'play-issue', size);
    await page.context().close();

    page = await open({
      bootstrap: { value: snapshot({ installedReleases: { 'halv-main': '0.1.0-alpha.72' } }) },
      pack_install_plan: { value: { releaseId: 'alpha-73', changedFiles: 42, downloadBytes: 1610612736, requiredDiskBytes: 5368709120,
        freeDiskBytes: 4294967296 } },
    }, { viewport });
    await page.getByRole('button', { name: 'Узнать объём загрузки' }).click();
    await page.getByRole('button', { name: /Детали обновления/ }).click();
    await page.getByRole('button', { name: 'Действия со сборкой' }).click();
    await shoot(page, 'play-plan', size);
    await page.context().close();

    page = await open({
      bootstrap: { value: snapshot({ preparedProfiles: [], offlineProfiles: [], installedReleases: {} }) },
      prepare_server: { defer: true },
    }, { viewport });
    await page.getByRole('button', { name: 'Установить сборку' }).click();
    await emit(page, 'installation-progress', { phase: 'download', message: 'Скачиваем моды сборки', completed: 3, total: 8 });
    await page.getByRole('progressbar').waitFor();
    await shoot(page, 'play-installing', size);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
}

test('the profile caption stays whole with room to spare at the usual window widths', async () => {
  for (const width of [1080, 960]) {
    const page = await open({}, { viewport: { width, height: 640 } });
    const caption = page.locator('.profile-caption');
    await caption.getByText('Аккаунт HALV ID').waitFor();
    const room = await caption.evaluate((el) => {
      const button = el.closest('button');
      const style = getComputedStyle(button);
      const avatar = button.querySelector('.avatar').getBoundingClientRect().width;
      const free = button.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - avatar -
        parseFloat(style.columnGap);
      // The text's own width on one line, as another web view's wider font would need it.
      const probe = el.cloneNode(true);
      probe.style.cssText = 'position:absolute;white-space:nowrap;visibility:hidden';
      el.parentElement.append(probe);
      const needed = probe.getBoundingClientRect().width;
      probe.remove();
      return { free, needed, lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)) };
    });
    if (width === 1080) {
      assert.equal(room.lines, 1, 'one line at the default size');
      assert.ok(room.needed * 1.08 <= room.free, `a font 8 % wider still fits: ${JSON.stringify(room)}`);
    }
    assert.equal(await caption.evaluate((el) => el.scrollWidth <= el.clientWidth), true, `cut at ${width}`);
    await page.context().close();
  }
});

// The window's usual width; a lower height stands in for the real window's taller fonts.
test('a long name, a saved-settings notice and the pack menu stay whole at the usual window width', async () => {
  const name = 'WWWWWWWWWWWWWWWW';
  const page = await open({
    bootstrap: { value: snapshot({ profile: { ...PROFILE, name } }) },
    save_preferences: { value: null },
  }, { viewport: { width: 1080, height: 520 } });
  await page.getByRole('heading', { name: 'Готово к запуску' }).waitFor();
  const label = page.locator('.profile-name');
  assert.equal(await label.textContent(), name);
  const cut = await label.evaluate((el) => el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight);
  assert.equal(cut, false, 'the name is cut');
  const sidebar = await page.locator('.sidebar').boundingBox();
  const box = await label.boundingBox();
  assert.ok(box.x + box.width <= sidebar.x + sidebar.width, 'the name leaves the sidebar');

  await page.locator('[data-status-toggle]').hover();
  assert.equal(await page.locator('[data-status-toggle]').getAttribute('title'), null, 'a desktop tooltip would cover the menu');
  await page.locator('[data-status-toggle]').click();
  await page.getByRole('button', { name: 'Проверить и восстановить сборку' }).waitFor();
  await screenshot(page, 'pack-menu-open');

  await menu(page).getByRole('button', { name: 'Настройки' }).click();
  await page.getByRole('button', { name: 'Сохранить настройки' }).click();
  const notice = page.getByRole('status').filter({ hasText: 'Настройки сохранены' });
  await notice.waitFor();
  const shown = await notice.boundingBox();
  const viewport = page.viewportSize();
  assert.ok(shown.y >= 0 && shown.y + shown.height <= viewport.height, `the notice is cut by the window's edge: ${JSON.stringify(shown)}`);
  await screenshot(page, 'settings-saved');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// Text fields are laid out on their own, with a fixed one-line height, so a key repaints only
// the field: the page must look the same as when each field is sized by its content.
test('the text fields take the same room as fields sized by their content, at both window sizes', async () => {
  const boxes = (page) => page.evaluate(() => {
    for (const animation of document.getAnimations()) animation.finish();
    return [...document.querySelectorAll('.layout *')].map((el) => {
      const r = el.getBoundingClientRect();
      return `${el.tagName}.${el.className} ${r.x} ${r.y} ${r.width} ${r.height}`;
    });
  });
  const uncontained = (page) => page.evaluate(() => {
    const style = document.createElement('style');
    style.textContent = 'input { contain: none !important; }';
    document.head.append(style);
  });
  for (const [size, viewport] of SIZES) {
    const screens = [
      ['sign-in', async (page) => {
        await page.getByRole('button', { name: /Гость/ }).click();
        await page.getByRole('heading', { name: 'Войти в HALV ID' }).waitFor();
      }],
      ['registration', async (page) => {
        await page.getByRole('button', { name: /Гость/ }).click();
        await page.getByRole('button', { name: 'Создать аккаунт' }).first().click();
        await page.getByLabel('Повтори пароль').fill('correct horse battery');
      }],
      ['settings', async (page) => {
        await menu(page).getByRole('button', { name: 'Настройки' }).click();
        await page.getByLabel('Папка игровых данных').waitFor();
      }],
    ];
    for (const [name, reach] of screens) {
      const page = await open({ bootstrap: { value: snapshot({ profile: null }) } }, { viewport });
      await reach(page);
      const fields = await page.locator('.layout input:not([type="checkbox"]):not([type="range"]):not([type="file"])').count();
      assert.ok(fields > 0, `${name} has text fields`);
      const contained = await boxes(page);
      await uncontained(page);
      assert.deepEqual(await boxes(page), contained, `${name} at ${size}`);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    }
  }
});
