// Tabs, the dialog host, the play tab's status menu, folders and the about dialog's filters.
import { invoke } from '../bridge';
import { errorMessage } from '../format';
import type { Tab } from '../state';
import { S, afterRender, keep, set, update } from '../store';
import { d, shell } from './context';
import { refreshStatus, STATUS_INTERVAL_MS } from './startup';

const TAB_ORDER: Tab[] = ['play', 'updates', 'settings', 'support', 'account'];

export function showTab(name: Tab): void {
  if (name === S.tab && !S.dialog) return;
  const direction = Math.sign(TAB_ORDER.indexOf(name) - TAB_ORDER.indexOf(S.tab));
  update((s) => {
    s.slideDirection = direction;
    s.tab = name;
    s.statusMenuOpen = false;
    s.dialog = null;
    s.errorText = '';
    s.noticeText = '';
    s.retryKind = null;
    s.tabRender++;
  });
  // The status is polled only while Play is shown: coming back must not show old dots.
  const checkedAt = S.serviceStatus?.checkedAt ?? 0;
  if (shell && name === 'play' && !d().running && !S.busy && Date.now() - checkedAt >= STATUS_INTERVAL_MS) void refreshStatus();
  afterRender(() => {
    if (S.tab !== name) return;
    const content = document.querySelector<HTMLElement>('[data-workspace]');
    if (content) content.scrollTop = 0;
    document.querySelector<HTMLElement>('[data-tab-heading]')?.focus({ preventScroll: true });
    document.querySelector<HTMLElement>('[data-tab-content]')?.animate(
      [{ transform: `translateX(${10 * direction}px)`, opacity: 0.48 }, { transform: 'none', opacity: 1 }],
      { duration: S.reducedMotion ? 0 : 200, easing: 'cubic-bezier(0.33, 1, 0.68, 1)' },
    );
  });
}

export function openAbout(section?: string): void {
  set({ aboutSection: section ?? null, dialog: 'about' });
}

export function closeDialog(): void {
  set({ dialog: null });
}

export async function openFolder(logs: boolean): Promise<void> {
  const id = d().currentPackId;
  if (!id) return;
  try {
    await invoke('open_client_folder', { serverId: id, logs });
  } catch (e) {
    set({ errorText: errorMessage(e) });
  }
}

export function toggleStatusMenu(): void {
  set({ statusMenuOpen: !S.statusMenuOpen });
}

export function closeStatusMenu(returnFocus = false): void {
  if (!S.statusMenuOpen) return;
  set({ statusMenuOpen: false });
  if (returnFocus) afterRender(() => document.querySelector<HTMLElement>('[data-status-toggle]')?.focus());
}

export function dismissErrorText(): void {
  set({ errorText: '' });
}

/** The about dialog's mod filter. No render: the mod list applies it by itself (views/about.ts). */
export function setModFilter(filter: { query?: string; category?: string }): void {
  keep((s) => {
    if (filter.query !== undefined) s.modQuery = filter.query;
    if (filter.category !== undefined) s.modCategory = filter.category;
  });
}

export function setReducedMotion(reduced: boolean): void {
  set({ reducedMotion: reduced });
}
