// The account tab's operations: password sign-in and registration, browser sign-in flows,
// session checks, sign-out, name, LAN trust and skin, and the form the tab keeps.
import { invoke } from '../bridge';
import { errorMessage } from '../format';
import { checkPngHeader, MAX_SKIN_BYTES } from '../skin';
import type { AccountForm, BrowserMode } from '../state';
import { keep, S, set, update, watch } from '../store';
import type { LanStatus, Profile, SkinView, Snapshot } from '../types';
import { d, editSnapshot } from './context';
import { showTab } from './navigation';

const POLL_DELAY_MS = 2000;

let pollTimer: ReturnType<typeof setTimeout> | undefined;
let skinLoad: Promise<void> | null = null;

async function accountOp<T>(run: () => Promise<T>): Promise<T> {
  set({ accountBusy: true });
  try {
    return await run();
  } finally {
    set({ accountBusy: false });
  }
}

/** A profile the server just confirmed. */
function confirmedProfile(profile: Profile): void {
  editSnapshot((snap) => {
    snap.profile = profile;
    snap.accountError = null;
  });
  // A recorded sign-in issue is resolved by the sign-in itself.
  update((s) => {
    s.sessionVerified = true;
    if (s.launchIssue?.stage === 'account') s.launchIssue = null;
  });
}

async function rereadSnapshot(): Promise<void> {
  try {
    set({ snapshot: await invoke<Snapshot>('bootstrap') });
  } catch {
    // the old snapshot stays
  }
}

export function editAccountForm(change: Partial<AccountForm>): void {
  update((s) => Object.assign(s.account, change));
}

type TypedField = 'username' | 'password' | 'confirmation' | 'nameField';

/**
 * A key typed into one of the tab's text fields. The field already shows the text, so only
 * what else depends on it is drawn again: the name form's button, which is off while the
 * field holds the current name.
 */
export function typeAccountField(field: TypedField, value: string): void {
  const current = S.snapshot?.profile?.name ?? '';
  const unchanged = (text: string) => text.trim() === current;
  const redraw = field === 'nameField' && unchanged(S.account.nameField) !== unchanged(value);
  keep((s) => {
    s.account[field] = value;
  });
  if (redraw) update(() => {});
}

export async function signIn(username: string, password: string): Promise<void> {
  set({ errorText: '', noticeText: '' });
  const ok = await accountOp(async () => {
    try {
      const profile = await invoke<Profile>('login', { username: username.trim(), password });
      confirmedProfile(profile);
      set({ skin: null, skinError: '', noticeText: `С возвращением, ${profile.name}` });
      return true;
    } catch (e) {
      set({ errorText: errorMessage(e) });
      return false;
    }
  });
  if (ok) await loadNameStatus();
}

export async function registerAccount(username: string, password: string, confirmation: string): Promise<void> {
  set({ errorText: '', noticeText: '' });
  await accountOp(async () => {
    try {
      const profile = await invoke<Profile>('register_account', { username: username.trim(), password, confirmation });
      set({ noticeText: `Аккаунт ${profile.name} создан. Теперь войди по паролю.` });
      editAccountForm({ mode: 'login', username: profile.name });
    } catch (e) {
      set({ errorText: errorMessage(e) });
    }
  });
}

const NAME_PATTERN = /^[A-Za-z0-9_]{3,16}$/;
const NAME_RULE = '3–16 латинских букв, цифр или знаков подчёркивания';

// The page checks its forms itself: the web engine's own messages are not in Russian.
function formProblem(registering: boolean, username: string, password: string): string {
  if (!username) return registering ? 'Введи имя в Minecraft' : 'Введи имя аккаунта';
  if (registering && !NAME_PATTERN.test(username)) return `Имя: ${NAME_RULE}`;
  if (!password) return 'Введи пароль';
  if (registering && password.length < 12) return 'Пароль: не меньше 12 символов';
  return '';
}

/** Checks the password form and sends it; the passwords never stay in the state. */
export async function submitAccountForm(registering: boolean): Promise<void> {
  const { username, password, confirmation } = S.account;
  const missing = formProblem(registering, username.trim(), password);
  if (missing) {
    editAccountForm({ formError: missing });
    return;
  }
  const mismatch = registering && password !== confirmation;
  editAccountForm({ formError: mismatch ? 'Пароли не совпадают' : '', password: '', confirmation: '' });
  if (mismatch) return;
  if (registering) await registerAccount(username, password, confirmation);
  else await signIn(username, password);
}

export function switchAccountMode(mode: 'login' | 'register'): void {
  editAccountForm({ mode, password: '', confirmation: '', formError: '' });
}

export async function verifySession(): Promise<void> {
  set({ errorText: '', noticeText: '' });
  const ok = await accountOp(async () => {
    try {
      confirmedProfile(await invoke<Profile>('renew_account'));
      set({ noticeText: 'Сессия подтверждена сервером' });
      return true;
    } catch (e) {
      set({ errorText: errorMessage(e), sessionVerified: false });
      return false;
    }
  });
  if (ok) await loadNameStatus();
}

export async function signOut(): Promise<void> {
  set({ errorText: '' });
  await accountOp(async () => {
    try {
      await invoke('logout');
      editSnapshot((snap) => {
        snap.profile = null;
      });
      set({ skin: null, skinError: '', skinChecked: '', skinProfileId: '', sessionVerified: false, noticeText: 'Выход из аккаунта выполнен' });
    } catch (e) {
      set({ errorText: errorMessage(e) });
      await rereadSnapshot();
    }
  });
}

// ---------------------------------------------------------------- browser flows

export async function beginFlow(kind: BrowserMode): Promise<void> {
  const generation = S.flowGeneration + 1;
  set({ errorText: '', noticeText: '', accountBusy: true, flowGeneration: generation });
  try {
    if (kind === 'discord') await invoke('begin_discord_login');
    else await invoke('begin_reserve_flow', { enroll: kind === 'reserveEnrollment' });
  } catch (e) {
    set({ errorText: errorMessage(e), accountBusy: false });
    return;
  }
  if (generation !== S.flowGeneration) return;
  set({ browserMode: kind });
  void pollFlow(generation, kind);
}

async function pollFlow(generation: number, kind: BrowserMode): Promise<void> {
  if (generation !== S.flowGeneration) return;
  try {
    let profile: Profile | null = null;
    if (kind === 'discord') {
      profile = await invoke<Profile | null>('poll_discord_login');
      if (generation !== S.flowGeneration) return;
    } else {
      const answer = await invoke<{ status: string; profile?: Profile } | null>('poll_reserve_flow');
      if (generation !== S.flowGeneration) return;
      if (answer?.status === 'enrolled') {
        set({ browserMode: null, accountBusy: false, noticeText: 'Настройка резервного входа завершена' });
        return;
      }
      if (answer?.status === 'authenticated' && answer.profile) profile = answer.profile;
    }
    if (profile) {
      confirmedProfile(profile);
      set({
        browserMode: null,
        accountBusy: false,
        noticeText: kind === 'discord'
          ? `Вход через Discord подтверждён. Привет, ${profile.name}!`
          : `Резервный вход подтверждён. Привет, ${profile.name}!`,
      });
      await loadNameStatus();
      return;
    }
    pollTimer = setTimeout(() => void pollFlow(generation, kind), POLL_DELAY_MS);
  } catch (e) {
    if (generation !== S.flowGeneration) return;
    set({ browserMode: null, accountBusy: false, errorText: errorMessage(e) });
  }
}

/** Stops polling; a poll answer that is still on its way is dropped. */
export function abandonFlow(): void {
  update((s) => {
    s.flowGeneration++;
  });
  clearTimeout(pollTimer);
}

export async function cancelFlow(): Promise<void> {
  const mode = S.browserMode;
  abandonFlow();
  try {
    await invoke(mode === 'discord' ? 'cancel_discord_login' : 'cancel_reserve_flow');
  } catch (e) {
    set({ errorText: errorMessage(e) });
  }
  await rereadSnapshot();
  set({ browserMode: null, accountBusy: false });
}

// ---------------------------------------------------------------- profile

export async function setLanTrust(enabled: boolean): Promise<void> {
  set({ errorText: '', noticeText: '' });
  await accountOp(async () => {
    try {
      const lan = await invoke<LanStatus>('set_lan_trust', { enabled });
      editSnapshot((snap) => {
        snap.lan = lan;
      });
      set({ noticeText: enabled ? 'Компьютер привязан для входа по LAN' : 'Доверие к компьютеру отозвано' });
    } catch (e) {
      set({ errorText: errorMessage(e) });
    }
  });
}

export async function loadNameStatus(): Promise<void> {
  // The skin load that a fresh sign-in starts holds the operation lock: the name check waits for it.
  if (skinLoad) await skinLoad;
  set({ nameError: '', nameAllowed: false });
  await accountOp(async () => {
    try {
      set({ nameAllowed: (await invoke<{ allowed: boolean }>('name_change_status')).allowed === true });
    } catch (e) {
      set({ nameError: errorMessage(e) });
    }
  });
}

export async function changeName(name: string): Promise<void> {
  if (!S.snapshot?.profile || !d().idle) return;
  if (!NAME_PATTERN.test(name)) {
    set({ nameError: name ? `Ник: ${NAME_RULE}` : 'Введи новый ник', noticeText: '' });
    return;
  }
  set({ nameError: '', noticeText: '' });
  await accountOp(async () => {
    try {
      const profile = await invoke<Profile>('change_player_name', { name });
      editSnapshot((snap) => {
        snap.profile = profile;
      });
      set({ sessionVerified: true, noticeText: 'Ник изменён. Следующий запуск Minecraft использует новое имя.' });
    } catch (e) {
      set({ nameError: errorMessage(e) });
      await rereadSnapshot();
    }
  });
}

/** Reads the saved skin; `announce` (the player asked) says what was found beside the button. */
export function loadSkin(announce = false): Promise<void> {
  if (skinLoad) return skinLoad;
  const profile = S.snapshot?.profile;
  if (!profile || !d().idle) return Promise.resolve();
  set({ skinProfileId: profile.id, skinLoading: true, skinError: '', skinChecked: '' });
  const sameProfile = (): boolean => S.snapshot?.profile?.id === profile.id;
  skinLoad = accountOp(async () => {
    try {
      const skin = await invoke<SkinView>('get_skin');
      if (sameProfile()) {
        set({ skin, sessionVerified: true });
        if (announce) {
          set({ skinChecked: skin.hasSkin
            ? `Скин на месте: ${skin.variant === 'slim' ? 'тонкие' : 'классические'} руки`
            : 'Скин не загружен: в игре будет стандартный' });
        }
      }
    } catch (e) {
      if (sameProfile()) set({ skinError: errorMessage(e) });
    } finally {
      set({ skinLoading: false });
      skinLoad = null;
    }
  });
  return skinLoad;
}

export async function uploadSkin(image: string, variant: string): Promise<boolean> {
  set({ skinError: '', skinChecked: '', noticeText: '' });
  return accountOp(async () => {
    try {
      set({
        skin: await invoke<SkinView>('upload_skin', { image, variant }),
        sessionVerified: true,
        noticeText: 'Скин сохранён в HALV ID. Следующий запуск Minecraft загрузит его.',
      });
      return true;
    } catch (e) {
      set({ skinError: errorMessage(e) });
      return false;
    }
  });
}

export async function resetSkin(): Promise<void> {
  set({ skinError: '', skinChecked: '', noticeText: '' });
  await accountOp(async () => {
    try {
      set({ skin: await invoke<SkinView>('reset_skin'), noticeText: 'Скин сброшен. Следующий запуск использует стандартный.' });
    } catch (e) {
      set({ skinError: errorMessage(e) });
    }
  });
}

/** Sends the chosen skin or arm type; the choice is forgotten once saved for the same profile. */
export async function applySkin(image: string, variant: string): Promise<void> {
  const generation = S.account.skinGeneration;
  const ok = await uploadSkin(image, variant);
  if (ok && generation === S.account.skinGeneration) editAccountForm({ chosen: null, chosenArm: null });
}

export async function restoreDefaultSkin(): Promise<void> {
  const generation = S.account.skinGeneration;
  await resetSkin();
  if (generation === S.account.skinGeneration && !S.skin?.hasSkin) {
    editAccountForm({ chosen: null, chosenArm: null, localSkinError: '' });
  }
}

export async function openAccount(): Promise<void> {
  showTab('account');
  const profile = S.snapshot?.profile;
  if (!profile || d().running || S.busy || (S.accountBusy && !skinLoad)) return;
  if (!S.skin || skinLoad) await loadSkin();
  if (S.tab === 'account' && S.snapshot?.profile?.id === profile.id && !d().running && !S.busy && !S.accountBusy) {
    await loadNameStatus();
  }
}

function readDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('Не удалось прочитать PNG.')));
    reader.onerror = () => reject(new Error('Не удалось прочитать PNG.'));
    reader.readAsDataURL(blob);
  });
}

function decodeImage(url: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve();
    img.onerror = () => reject(new Error('Не удалось открыть PNG.'));
    img.src = url;
  });
}

export async function chooseSkinFile(input: HTMLInputElement): Promise<void> {
  const file = input.files?.[0];
  input.value = '';
  if (!file) {
    editAccountForm({ localSkinError: '' });
    return;
  }
  const generation = S.account.skinGeneration + 1;
  if (file.size > MAX_SKIN_BYTES) {
    editAccountForm({ localSkinError: 'Скин больше 64 КБ.', chosen: null, skinGeneration: generation });
    return;
  }
  editAccountForm({ localSkinError: '', chosen: null, skinGeneration: generation, reading: true });
  const current = (): boolean => generation === S.account.skinGeneration;
  try {
    const header = checkPngHeader(new Uint8Array(await file.slice(0, 24).arrayBuffer()));
    if (!header.ok) throw new Error(header.error);
    const url = await readDataUrl(new Blob([file], { type: 'image/png' }));
    await decodeImage(url);
    if (current()) editAccountForm({ chosen: { image: url.slice(22), url, name: file.name, legacy: header.legacy } });
  } catch (e) {
    if (current()) editAccountForm({ localSkinError: e instanceof Error && e.message ? e.message : 'Не удалось прочитать скин.' });
  } finally {
    if (current()) editAccountForm({ reading: false });
  }
}

export function unmountAccount(): void {
  abandonFlow();
  if (S.browserMode) {
    const cmd = S.browserMode === 'discord' ? 'cancel_discord_login' : 'cancel_reserve_flow';
    invoke(cmd).catch(() => {});
  }
}

export function watchAccount(): void {
  // The skin loads by itself once per signed-in profile, when nothing else runs.
  watch(() => {
    const dv = d();
    const id = S.snapshot?.profile?.id ?? '';
    const pendingUpdate = dv.updateAvailable && !S.updateError && !S.updatesPaused;
    const quiet = dv.idle && !S.initialCheckPending && !S.catalogLoading && !pendingUpdate;
    return [id, id !== '' && id !== S.skinProfileId && S.startupReady && quiet];
  }, ([, due]) => {
    if (due) void loadSkin();
  });

  // The account tab's local skin choice belongs to one profile; the name field follows the name.
  watch(() => S.snapshot?.profile?.id, () => {
    update((s) => {
      const A = s.account;
      A.chosen = null;
      A.reading = false;
      A.chosenArm = null;
      A.localSkinError = '';
      A.skinGeneration++;
    });
  });
  watch(() => S.snapshot?.profile?.name ?? '', (name) => editAccountForm({ nameField: name }));
}
