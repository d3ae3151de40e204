// The account tab: browser sign-in polling with generations, forms and the skin checks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PROFILE, calls, pageOpener, painted, png, settle, snapshot, waitForCall } from './harness.mjs';

const open = pageOpener();

const signedOut = { bootstrap: { value: snapshot({ profile: null }) } };
const openAccountTab = async (page) => {
  await page.getByRole('button', { name: /Аккаунт HALV ID/ }).click();
  await page.getByRole('heading', { level: 1, name: 'Аккаунт' }).waitFor();
};

test('Discord sign-in polls every two seconds until the profile arrives', async () => {
  const page = await open({
    ...signedOut,
    begin_discord_login: { value: null },
    poll_discord_login: { sequence: [{ value: null }, { value: PROFILE }] },
  });
  await page.clock.install();
  await openAccountTab(page);
  await page.getByRole('button', { name: /Продолжить с Discord/ }).click();
  await page.getByText('Подтверди вход в браузере').waitFor();
  await waitForCall(page, 'poll_discord_login', 1);
  await page.clock.runFor(2100);
  await waitForCall(page, 'poll_discord_login', 2);
  await page.getByText('Вход через Discord подтверждён. Привет, HalvPlayer!').waitFor();
  await page.getByRole('button', { name: /HalvPlayer/ }).first().waitFor();
  await waitForCall(page, 'name_change_status');
  await page.context().close();
});

test('a poll answer that arrives after cancelling is dropped', async () => {
  const page = await open({
    ...signedOut,
    begin_discord_login: { value: null },
    poll_discord_login: { defer: true },
    cancel_discord_login: { value: null },
  });
  await openAccountTab(page);
  await page.getByRole('button', { name: /Продолжить с Discord/ }).click();
  await waitForCall(page, 'poll_discord_login');
  await page.getByRole('button', { name: 'Отменить вход' }).click();
  await waitForCall(page, 'cancel_discord_login');
  await page.getByRole('button', { name: /Продолжить с Discord/ }).waitFor();
  await settle(page, 'poll_discord_login', { value: PROFILE });
  await painted(page);
  assert.equal(await page.getByText('Привет, HalvPlayer', { exact: false }).count(), 0);
  assert.equal(await page.getByRole('button', { name: /Гость/ }).count(), 1);
  // Cancelling reads the snapshot again.
  assert.equal((await calls(page, 'bootstrap')).length, 2);
  await page.context().close();
});

test('a reserve enrolment ends the flow with its notice and keeps the profile', async () => {
  const page = await open({
    begin_reserve_flow: { value: null },
    poll_reserve_flow: { value: { status: 'enrolled' } },
  });
  await openAccountTab(page);
  await page.getByRole('button', { name: 'Настроить резервный вход' }).click();
  await page.getByText('Настройка резервного входа завершена').waitFor();
  assert.deepEqual((await calls(page, 'begin_reserve_flow'))[0].args, { enroll: true });
  await page.getByText('HalvPlayer', { exact: true }).first().waitFor();
  await page.context().close();
});

test('registering with different passwords sends nothing; a failed poll ends the flow with its sentence', async () => {
  const page = await open({
    ...signedOut,
    begin_reserve_flow: { value: null },
    poll_reserve_flow: { error: 'Вход отменён в браузере' },
  });
  await openAccountTab(page);
  await page.getByRole('button', { name: 'Создать аккаунт' }).first().click();
  await page.getByLabel('Имя в Minecraft').fill('NewPlayer');
  await page.getByLabel('Пароль', { exact: true }).fill('correct horse battery');
  await page.getByLabel('Повтори пароль').fill('correct horse battery!');
  await page.getByRole('button', { name: 'Создать аккаунт' }).last().click();
  await page.getByText('Пароли не совпадают').waitFor();
  assert.equal(await page.getByLabel('Пароль', { exact: true }).inputValue(), '');
  assert.equal((await calls(page, 'register_account')).length, 0);

  await page.getByRole('button', { name: 'Вход', exact: true }).click();
  await page.getByRole('button', { name: 'Войти ключом или кодом' }).click();
  await page.getByText('Вход отменён в браузере').waitFor();
  assert.deepEqual((await calls(page, 'begin_reserve_flow'))[0].args, { enroll: false });
  await page.getByRole('button', { name: 'Войти ключом или кодом' }).and(page.locator(':enabled')).waitFor();
  await page.context().close();
});

test('skin files are checked before anything is sent', async () => {
  const skin64 = `data:image/png;base64,${png(64, 64).toString('base64')}`;
  const page = await open({
    get_skin: { value: { hasSkin: true, variant: 'classic', previewDataUrl: skin64 } },
    upload_skin: { value: { hasSkin: true, variant: 'classic', previewDataUrl: skin64 } },
  });
  await openAccountTab(page);
  await page.getByText('Собственный скин сохранён').waitFor();
  const input = page.locator('input[type=file]');
  const error = page.getByRole('alert');
  const cases = [
    [Buffer.alloc(65537, 1), 'Скин больше 64 КБ.'],
    [Buffer.from('GIF89a not a png at all, just some bytes'), 'Выбери PNG-скин.'],
    [png(64, 48), 'Нужен PNG размером 64×64 или 64×32.'],
    [png(128, 128), 'Нужен PNG размером 64×64 или 64×32.'],
  ];
  for (const [buffer, message] of cases) {
    await input.setInputFiles({ name: 'skin.png', mimeType: 'image/png', buffer });
    await error.getByText(message).waitFor();
  }

  // «Выбрать PNG» opens a chooser for one PNG file; a legacy 64 x 32 skin can only have
  // classic arms.
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByText('Выбрать PNG').click()]);
  assert.equal(chooser.isMultiple(), false);
  assert.deepEqual((await chooser.element().getAttribute('accept')).split(','), ['.png', 'image/png']);
  await chooser.setFiles({ name: 'legacy.png', mimeType: 'image/png', buffer: png(64, 32) });
  await page.getByText('Выбран новый скин').waitFor();
  await page.getByText('У PNG 64×32 доступны только классические руки.').waitFor();
  assert.equal(await page.locator('option[value=slim]').isDisabled(), true);
  await page.getByRole('button', { name: 'Применить скин' }).click();
  const uploads = await waitForCall(page, 'upload_skin');
  assert.equal(uploads[0].args.variant, 'classic');
  assert.equal(uploads[0].args.image, png(64, 32).toString('base64'));
  await page.getByText('Скин сохранён в HALV ID. Следующий запуск Minecraft загрузит его.').waitFor();

  // Changing only the arm type of the saved 64 x 64 skin uploads the saved image again.
  await page.getByLabel('Тип рук').selectOption('slim');
  await page.getByText('Изменён тип рук').waitFor();
  await page.getByRole('button', { name: 'Применить скин' }).click();
  const again = await waitForCall(page, 'upload_skin', 2);
  assert.deepEqual(again[1].args, { image: png(64, 64).toString('base64'), variant: 'slim' });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a LAN record of another profile disables both LAN buttons', async () => {
  const lan = { serverId: 'halv-main', profile: { id: 'ffffffff-0000-0000-0000-000000000000', name: 'Other' }, expiresAt: Date.UTC(2027, 0, 5), prepared: true };
  const page = await open({ bootstrap: { value: snapshot({ lan }) } });
  await openAccountTab(page);
  const card = page.getByRole('region', { name: 'Вход по домашней сети' });
  await card.getByText('Привязка к Other до 05.01.2027.').waitFor();
  assert.equal(await card.getByRole('button', { name: 'Продлить доверие' }).isDisabled(), true);
  assert.equal(await card.getByRole('button', { name: 'Отозвать доверие' }).isDisabled(), true);
  await page.context().close();
});

test('a computer without a LAN record can be bound while signed in', async () => {
  const lan = { serverId: 'halv-main', profile: null, expiresAt: null, prepared: false };
  const bound = { serverId: 'halv-main', profile: PROFILE, expiresAt: Date.UTC(2027, 0, 5), prepared: false };
  const page = await open({ bootstrap: { value: snapshot({ lan }) }, set_lan_trust: { value: bound } });
  await openAccountTab(page);
  const card = page.getByRole('region', { name: 'Вход по домашней сети' });
  await card.getByText('Перед первым запуском по LAN проверь сборку через интернет.').waitFor();
  await card.getByRole('button', { name: 'Привязать компьютер' }).click();
  assert.deepEqual((await waitForCall(page, 'set_lan_trust'))[0].args, { enabled: true });
  await page.getByText('Компьютер привязан для входа по LAN').waitFor();
  await card.getByText('Привязка к HalvPlayer до 05.01.2027.').waitFor();
  await page.context().close();
});

test('a confirmed sign-in is not shown as confirmed while the account service is found gone', async () => {
  for (const [account, shown, hidden] of [
    [true, 'Вход подтверждён', 'Сессия сохранена на этом ПК'],
    [false, 'Сессия сохранена на этом ПК', 'Вход подтверждён'],
  ]) {
    const page = await open({ service_status: { value: { game: true, account, downloads: true, checkedAt: Date.now() } } });
    await openAccountTab(page);
    await waitForCall(page, 'get_skin');
    await page.getByText(account ? 'Сервис аккаунтов доступен' : 'Нет связи с сервисом аккаунтов').waitFor();
    await page.getByText(shown).waitFor();
    await painted(page);
    assert.equal(await page.getByText(hidden).count(), 0, `account service ${account ? 'up' : 'down'}`);
    await page.context().close();
  }
});

test('typed fields reach their commands, and the name button follows the typed name', async () => {
  const page = await open({ ...signedOut, login: { value: PROFILE } });
  await openAccountTab(page);
  await page.getByLabel('Имя аккаунта').pressSequentially('HalvPlayer');
  await page.getByLabel('Пароль', { exact: true }).pressSequentially('correct horse');
  await page.getByRole('button', { name: 'Войти по паролю' }).click();
  await waitForCall(page, 'login');
  assert.deepEqual((await calls(page, 'login'))[0].args, { username: 'HalvPlayer', password: 'correct horse' });

  await waitForCall(page, 'name_change_status');
  const save = page.getByRole('button', { name: 'Сохранить ник' });
  const field = page.getByLabel('Новый ник');
  await field.waitFor();
  assert.equal(await save.isDisabled(), true);
  await field.press('End');
  await field.pressSequentially('2');
  await save.and(page.locator(':enabled')).waitFor();
  await field.press('Backspace');
  await save.and(page.locator(':disabled')).waitFor();
  await page.context().close();
});
