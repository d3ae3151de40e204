// The play tab's operations: every install, repair and game start, the issue card's actions,
// the install plan, game exits, and the launch issue and last world that follow the pack.
import { invoke } from '../bridge';
import { errorMessage, gigabytes, releaseLabel } from '../format';
import { S, set, update, watch } from '../store';
import type { GameExited, InstallPlan, LaunchIssue, LocalTarget, LocalWorld, MemoryStatus, RepairSummary } from '../types';
import { openAccount } from './account';
import { addOnce, d, editSnapshot } from './context';
import { openFolder, showTab } from './navigation';
import { openReport } from './support';

const MEMORY_LOW = 'Сейчас мало свободной памяти для игры. Закрой тяжёлые программы и нажми «Повторить запуск».';

export interface LaunchRequest {
  /** Install or repair only, without starting the game. */
  prepare?: boolean;
  /** The player already chose to keep a memory limit the launcher warned about. */
  skipMemoryWarning?: boolean;
  /** An offline or LAN start of an installed pack; none for the online server. */
  local?: LocalTarget | null;
  withoutShaders?: boolean;
}

function launchCommand(packId: string, starting: boolean, local: LocalTarget | null, withoutShaders: boolean): [string, object] {
  const shaders = withoutShaders ? { withoutShaders: true } : {};
  if (local?.mode === 'lan') return ['launch_lan_game', shaders];
  if (local?.mode === 'offline') {
    return ['launch_offline_game', { serverId: packId, ...(local.worldKey ? { worldKey: local.worldKey } : {}), ...shaders }];
  }
  if (starting) return ['launch_game', { serverId: packId, ...shaders }];
  return ['prepare_server', { serverId: packId }];
}

/** The one way the page installs, repairs or starts a pack. */
export async function launchPack(request: LaunchRequest = {}): Promise<void> {
  const { prepare = false, skipMemoryWarning = false, local = null, withoutShaders = false } = request;
  const dv = d();
  const packId = local?.id ?? dv.selectedServer?.id;
  if (!packId) return;
  if (local ? (local.mode === 'lan' ? dv.lanDisabled : dv.offlineDisabled) : dv.onlineDisabled) return;
  const launchable = dv.launchable;
  if (!local && !prepare && launchable && !S.snapshot?.profile) {
    void openAccount();
    return;
  }
  const starting = local !== null || (!prepare && launchable);
  set({
    busy: starting ? 'launching' : 'preparing',
    launchIssue: null,
    memoryFailure: false,
    errorText: '',
    noticeText: '',
    retryKind: null,
    progress: { phase: 'verify', message: local ? 'Проверяем установленную сборку' : 'Получаем актуальную сборку', completed: 0, total: 0 },
    lastLaunch: { packId, prepare, local, withoutShaders },
  });
  let beforeCommand = true;
  try {
    if (starting) {
      const memory = await invoke<MemoryStatus>('memory_status');
      set({ memoryStatus: memory });
      const ignore = S.snapshot?.ignoreMemoryChecks === true;
      if (!memory.canLaunch && !ignore) throw new Error(MEMORY_LOW);
      if (memory.warning && !skipMemoryWarning && !ignore) {
        set({ pendingLocalLaunch: local, pendingWithoutShaders: withoutShaders, dialog: 'memory', progress: null });
        return;
      }
      set({ noticeText: `Память для игры: ${gigabytes(memory.selectedMb)}${memory.automatic ? ' · подобрана автоматически' : ''}.` });
    }
    const exitsBefore = S.exitCounter;
    beforeCommand = false;
    const [command, args] = launchCommand(packId, starting, local, withoutShaders);
    const summary = await invoke<RepairSummary>(command, args);
    editSnapshot((snap) => {
      snap.installedReleases = { ...(snap.installedReleases ?? {}), [packId]: releaseLabel(summary.releaseId) };
    });
    // The game already exited while the command was answering.
    if (starting && S.exitCounter !== exitsBefore) return;
    editSnapshot((snap) => {
      if (starting) snap.running = true;
      else snap.preparedProfiles = addOnce(snap.preparedProfiles, packId);
      if (snap.localClient === true && !local) snap.offlineProfiles = addOnce(snap.offlineProfiles, packId);
      if (!local && snap.lan && snap.lan.serverId === packId) snap.lan.prepared = true;
    });
    const memoryPart = starting && S.memoryStatus ? `Память для игры: ${gigabytes(S.memoryStatus.selectedMb)}. ` : '';
    set({
      progress: { phase: 'ready', message: starting ? 'Minecraft запущен' : 'Сборка проверена', completed: 1, total: 1 },
      noticeText: `${memoryPart}Проверено файлов: ${summary.checked}. Восстановлено: ${summary.repaired}. Убрано из сборки: ${summary.quarantined}.`,
    });
  } catch (e) {
    let issue: LaunchIssue | null = null;
    if (beforeCommand) {
      issue = { code: 'memory_unavailable', stage: 'memory', action: 'settings' };
    } else {
      try {
        issue = (await invoke<LaunchIssue | null>('launch_issue', { serverId: packId })) ?? null;
      } catch {
        issue = null;
      }
    }
    update((s) => {
      s.errorText = errorMessage(e);
      s.memoryFailure = beforeCommand;
      s.launchIssue = issue;
      if (local?.mode === 'offline' && local.worldKey) s.worldRefresh++;
      s.retryKind = local ? null : prepare || !launchable;
      s.progress = null;
    });
  } finally {
    set({ busy: null });
  }
}

/** Repeats the last failed attempt of the play button or the support tab. */
export function retryLaunch(): void {
  void launchPack({ prepare: S.retryKind === true });
}

export function runIssueAction(action: string): void {
  const dv = d();
  const earlier = S.lastLaunch && S.lastLaunch.packId === dv.currentPackId ? S.lastLaunch : null;
  const target: LocalTarget | null = earlier
    ? earlier.local
    : dv.offlineMode && dv.offlineProfileId ? { mode: 'offline', id: dv.offlineProfileId } : null;
  switch (action) {
    case 'sign_in': void openAccount(); break;
    case 'free_space': void openFolder(false); break;
    case 'repair': void launchPack({ prepare: true }); break;
    case 'settings': showTab('settings'); break;
    case 'offline':
      if (dv.offlineProfileId) void launchPack({ local: { mode: 'offline', id: dv.offlineProfileId } });
      break;
    case 'without_shaders': void launchPack({ local: target, withoutShaders: true }); break;
    case 'retry':
      void launchPack({ prepare: earlier?.prepare ?? false, local: target, withoutShaders: earlier?.withoutShaders ?? false });
      break;
    case 'report': void openReport(); break;
  }
}

export function dismissError(): void {
  set({ launchIssue: null, errorText: '', retryKind: null });
}

export function onGameExited(p: GameExited): void {
  const current = !p.serverId || p.serverId === d().currentPackId;
  update((s) => {
    s.exitCounter++;
    if (s.snapshot) s.snapshot.running = false;
    s.progress = null;
    if (!current) return;
    s.launchIssue = p.issue ?? null;
    s.memoryFailure = false;
    if (p.failed) {
      s.noticeText = '';
      const code = p.exitCode === null || p.exitCode === undefined ? '' : ` (код ${p.exitCode})`;
      s.errorText = `Minecraft завершился с ошибкой${code}. Подробности доступны в разделе «Поддержка».`;
    } else {
      s.errorText = '';
      s.noticeText = 'Игра закрыта. До новых встреч!';
    }
  });
}

export function selectServer(id: string): void {
  set({ selectedServerId: id });
}

export function togglePlan(): void {
  set({ planExpanded: !S.planExpanded });
}

export async function requestInstallPlan(): Promise<void> {
  const dv = d();
  const server = dv.selectedServer;
  if (!server || dv.onlineDisabled) return;
  set({ planLoading: true, planError: '', installPlan: null, planExpanded: false });
  try {
    const plan = await invoke<InstallPlan>('pack_install_plan', { serverId: server.id });
    const current = d().selectedServer;
    if (current?.id === server.id) {
      if (plan.releaseId === current.releaseId) set({ installPlan: plan });
      else set({ planError: 'Появилась новая версия сборки. Обнови каталог и проверь объём ещё раз.' });
    }
  } catch (e) {
    if (S.selectedServerId === server.id) set({ planError: errorMessage(e) });
  }
  set({ planLoading: false });
}

export function watchLaunch(): void {
  // A new pack: forget the old issue and read the one recorded for it. The sentences of the
  // last pack go too, so that none stands beside another pack's state; only the move that
  // start-up's catalog answer makes (from an offline profile to its first server) keeps what
  // start-up said. The flag moves in the same change as the pack, so the two are seen together.
  watch(() => [d().currentPackId, S.startupCatalogLoaded] as const, ([id, startupCatalog], previous) => {
    if (previous && previous[0] === id) return;
    set({ launchIssue: null, memoryFailure: false });
    const startupMove = startupCatalog && previous !== undefined && !previous[1];
    if (previous?.[0] !== undefined && !startupMove) set({ errorText: '', noticeText: '', retryKind: null });
    if (!id) return;
    invoke<LaunchIssue | null>('launch_issue', { serverId: id }).then((issue) => {
      // A sign-in confirmed since the issue was recorded has resolved it.
      const resolved = issue?.stage === 'account' && S.sessionVerified;
      if (d().currentPackId === id && !S.busy) set({ launchIssue: resolved ? null : issue ?? null });
    }, () => {});
  });

  // The last local world of the offline profile.
  watch(() => [d().offlineProfileId, S.worldRefresh], () => {
    const id = d().offlineProfileId;
    if (!id) {
      set({ lastWorld: null });
      return;
    }
    if (d().running) return;
    const answer = (world: LocalWorld | null): void => {
      if (d().offlineProfileId === id) set({ lastWorld: world ? { profileId: id, world } : null });
    };
    invoke<LocalWorld | null>('last_local_world', { serverId: id }).then(answer, () => answer(null));
  });

  // The install plan belongs to one server release.
  watch(() => [S.selectedServerId, d().selectedServer?.releaseId], () => {
    set({ installPlan: null, planExpanded: false, planError: '' });
  });
  watch(() => {
    const dv = d();
    return !dv.selectedServer || (dv.installedRelease !== undefined && dv.installedRelease === dv.catalogRelease);
  }, (dropped) => {
    if (dropped) set({ installPlan: null, planExpanded: false });
  });
}
