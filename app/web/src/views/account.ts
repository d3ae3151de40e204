// The account tab: sign-in and registration, browser flows, profile, name, LAN trust and skin.
import { html, nothing, type TemplateResult } from 'lit-html';
import { live } from 'lit-html/directives/live.js';
import {
  applySkin, beginFlow, cancelFlow, changeName, chooseSkinFile, d, editAccountForm, loadCapabilities, loadSkin, refreshStatus,
  restoreDefaultSkin, setLanTrust, signOut, submitAccountForm, switchAccountMode, typeAccountField, verifySession,
} from '../actions';
import { formatShortDate } from '../format';
import { parseSkinPreview, type SavedSkin } from '../skin';
import type { BrowserMode } from '../state';
import { S } from '../store';
import { skinCanvas } from './common';
import { icon } from './icons';

interface AccountView {
  busy: boolean;
  controlsBusy: boolean;
  passwordForm: boolean;
  registering: boolean;
  saved: SavedSkin | null;
  shown: { url: string; image: string; legacy: boolean } | null;
  savedArm: string;
  effectiveArm: string;
  armChanged: boolean;
  canApply: boolean;
}

function view(): AccountView {
  const A = S.account;
  const busy = S.accountBusy || S.updatePhase === 'installing';
  const controlsBusy = busy || d().running;
  const caps = S.capabilities;
  const passwordForm = !(caps && caps.passwordRegistration === false && caps.discordEnabled === true);
  const registering = caps?.passwordRegistration === true && A.mode === 'register';
  const saved = S.skin?.hasSkin ? parseSkinPreview(S.skin.previewDataUrl) : null;
  const shown = A.chosen ?? saved;
  const savedArm = saved?.legacy ? 'classic' : S.skin?.variant ?? 'classic';
  const effectiveArm = shown?.legacy ? 'classic' : A.chosenArm ?? savedArm;
  const armChanged = !!saved && effectiveArm !== savedArm;
  const canApply = !!shown && (!!A.chosen || armChanged) && !controlsBusy && !A.reading;
  return { busy, controlsBusy, passwordForm, registering, saved, shown, savedArm, effectiveArm, armChanged, canApply };
}

function serviceState(): TemplateResult {
  // The capabilities are read once; a later status check that found the service gone wins.
  const reachable = !!S.capabilities && !d().accountDown;
  const text = S.capabilitiesLoading ? 'Проверяем сервис аккаунтов'
    : reachable ? 'Сервис аккаунтов доступен' : 'Нет связи с сервисом аккаунтов';
  const health = S.capabilitiesLoading ? 'unknown' : reachable ? 'up' : 'down';
  return html`<section class="card card-compact" aria-label="Сервис HALV ID">
    <h2 class="card-title">Сервис HALV ID</h2>
    <p class="service-state" data-health=${health}><span class="dot" aria-hidden="true"></span>${text}</p>
    ${!S.capabilitiesLoading && !reachable ? html`<button class="button" @click=${() => { void loadCapabilities(); void refreshStatus(); }}>Попробовать снова</button>` : nothing}
  </section>`;
}

function flowPrompt(): TemplateResult {
  const mode = S.browserMode as BrowserMode;
  const [title, text] = mode === 'reserveEnrollment'
    ? ['Настрой резервный вход в браузере', 'Подтверди аккаунт и сохрани коды восстановления.']
    : mode === 'reserveLogin'
      ? ['Подтверди резервный вход в браузере', 'Выбери ключ доступа или введи код восстановления.']
      : ['Подтверди вход в браузере', 'После Discord вернись сюда. При первом входе выбери имя в Minecraft.'];
  return html`<div class="flow-prompt" role="status">
    <span class="spinner" aria-hidden="true"></span>
    <div><p class="flow-title">${title}</p><p class="muted">${text}</p></div>
    <button class="button" @click=${() => void cancelFlow()}>${mode === 'reserveEnrollment' ? 'Отменить настройку' : 'Отменить вход'}</button>
  </div>`;
}

function submitSignIn(e: Event, v: AccountView): void {
  e.preventDefault();
  void submitAccountForm(v.registering);
}

function signInCard(v: AccountView): TemplateResult {
  const A = S.account;
  const caps = S.capabilities;
  const discordEnabled = caps?.discordEnabled === true;
  const onlyPassword = !discordEnabled && caps?.reserveEnabled !== true;
  const bind = (key: 'username' | 'password' | 'confirmation') => (e: Event) => {
    typeAccountField(key, (e.target as HTMLInputElement).value);
  };
  return html`<section class="card sign-in-card" aria-label="Вход">
    <h2 class="card-title">${v.passwordForm && A.mode === 'register' ? 'Создать аккаунт' : 'Войти в HALV ID'}</h2>
    ${v.passwordForm ? html`<div class="segmented" role="group" aria-label="Вход или регистрация">
      <button type="button" class=${A.mode === 'login' ? 'is-active' : ''} aria-pressed=${A.mode === 'login' ? 'true' : 'false'}
        ?disabled=${v.controlsBusy} @click=${() => switchAccountMode('login')}>Вход</button>
      <button type="button" class=${A.mode === 'register' ? 'is-active' : ''} aria-pressed=${A.mode === 'register' ? 'true' : 'false'}
        ?disabled=${v.controlsBusy} @click=${() => switchAccountMode('register')}>Создать аккаунт</button>
    </div>` : nothing}
    ${S.browserMode ? flowPrompt() : html`
      <div class="flow-buttons">
        <button class="button ${discordEnabled && !v.registering ? 'button-primary' : ''}"
          ?disabled=${v.controlsBusy || S.capabilitiesLoading || !discordEnabled}
          @click=${() => void beginFlow('discord')}>${v.busy ? 'Подключаемся…' : 'Продолжить с Discord'} <span aria-hidden="true">↗</span></button>
        ${caps?.reserveEnabled ? html`<button class="button ${!discordEnabled && !v.registering ? 'button-primary' : ''}"
          ?disabled=${v.controlsBusy || S.capabilitiesLoading}
          @click=${() => void beginFlow('reserveLogin')}>Войти ключом или кодом</button>` : nothing}
      </div>
      ${v.passwordForm ? html`<p class="divider"><span>Или по имени и паролю</span></p>
        <form class="form" novalidate @submit=${(e: Event) => submitSignIn(e, v)}>
          <label class="field"><span class="field-label">${v.registering ? 'Имя в Minecraft' : 'Имя аккаунта'}</span>
            <input name="username" placeholder="Например, HalvPlayer" minlength="3" maxlength="16" pattern="[A-Za-z0-9_]{3,16}" required
              autocomplete="username" .value=${live(A.username)} @input=${bind('username')} ?disabled=${v.controlsBusy}></label>
          ${v.registering ? html`<p class="hint">3–16 латинских букв, цифр или знаков подчёркивания.</p>` : nothing}
          <label class="field"><span class="field-label">Пароль</span>
            <input name="password" type="password" maxlength="256" minlength=${v.registering ? 12 : 1} required
              autocomplete=${v.registering ? 'new-password' : 'current-password'}
              .value=${live(A.password)} @input=${bind('password')} ?disabled=${v.controlsBusy}></label>
          ${v.registering ? html`<p class="hint">Не меньше 12 символов.</p>
            <label class="field"><span class="field-label">Повтори пароль</span>
              <input name="confirmation" type="password" minlength="12" maxlength="256" required autocomplete="new-password"
                .value=${live(A.confirmation)} @input=${bind('confirmation')} ?disabled=${v.controlsBusy}></label>` : nothing}
          ${A.formError ? html`<p class="form-error" role="alert">${A.formError}</p>` : nothing}
          <button type="submit" class="button ${v.registering || onlyPassword ? 'button-primary' : ''}"
            ?disabled=${v.controlsBusy || S.capabilitiesLoading || caps?.passwordRegistration !== true}>
            ${v.busy ? 'Подождём подтверждения…' : v.registering ? 'Создать аккаунт' : 'Войти по паролю'}</button>
        </form>` : nothing}`}
  </section>`;
}

function guide(): TemplateResult {
  const caps = S.capabilities;
  if (caps?.discordEnabled) {
    return html`<section class="card card-compact"><h2 class="card-title">Первый вход через Discord</h2>
      <ol class="steps"><li>Нажми «Продолжить с Discord».</li>
      <li>В браузере пройди проверку участника одного из серверов HALVENROD.</li>
      <li>Выбери игровой ник и вернись в лаунчер.</li></ol></section>`;
  }
  return html`<section class="card card-compact"><h2 class="card-title">Твой игровой профиль</h2>
    <p class="muted">Имя и скин связаны с твоим постоянным HALV ID.</p>
    ${caps?.passwordRegistration ? html`<p class="muted">Для входа и регистрации используй форму с именем и паролем.</p>` : nothing}
  </section>`;
}

function identityCard(v: AccountView): TemplateResult {
  const profile = S.snapshot!.profile!;
  // A sign-in confirmed earlier is not shown as confirmed while the service is found gone.
  const verified = S.sessionVerified && !d().accountDown;
  const face = v.saved
    ? skinCanvas(v.saved.url, 'classic', true, 'identity-face', 'Лицо скина')
    : html`<span class="initials">${profile.name.slice(0, 2).toUpperCase()}</span>`;
  return html`<section class="card identity-card" aria-label="Игровой профиль">
    <div class="identity">
      <span class="identity-avatar">${face}</span>
      <div>
        <p class="identity-name">${profile.name}</p>
        <p class="session-state" data-verified=${verified ? 'true' : 'false'}><span class="dot" aria-hidden="true"></span>
          ${verified ? 'Вход подтверждён' : 'Сессия сохранена на этом ПК'}</p>
      </div>
    </div>
    <details class="disclosure"><summary>Данные игрового профиля</summary><p class="mono">${profile.id}</p></details>
    <div class="card-actions">
      <button class="button ${!verified && !v.canApply && !v.controlsBusy ? 'button-primary' : ''}" ?disabled=${v.controlsBusy}
        @click=${() => void verifySession()}>${v.busy ? 'Проверяем…' : 'Проверить сессию'}</button>
      <button class="button" ?disabled=${v.controlsBusy} @click=${() => void signOut()}>Выйти из аккаунта</button>
    </div>
    <p class="hint">Выход завершит игровые сессии этого профиля на всех устройствах.</p>
  </section>`;
}

function nameCard(v: AccountView): TemplateResult {
  const A = S.account;
  const current = S.snapshot?.profile?.name ?? '';
  return html`<section class="card" aria-label="Имя в Minecraft">
    <h2 class="card-title">Имя в Minecraft</h2>
    <form class="form form-inline" novalidate @submit=${(e: Event) => { e.preventDefault(); void changeName(A.nameField.trim()); }}>
      <label class="field"><span class="field-label">Новый ник</span>
        <input name="name" minlength="3" maxlength="16" pattern="[A-Za-z0-9_]{3,16}" required .value=${live(A.nameField)}
          ?disabled=${v.controlsBusy || !S.nameAllowed} @input=${(e: Event) => typeAccountField('nameField', (e.target as HTMLInputElement).value)}></label>
      <button type="submit" class="button" ?disabled=${v.controlsBusy || !S.nameAllowed || A.nameField.trim() === current}>Сохранить ник</button>
    </form>
    <p class="hint">3–16 латинских букв, цифр или знаков подчёркивания. Для входа по паролю используй прежнее имя аккаунта.</p>
    ${S.nameError ? html`<p class="form-error" role="alert">${S.nameError}</p>`
      : !S.nameAllowed && !v.controlsBusy ? html`<p class="muted">Смена ника пока выключена на сервере.</p>` : nothing}
  </section>`;
}

function reserveCard(): TemplateResult | typeof nothing {
  if (!S.capabilities?.reserveEnabled) return nothing;
  return html`<section class="card" aria-label="Резервный вход"><h2 class="card-title">Резервный вход</h2>
    ${S.browserMode === 'reserveEnrollment' ? flowPrompt() : html`
      <p class="muted">Добавь ключ доступа и сохрани одноразовые коды, чтобы входить без Discord.</p>
      <button class="button" ?disabled=${S.accountBusy || S.updatePhase === 'installing' || d().running}
        @click=${() => void beginFlow('reserveEnrollment')}>Настроить резервный вход</button>`}
  </section>`;
}

function lanCard(v: AccountView): TemplateResult | typeof nothing {
  const dv = d();
  const lan = dv.lan;
  if (!lan) return nothing;
  const record = !!lan.profile && lan.expiresAt !== null && lan.expiresAt !== undefined;
  // Only a record bound to another HALV ID blocks the buttons; without a record this computer can be bound.
  const otherProfile = !!lan.profile && !dv.lanProfileMatches;
  return html`<section class="card" aria-label="Вход по домашней сети"><h2 class="card-title">Вход по домашней сети</h2>
    <p class="muted">${record ? `Привязка к ${lan.profile!.name} до ${formatShortDate(lan.expiresAt!)}.`
      : 'Привяжи этот компьютер при работающем интернете. Потом с него можно войти на домашний сервер по LAN.'}</p>
    ${!lan.prepared ? html`<p class="caution">Перед первым запуском по LAN проверь сборку через интернет.</p>` : nothing}
    <div class="card-actions">
      <button class="button" ?disabled=${v.controlsBusy || otherProfile} @click=${() => void setLanTrust(true)}>
        ${lan.profile ? 'Продлить доверие' : 'Привязать компьютер'}</button>
      ${lan.profile ? html`<button class="button" ?disabled=${v.controlsBusy || otherProfile}
        @click=${() => void setLanTrust(false)}>Отозвать доверие</button>` : nothing}
    </div>
  </section>`;
}

function skinCard(v: AccountView): TemplateResult {
  const A = S.account;
  const legacy = v.shown?.legacy === true;
  const apply = (): void => {
    if (v.canApply && v.shown) void applySkin(v.shown.image, v.effectiveArm);
  };
  return html`<section class="card" aria-label="Твой скин"><h2 class="card-title">Твой скин</h2>
    <div class="card-actions">
      <button class="button" ?disabled=${v.controlsBusy} @click=${() => void loadSkin(true)}>${S.skinLoading ? 'Загружаем…' : 'Проверить скин'}</button>
    </div>
    ${S.skinChecked ? html`<p class="hint" role="status">${S.skinChecked}</p>` : nothing}
    <p class="hint">PNG 64×64, до 64 КБ. Формат 64×32 подходит для классических рук.</p>
    <div class="skin-controls">
      <label class="button file-button ${v.controlsBusy ? 'is-disabled' : ''}">Выбрать PNG
        <input type="file" accept=".png,image/png" class="visually-hidden" ?disabled=${v.controlsBusy}
          @change=${(e: Event) => void chooseSkinFile(e.target as HTMLInputElement)}></label>
      <label class="field"><span class="field-label">Тип рук</span>
        <select name="arms" .value=${live(v.effectiveArm)} ?disabled=${v.controlsBusy || A.reading}
          @change=${(e: Event) => editAccountForm(legacy ? {} : { chosenArm: (e.target as HTMLSelectElement).value as 'classic' | 'slim' })}>
          <option value="classic" ?selected=${v.effectiveArm === 'classic'}>Классические</option>
          <option value="slim" ?disabled=${legacy} ?selected=${v.effectiveArm === 'slim'}>Тонкие</option>
        </select></label>
    </div>
    ${legacy ? html`<p class="hint">У PNG 64×32 доступны только классические руки.</p>` : nothing}
    ${A.chosen ? html`<div class="chosen-skin">${skinCanvas(A.chosen.url, v.effectiveArm, true, 'chosen-face', 'Выбранный скин')}
      <span class="mono">${A.chosen.name}</span></div>` : nothing}
    <div class="card-actions">
      <button class="button button-primary" ?disabled=${!v.canApply} @click=${apply}>Применить скин</button>
      <button class="button" ?disabled=${!v.saved || v.controlsBusy || A.reading} @click=${() => void restoreDefaultSkin()}>Вернуть стандартный</button>
    </div>
    ${A.localSkinError || S.skinError ? html`<p class="form-error" role="alert">${A.localSkinError || S.skinError}</p>` : nothing}
  </section>`;
}

function previewAside(v: AccountView): TemplateResult {
  const A = S.account;
  const status = A.chosen ? 'Выбран новый скин' : v.armChanged ? 'Изменён тип рук' : S.skinLoading ? 'Загружаем скин…'
    : v.saved ? 'Собственный скин сохранён' : S.skin ? 'Используется стандартный скин' : 'Статус скина пока недоступен';
  const placeholder = S.skinLoading ? 'Получаем данные профиля'
    : S.skin?.hasSkin && !v.saved ? 'Изображение пока недоступно' : 'Выбери PNG для предпросмотра';
  return html`<section class="card preview-card" aria-label="Предпросмотр персонажа">
    <h2 class="card-title">Предпросмотр персонажа</h2>
    <p class="muted" role="status">${status}</p>
    <div class="skin-stage">${v.shown
      ? html`${skinCanvas(v.shown.url, v.effectiveArm, false, 'skin-full', 'Скин персонажа в полный рост')}
        <p class="skin-caption">${v.effectiveArm === 'slim' ? 'Модель с тонкими руками' : 'Классическая модель'}</p>`
      : html`<div class="skin-placeholder">${icon('user', 40)}<p>${placeholder}</p></div>`}</div>
  </section>`;
}

export function accountTab(): TemplateResult {
  const v = view();
  const profile = S.snapshot?.profile;
  const error = S.errorText || S.snapshot?.accountError || '';
  return html`<section class="account-tab" role="region" aria-label="Аккаунт HALVENROD">
    <header class="tab-header"><div>
      <h1 class="tab-title" tabindex="-1" data-tab-heading>Аккаунт</h1>
      <p class="subtitle">${profile ? 'Игровой профиль HALV ID' : 'Вход в Minecraft через HALV ID'}</p>
    </div></header>
    ${error || S.noticeText || d().running ? html`<div class="account-messages">
      ${error ? html`<div class="banner banner-error" role="alert"><p>${error}</p></div>` : nothing}
      ${S.noticeText ? html`<div class="banner banner-notice" role="status"><p>${S.noticeText}</p></div>` : nothing}
      ${d().running ? html`<div class="banner banner-caution"><p>Заверши Minecraft перед сменой аккаунта.</p></div>` : nothing}
    </div>` : nothing}
    ${profile ? html`<div class="account-grid">
        <div class="account-main">${identityCard(v)}${nameCard(v)}${reserveCard()}${lanCard(v)}${skinCard(v)}</div>
        <aside class="account-aside">${serviceState()}${previewAside(v)}</aside>
      </div>`
      : html`<div class="account-grid">
        <div class="account-main">${signInCard(v)}</div>
        <aside class="account-aside">${serviceState()}${guide()}</aside>
      </div>`}
  </section>`;
}
