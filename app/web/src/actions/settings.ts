// The settings tab's memory form and the memory dialog that continues a launch.
import { invoke } from '../bridge';
import { errorMessage } from '../format';
import type { PageState } from '../state';
import { S, set, update } from '../store';
import type { MemoryStatus, Snapshot } from '../types';
import { editSnapshot } from './context';
import { launchPack } from './launch';
import { showTab } from './navigation';

type MemoryDraft = PageState['memoryDraft'];

export function draftOf(snap: Snapshot | null): MemoryDraft {
  return {
    ramMb: snap?.ramMb ?? 10240,
    automaticMemory: snap?.automaticMemory ?? true,
    ignoreMemoryChecks: snap?.ignoreMemoryChecks ?? false,
  };
}

export function editMemoryDraft(change: Partial<MemoryDraft>): void {
  update((s) => Object.assign(s.memoryDraft, change));
}

export async function openSettings(): Promise<void> {
  set({ memoryDraft: draftOf(S.snapshot as Snapshot | null) });
  showTab('settings');
  try {
    set({ memoryStatus: await invoke<MemoryStatus>('memory_status') });
  } catch (e) {
    if (S.tab === 'settings') set({ errorText: errorMessage(e) });
  }
}

export async function saveSettings(): Promise<void> {
  set({ errorText: '' });
  const draft = { ...S.memoryDraft };
  try {
    await invoke('save_preferences', draft);
    editSnapshot((snap) => Object.assign(snap, draft));
    update((s) => {
      if (s.memoryFailure) {
        s.launchIssue = null;
        s.memoryFailure = false;
        s.retryKind = null;
      }
      s.dialog = null;
      s.noticeText = 'Настройки сохранены';
    });
  } catch (e) {
    set({ errorText: errorMessage(e) });
  }
}

/** The memory dialog's choice: switch to automatic memory, then start what was asked. */
export async function autoMemoryAndLaunch(): Promise<void> {
  const snap = S.snapshot;
  if (!snap || S.busy) return;
  set({ busy: 'savingMemory' });
  try {
    await invoke('save_preferences', { ramMb: snap.ramMb, automaticMemory: true, ignoreMemoryChecks: snap.ignoreMemoryChecks ?? false });
    editSnapshot((s) => {
      s.automaticMemory = true;
    });
    editMemoryDraft({ automaticMemory: true });
    set({ dialog: null });
  } catch (e) {
    set({ errorText: errorMessage(e), busy: null });
    return;
  }
  set({ busy: null });
  await launchPack({ local: S.pendingLocalLaunch, withoutShaders: S.pendingWithoutShaders });
}

/** The memory dialog's other choice: start with the saved limit all the same. */
export function keepLimitAndLaunch(): void {
  set({ dialog: null });
  void launchPack({ skipMemoryWarning: true, local: S.pendingLocalLaunch, withoutShaders: S.pendingWithoutShaders });
}
