// Mounting the page: the start-up sequence, the shell's events, the service status timer,
// the catalog and the sign-in capabilities.
import { invoke, listen } from '../bridge';
import { takeEarly } from '../early';
import { errorMessage, type Progress } from '../format';
import { S, set, update } from '../store';
import type { Capabilities, CatalogAnswer, GameExited, ServiceStatus, Snapshot } from '../types';
import { unmountAccount } from './account';
import { d, life, shell } from './context';
import { onGameExited } from './launch';
import { draftOf } from './settings';
import { checkLauncherUpdate, startUpdateTimer } from './updates';

export const STATUS_INTERVAL_MS = 120000;

export function mount(): void {
  life.mounted = true;
  if (shell) {
    void refreshStatus();
    life.intervals.push(setInterval(() => {
      set({ clock: Date.now() });
      if (S.tab === 'play' && !d().running && !S.busy) void refreshStatus();
    }, STATUS_INTERVAL_MS));
  }
  void startUp();
}

async function startUp(): Promise<void> {
  try {
    const snap = await (takeEarly<Snapshot>('bootstrap') ?? invoke<Snapshot>('bootstrap'));
    set({ snapshot: snap, memoryDraft: draftOf(snap) });
    if (snap.updateRecovery) set({ noticeText: snap.updateRecovery, updatesPaused: true });
    if (shell) await invoke('acknowledge_launcher_update');
    set({ startupReady: true });
  } catch (e) {
    const text = errorMessage(e);
    set({ errorText: text, startupError: text });
  }
  await loadCatalog(true);
  void loadCapabilities();
  if (shell) subscribe();
  if (S.startupReady && S.snapshot?.launcherUpdateSupported) await checkLauncherUpdate();
  set({ initialCheckPending: false });
  startUpdateTimer();
}

function subscribe(): void {
  const on = <T>(event: string, handler: (payload: T) => void): void => {
    listen(event, (payload) => {
      if (life.mounted) handler(payload as T);
    }).then((off) => {
      if (life.mounted) life.unsubscribers.push(off);
      else off();
    }, () => {});
  };
  on<Progress>('launcher-update-progress', (p) => set({ updateProgress: p }));
  on<{ ramMb: number }>('client-memory', (p) => update((s) => {
    if (s.memoryStatus) s.memoryStatus.selectedMb = p.ramMb;
  }));
  on<Progress>('installation-progress', (p) => set({ progress: p }));
  on<GameExited>('game-exited', onGameExited);
  on<{ message: string }>('link-open-failed', (p) => set({ errorText: p.message }));
}

export function unmount(): void {
  life.mounted = false;
  unmountAccount();
  for (const timer of life.intervals.splice(0)) clearInterval(timer);
  for (const off of life.unsubscribers.splice(0)) off();
}

export async function refreshStatus(): Promise<void> {
  if (S.statusChecking) return;
  set({ statusChecking: true });
  try {
    const status = await (takeEarly<ServiceStatus | null>('service_status') ?? invoke<ServiceStatus | null>('service_status'));
    if (status) set({ serviceStatus: status });
  } catch {
    // the previous status stays
  }
  set({ clock: Date.now(), statusChecking: false });
}

/** Loads the catalog; `startup` marks start-up's own load (see the pack watcher in launch.ts). */
export async function loadCatalog(startup = false): Promise<void> {
  set({ catalogLoading: true, errorText: '', catalogVerified: false });
  try {
    const catalog = await invoke<CatalogAnswer>('load_catalog');
    update((s) => {
      s.servers = Array.isArray(catalog.servers) ? catalog.servers : [];
      if (!s.servers.some((x) => x.id === s.selectedServerId)) s.selectedServerId = s.servers[0]?.id ?? '';
      s.catalogOffline = catalog.offline ?? false;
      s.catalogVerified = !s.catalogOffline;
      if (s.catalogVerified) s.catalogCheckedAt = Date.now();
      if (startup) s.startupCatalogLoaded = true;
    });
  } catch (e) {
    set({ errorText: errorMessage(e) });
  }
  set({ catalogLoading: false });
}

export async function loadCapabilities(): Promise<void> {
  set({ capabilitiesLoading: true });
  try {
    set({ capabilities: await invoke<Capabilities>('auth_capabilities') });
  } catch {
    set({ capabilities: null });
  }
  set({ capabilitiesLoading: false });
}
