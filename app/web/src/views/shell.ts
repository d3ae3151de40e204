// The page layout: sidebar, workspace with the tab, and the one modal dialog.
import { html, nothing, type TemplateResult } from 'lit-html';
import { ref } from 'lit-html/directives/ref.js';
import { closeDialog, closeStatusMenu, d, openAbout, openAccount, openSettings, setReducedMotion, showTab } from '../actions';
import { parseSkinPreview } from '../skin';
import type { Tab } from '../state';
import { S } from '../store';
import { aboutDialog } from './about';
import { accountTab } from './account';
import { icon, logo, wordMark } from './icons';
import { messageBanners, skinCanvas, updateBanner } from './common';
import { playTab } from './play';
import { memoryDialog, reportDialog, settingsTab, supportTab } from './settings';
import { updatesTab } from './updates';

export const TAB_TITLES: Record<Tab, string> = {
  play: 'Фирменная сборка HALV',
  updates: 'Обновления',
  settings: 'Настройки',
  support: 'Поддержка',
  account: 'Аккаунт',
};

function menuButton(tab: Tab, label: string, iconName: string, onClick: () => void): TemplateResult {
  const active = S.tab === tab;
  return html`<li><button class="nav-button ${active ? 'is-active' : ''}" aria-current=${active ? 'page' : nothing}
    @click=${onClick}>${icon(iconName)}<span class="nav-label">${label}</span></button></li>`;
}

function avatar(): TemplateResult {
  const profile = S.snapshot?.profile;
  const saved = profile && S.skin?.hasSkin ? parseSkinPreview(S.skin.previewDataUrl) : null;
  return html`<span class="avatar">${saved ? skinCanvas(saved.url, 'classic', true, 'avatar-face', 'Лицо скина') : icon('user')}</span>`;
}

function sidebar(): TemplateResult {
  const profile = S.snapshot?.profile;
  return html`<aside class="sidebar">
    <a class="brand" href="#play" aria-label="HALVENROD — главная"
      @click=${(e: Event) => { e.preventDefault(); showTab('play'); }}>${logo()}<span class="brand-word">${wordMark()}</span></a>
    <nav class="main-menu" aria-label="Основное меню">
      <ul>
        ${menuButton('play', 'Игра', 'play', () => showTab('play'))}
        ${menuButton('updates', 'Обновления', 'download', () => showTab('updates'))}
        ${menuButton('settings', 'Настройки', 'settings', () => void openSettings())}
        ${menuButton('support', 'Поддержка', 'help', () => showTab('support'))}
      </ul>
    </nav>
    <button class="profile-button ${S.tab === 'account' ? 'is-active' : ''}" aria-current=${S.tab === 'account' ? 'page' : nothing}
      title=${profile?.name ?? 'Гость'} ?disabled=${S.updatePhase === 'installing'} @click=${() => void openAccount()}>
      ${avatar()}
      <span class="profile-text"><span class="profile-name" ?data-long=${(profile?.name.length ?? 0) > 10}>${profile?.name ?? 'Гость'}</span>
      <span class="profile-caption">Аккаунт HALV ID</span></span>
    </button>
  </aside>`;
}

function tabHeader(): TemplateResult | typeof nothing {
  if (S.tab === 'account') return nothing;
  return html`<header class="tab-header">
    <div>
      ${S.tab === 'play' ? html`<p class="kicker">HALVENROD · сезон метро</p>` : nothing}
      <h1 class="tab-title" tabindex="-1" data-tab-heading>${TAB_TITLES[S.tab]}</h1>
      ${S.tab === 'play' ? html`<p class="subtitle">Индустрия, экспедиции и поезда над ночной долиной — одна сборка для всего сообщества.</p>` : nothing}
    </div>
    ${S.tab === 'play' ? html`<button class="text-button" @click=${() => openAbout()}>
      ${icon('crystal', 18)} О сборке</button>` : nothing}
  </header>`;
}

function tabContent(): TemplateResult {
  switch (S.tab) {
    case 'play': return playTab();
    case 'updates': return updatesTab();
    case 'settings': return settingsTab();
    case 'support': return supportTab();
    case 'account': return accountTab();
  }
}

function dialogHost(): TemplateResult {
  const kind = S.dialog;
  const content = kind === 'about' ? aboutDialog()
    : kind === 'memory' && S.memoryStatus ? memoryDialog()
    : kind === 'report' ? reportDialog() : nothing;
  return html`<dialog class=${kind === 'about' ? 'about-dialog' : 'launcher-dialog'}
    @close=${() => { if (S.dialog) closeDialog(); }} @keydown=${onDialogKeyDown}
    ${ref((el) => syncDialog(el as HTMLDialogElement | undefined, kind))}>${content}</dialog>`;
}

let openKind: string | null = null;

/**
 * Escape closes the dialog from any of its controls. A search field would otherwise take it:
 * WebKit's clears the field, even an empty one, and the dialog stays open. A field that holds
 * text is cleared by the first Escape, as browsers do, through its own input handler.
 */
function onDialogKeyDown(e: KeyboardEvent): void {
  if (e.key !== 'Escape' || e.defaultPrevented || e.isComposing) return;
  e.preventDefault();
  const field = e.target;
  if (field instanceof HTMLInputElement && field.type === 'search' && field.value !== '') {
    field.value = '';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return;
  }
  closeDialog();
}

function syncDialog(el: HTMLDialogElement | undefined, kind: string | null): void {
  if (!el) return;
  queueMicrotask(() => {
    if (kind && !el.open) {
      el.showModal();
      openKind = kind;
      if (kind === 'about') el.querySelector<HTMLElement>('[data-dialog-title]')?.focus();
    } else if (!kind && el.open) {
      openKind = null;
      el.close();
    } else if (kind && kind !== openKind) {
      openKind = kind;
    }
  });
}

/**
 * Follows the reduced-motion setting and closes the play tab's status menu on Escape (focus
 * back on its toggle) or on a press outside it. Answers the operation that stops listening.
 */
export function listenToDocument(): () => void {
  const motion = window.matchMedia('(prefers-reduced-motion: reduce)');
  const onMotion = (e: MediaQueryListEvent): void => setReducedMotion(e.matches);
  const onKeyDown = (e: KeyboardEvent): void => {
    if (e.key === 'Escape') closeStatusMenu(true);
  };
  const onPointerDown = (e: PointerEvent): void => {
    const menu = document.querySelector('[data-status-menu]');
    if (menu && e.target instanceof Node && menu.contains(e.target)) return;
    closeStatusMenu();
  };
  setReducedMotion(motion.matches);
  motion.addEventListener('change', onMotion);
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('pointerdown', onPointerDown);
  return () => {
    motion.removeEventListener('change', onMotion);
    document.removeEventListener('keydown', onKeyDown);
    document.removeEventListener('pointerdown', onPointerDown);
  };
}

export function app(): TemplateResult {
  const dv = d();
  return html`<div class="layout" data-tab=${S.tab} data-running=${dv.running ? 'true' : 'false'}>
    ${sidebar()}
    <main class="workspace" data-workspace>
      ${S.tab !== 'play' ? updateBanner() : nothing}
      ${tabHeader()}
      <div class="tab-content" data-tab-content>${tabContent()}</div>
      ${(S.tab === 'updates' || S.tab === 'settings' || S.tab === 'support') && (S.errorText || S.noticeText)
        ? html`<div class="tab-messages">${messageBanners()}</div>` : nothing}
    </main>
    ${dialogHost()}
  </div>`;
}
