// The launcher's own updates: checks on request and every ten minutes, and the install that
// starts by itself once nothing else runs.
import { invoke } from '../bridge';
import { errorMessage } from '../format';
import { S, set, watch } from '../store';
import type { LauncherUpdate } from '../types';
import { d, life, shell } from './context';

const UPDATE_INTERVAL_MS = 600000;

export async function checkLauncherUpdate(): Promise<void> {
  if (S.updatePhase !== null || S.snapshot?.launcherUpdateSupported !== true) return;
  set({ updatePhase: 'checking', updateError: '', updateProgress: null, autoInstalledVersion: '' });
  try {
    set({ launcherUpdate: await invoke<LauncherUpdate>('check_launcher_update') });
  } catch (e) {
    set({ updateError: errorMessage(e) });
  }
  set({ lastUpdateCheckAt: Date.now(), updatePhase: null });
}

export async function installLauncherUpdate(): Promise<void> {
  if (S.updatePhase !== null || !d().idle || !S.startupReady) return;
  set({ updatePhase: 'installing', updateError: '', dialog: null });
  try {
    await invoke('install_launcher_update');
    // On success the launcher replaces itself and this page goes away.
  } catch (e) {
    set({ updateError: errorMessage(e), updatePhase: null, updateProgress: null });
  }
}

export function startUpdateTimer(): void {
  if (!life.mounted || S.snapshot?.launcherUpdateSupported !== true) return;
  life.intervals.push(setInterval(() => {
    if (life.mounted && d().idle) void checkLauncherUpdate();
  }, UPDATE_INTERVAL_MS));
}

export function watchUpdates(): void {
  // An available launcher release installs by itself as soon as nothing else runs.
  watch(() => {
    const dv = d();
    const version = S.launcherUpdate?.version ?? '';
    const ready = shell && S.startupReady && dv.updateAvailable && !S.updateError && S.updatePhase === null && dv.idle &&
      !S.catalogLoading && !S.initialCheckPending && !S.updatesPaused && S.autoInstalledVersion !== version;
    return ready ? version : null;
  }, (version) => {
    if (version === null) return;
    set({ autoInstalledVersion: version });
    void installLauncherUpdate();
  });
}
