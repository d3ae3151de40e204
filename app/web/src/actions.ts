// Page operations: start-up, events, the launch flow, account, updates, settings and support.
import { inShell, invoke, listen } from './bridge';
import { derive, type Derived } from './derive';
import { errorMessage, gigabytes, releaseLabel, type Progress } from './format';
import { checkPngHeader, MAX_SKIN_BYTES } from './skin';
import { S, afterRender, changed, watch } from './store';
import type { BrowserMode, Tab } from './state';
import type {
  CatalogAnswer, GameExited, InstallPlan, LaunchIssue, LauncherUpdate, LocalTarget, LocalWorld, MemoryStatus,
  Profile, RepairSummary, ServiceStatus, SkinView, Snapshot, LanStatus, Capabilities,
} from './types';

export const shell = inShell();
export const d = (): Derived => derive(S, Date.now(), shell);

const TAB_ORDER: Tab[] = ['play', 'updates', 'settings', 'support', 'account'];
const STATUS_INTERVAL_MS = 120000;
const UPDATE_INTERVAL_MS = 600000;
const POLL_DELAY_MS = 2000;
const MEMORY_LOW = 'Сейчас мало свободной памяти для игры. Закрой тяжёлые программы и нажми «Повторить запуск».';

let mounted = false;
let statusTimer: ReturnType<typeof setInterval> | undefined;
let updateTimer: ReturnType<typeof setInterval> | undefined;
let pollTimer: ReturnType<typeof setTimeout> | undefined;
let unsubscribers: Array<() => void> = [];
let motionQuery: MediaQueryList | undefined;
let skinLoad: Promise<void> | null = null;

function snapshot(): Snapshot {
  S.snapshot ??= {};
  return S.snapshot;
}

function addOnce(list: string[] | undefined, id: string): string[] {
  const out = list ?? [];
  if (!out.includes(id)) out.push(id);
  return out;
}

// ---------------------------------------------------------------- start-up

const onMotion = (e: MediaQueryListEvent): void => {
  S.reducedMotion = e.matches;
  changed();
};

function onKeyDown(e: KeyboardEvent): void {
  if (e.key === 'Escape' && S.statusMenuOpen) {
    S.statusMenuOpen = false;
    afterRender(() => document.querySelector<HTMLElement>('[data-status-toggle]')?.focus());
  }
}

function onPointerDown(e: PointerEvent): void {
  if (!S.statusMenuOpen) return;
  const menu = document.querySelector('[data-status-menu]');
  if (menu && e.target instanceof Node && menu.contains(e.target)) return;
  S.statusMenuOpen = false;
  changed();
}

export function mount(): void {
  mounted = true;
  if (shell) {
    void refreshStatus();
    statusTimer = setInterval(() => {
      S.clock = Date.now();
      changed();
      if (S.tab === 'play' && !d().running && !S.busy) void refreshStatus();
    }, STATUS_INTERVAL_MS);
  }
  motionQuery = window.matchMedia('(prefers-reduced-motion: reduce)');
  S.reducedMotion = motionQuery.matches;
  motionQuery.addEventListener('change', onMotion);
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('pointerdown', onPointerDown);
  changed();
  void startUp();
}

async function startUp(): Promise<void> {
  try {
    const snap = await invoke<Snapshot>('bootstrap');
    S.snapshot = snap;
    S.memoryDraft = {
      ramMb: snap.ramMb ?? 10240,
      automaticMemory: snap.automaticMemory ?? true,
      ignoreMemoryChecks: snap.ignoreMemoryChecks ?? false,
    };
    if (snap.updateRecovery) {
      S.noticeText = snap.updateRecovery;
      S.updatesPaused = true;
    }
    changed();
    if (shell) await invoke('acknowledge_launcher_update');
    S.startupReady = true;
  } catch (e) {
    S.errorText = errorMessage(e);
  }
  changed();
  await loadCatalog();
  void loadCapabilities();
  if (shell) subscribe();
  if (S.startupReady && S.snapshot?.launcherUpdateSupported) await checkLauncherUpdate();
  S.initialCheckPending = false;
  changed();
  if (mounted && S.snapshot?.launcherUpdateSupported === true) {
    updateTimer = setInterval(() => {
      if (mounted && !d().running && !S.busy && !S.accountBusy && S.browserMode === null && !S.installingUpdate) {
        void checkLauncherUpdate();
      }
    }, UPDATE_INTERVAL_MS);
  }
}

function subscribe(): void {
  const on = (event: string, handler: (payload: unknown) => void): void => {
    listen(event, (payload) => {
      if (!mounted) return;
      handler(payload);
      changed();
    }).then((off) => {
      if (mounted) unsubscribers.push(off);
      else off();
    }, () => {});
  };
  on('launcher-update-progress', (p) => {
    S.updateProgress = p as Progress;
  });
  on('client-memory', (p) => {
    if (S.memoryStatus) S.memoryStatus.selectedMb = (p as { ramMb: number }).ramMb;
  });
  on('installation-progress', (p) => {
    S.progress = p as Progress;
  });
  on('game-exited', (p) => onGameExited(p as GameExited));
}

export function unmount(): void {
  mounted = false;
  S.flowGeneration++;
  clearTimeout(pollTimer);
  if (S.browserMode) {
    const cmd = S.browserMode === 'discord' ? 'cancel_discord_login' : 'cancel_reserve_flow';
    invoke(cmd).catch(() => {});
  }
  clearInterval(statusTimer);
  clearInterval(updateTimer);
  for (const off of unsubscribers.splice(0)) off();
  motionQuery?.removeEventListener('change', onMotion);
  document.removeEventListener('keydown', onKeyDown);
  document.removeEventListener('pointerdown', onPointerDown);
}

export function onGameExited(p: GameExited): void {
  S.exitCounter++;
  if (S.snapshot) S.snapshot.running = false;
  S.progress = null;
  if (!p.serverId || p.serverId === d().currentPackId) {
    S.launchIssue = p.issue ?? null;
    S.memoryFailure = false;
    if (p.failed) {
      S.noticeText = '';
      const code = p.exitCode === null || p.exitCode === undefined ? '' : ` (код ${p.exitCode})`;
      S.errorText = `Minecraft завершился с ошибкой${code}. Подробности доступны в разделе «Поддержка».`;
    } else {
      S.errorText = '';
      S.noticeText = 'Игра закрыта. До новых встреч!';
    }
  }
  changed();
}

export async function refreshStatus(): Promise<void> {
  if (S.statusChecking) return;
  S.statusChecking = true;
  changed();
  try {
    const status = await invoke<ServiceStatus | null>('service_status');
    if (status) S.serviceStatus = status;
  } catch {
    // the previous status stays
  }
  S.clock = Date.now();
  S.statusChecking = false;
  changed();
}

export async function loadCatalog(): Promise<void> {
  S.catalogLoading = true;
  S.errorText = '';
  S.catalogVerified = false;
  changed();
  try {
    const catalog = await invoke<CatalogAnswer>('load_catalog');
    S.servers = Array.isArray(catalog.servers) ? catalog.servers : [];
    if (!S.servers.some((x) => x.id === S.selectedServerId)) S.selectedServerId = S.servers[0]?.id ?? '';
    S.catalogOffline = catalog.offline ?? false;
    S.catalogVerified = !S.catalogOffline;
    if (S.catalogVerified) S.catalogCheckedAt = Date.now();
  } catch (e) {
    S.errorText = errorMessage(e);
  }
  S.catalogLoading = false;
  changed();
}

export async function loadCapabilities(): Promise<void> {
  S.capabilitiesLoading = true;
  changed();
  try {
    S.capabilities = await invoke<Capabilities>('auth_capabilities');
  } catch {
    S.capabilities = null;
  }
  S.capabilitiesLoading = false;
  changed();
}

// ---------------------------------------------------------------- navigation

export function showTab(name: Tab): void {
  if (name === S.tab && !S.dialog) return;
  S.slideDirection = Math.sign(TAB_ORDER.indexOf(name) - TAB_ORDER.indexOf(S.tab));
  S.tab = name;
  S.statusMenuOpen = false;
  S.dialog = null;
  S.errorText = '';
  S.noticeText = '';
  S.retryKind = null;
  S.tabRender++;
  const direction = S.slideDirection;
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

export async function openFolder(logs: boolean): Promise<void> {
  const id = d().currentPackId;
  if (!id) return;
  try {
    await invoke('open_client_folder', { serverId: id, logs });
  } catch (e) {
    S.errorText = errorMessage(e);
    changed();
  }
}

export function openAbout(section?: string): void {
  S.aboutSection = section ?? null;
  S.dialog = 'about';
  changed();
}

export function closeDialog(): void {
  S.dialog = null;
  changed();
}

// ---------------------------------------------------------------- launch flow

export async function launchPack(prepare = false, skipMemoryWarning = false, local: LocalTarget | null = null, withoutShaders = false): Promise<void> {
  const dv = d();
  const packId = local?.id ?? dv.selectedServer?.id;
  if (!packId) return;
  if (local ? (local.mode === 'lan' ? dv.lanDisabled : dv.offlineDisabled) : dv.onlineDisabled) return;
  const launchable = dv.launchable;
  if (!local && !prepare && launchable && !S.snapshot?.profile) {
    void openAccount();
    return;
  }
  S.busy = true;
  S.launchIssue = null;
  S.memoryFailure = false;
  S.errorText = '';
  S.noticeText = '';
  S.retryKind = null;
  S.progress = { phase: 'verify', message: local ? 'Проверяем установленную сборку' : 'Получаем актуальную сборку', completed: 0, total: 0 };
  S.lastLaunch = { packId, prepare, local, withoutShaders };
  changed();
  const starting = local !== null || (!prepare && launchable);
  let beforeCommand = true;
  try {
    if (starting) {
      const memory = await invoke<MemoryStatus>('memory_status');
      S.memoryStatus = memory;
      const ignore = S.snapshot?.ignoreMemoryChecks === true;
      if (!memory.canLaunch && !ignore) throw new Error(MEMORY_LOW);
      if (memory.warning && !skipMemoryWarning && !ignore) {
        S.pendingLocalLaunch = local;
        S.pendingWithoutShaders = withoutShaders;
        S.dialog = 'memory';
        S.progress = null;
        return;
      }
      S.noticeText = `Память для игры: ${gigabytes(memory.selectedMb)}${memory.automatic ? ' · подобрана автоматически' : ''}.`;
      changed();
    }
    const exitsBefore = S.exitCounter;
    beforeCommand = false;
    const shaders = withoutShaders ? { withoutShaders: true } : {};
    let summary: RepairSummary;
    if (local?.mode === 'lan') {
      summary = await invoke<RepairSummary>('launch_lan_game', shaders);
    } else if (local?.mode === 'offline') {
      summary = await invoke<RepairSummary>('launch_offline_game', {
        serverId: packId, ...(local.worldKey ? { worldKey: local.worldKey } : {}), ...shaders,
      });
    } else if (starting) {
      summary = await invoke<RepairSummary>('launch_game', { serverId: packId, ...shaders });
    } else {
      summary = await invoke<RepairSummary>('prepare_server', { serverId: packId });
    }
    const snap = snapshot();
    snap.installedReleases = { ...(snap.installedReleases ?? {}), [packId]: releaseLabel(summary.releaseId) };
    if (starting && S.exitCounter !== exitsBefore) return;
    if (starting) snap.running = true;
    else snap.preparedProfiles = addOnce(snap.preparedProfiles, packId);
    if (snap.localClient === true && !local) snap.offlineProfiles = addOnce(snap.offlineProfiles, packId);
    if (!local && snap.lan && snap.lan.serverId === packId) snap.lan.prepared = true;
    S.progress = { phase: 'ready', message: starting ? 'Minecraft запущен' : 'Сборка проверена', completed: 1, total: 1 };
    const memoryPart = starting && S.memoryStatus ? `Память для игры: ${gigabytes(S.memoryStatus.selectedMb)}. ` : '';
    S.noticeText = `${memoryPart}Проверено файлов: ${summary.checked}. Восстановлено: ${summary.repaired}. Убрано из сборки: ${summary.quarantined}.`;
  } catch (e) {
    S.errorText = errorMessage(e);
    S.memoryFailure = beforeCommand;
    if (beforeCommand) {
      S.launchIssue = { code: 'memory_unavailable', stage: 'memory', action: 'settings' };
    } else {
      try {
        S.launchIssue = (await invoke<LaunchIssue | null>('launch_issue', { serverId: packId })) ?? null;
      } catch {
        S.launchIssue = null;
      }
    }
    if (local?.mode === 'offline' && local.worldKey) S.worldRefresh++;
    S.retryKind = local ? null : prepare || !launchable;
    S.progress = null;
  } finally {
    S.busy = false;
    changed();
  }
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
    case 'repair': void launchPack(true); break;
    case 'settings': showTab('settings'); break;
    case 'offline':
      if (dv.offlineProfileId) void launchPack(false, false, { mode: 'offline', id: dv.offlineProfileId });
      break;
    case 'without_shaders': void launchPack(false, false, target, true); break;
    case 'retry': void launchPack(earlier?.prepare ?? false, false, target, earlier?.withoutShaders ?? false); break;
    case 'report': void openReport(); break;
  }
}

export function dismissError(): void {
  S.launchIssue = null;
  S.errorText = '';
  S.retryKind = null;
  changed();
}

export async function requestInstallPlan(): Promise<void> {
  const dv = d();
  const server = dv.selectedServer;
  if (!server || dv.onlineDisabled) return;
  S.planLoading = true;
  S.planError = '';
  S.installPlan = null;
  S.planExpanded = false;
  changed();
  try {
    const plan = await invoke<InstallPlan>('pack_install_plan', { serverId: server.id });
    const current = d().selectedServer;
    if (current?.id === server.id) {
      if (plan.releaseId === current.releaseId) S.installPlan = plan;
      else S.planError = 'Появилась новая версия сборки. Обнови каталог и проверь объём ещё раз.';
    }
  } catch (e) {
    if (S.selectedServerId === server.id) S.planError = errorMessage(e);
  }
  S.planLoading = false;
  changed();
}

// ---------------------------------------------------------------- account

async function accountOp<T>(run: () => Promise<T>): Promise<T> {
  S.accountBusy = true;
  changed();
  try {
    return await run();
  } finally {
    S.accountBusy = false;
    changed();
  }
}

export async function signIn(username: string, password: string): Promise<void> {
  S.errorText = '';
  S.noticeText = '';
  const ok = await accountOp(async () => {
    try {
      const profile = await invoke<Profile>('login', { username: username.trim(), password });
      const snap = snapshot();
      snap.profile = profile;
      snap.accountError = null;
      S.skin = null;
      S.skinError = '';
      S.sessionVerified = true;
      S.noticeText = `С возвращением, ${profile.name}`;
      return true;
    } catch (e) {
      S.errorText = errorMessage(e);
      return false;
    }
  });
  if (ok) await loadNameStatus();
}

export async function registerAccount(username: string, password: string, confirmation: string): Promise<void> {
  S.errorText = '';
  S.noticeText = '';
  await accountOp(async () => {
    try {
      const profile = await invoke<Profile>('register_account', { username: username.trim(), password, confirmation });
      S.noticeText = `Аккаунт ${profile.name} создан. Теперь войди по паролю.`;
      S.account.mode = 'login';
      S.account.username = profile.name;
    } catch (e) {
      S.errorText = errorMessage(e);
    }
  });
}

export async function verifySession(): Promise<void> {
  S.errorText = '';
  S.noticeText = '';
  const ok = await accountOp(async () => {
    try {
      const profile = await invoke<Profile>('renew_account');
      const snap = snapshot();
      snap.profile = profile;
      snap.accountError = null;
      S.sessionVerified = true;
      S.noticeText = 'Сессия подтверждена сервером';
      return true;
    } catch (e) {
      S.errorText = errorMessage(e);
      S.sessionVerified = false;
      return false;
    }
  });
  if (ok) await loadNameStatus();
}

async function rereadSnapshot(): Promise<void> {
  try {
    S.snapshot = await invoke<Snapshot>('bootstrap');
  } catch {
    // the old snapshot stays
  }
}

export async function signOut(): Promise<void> {
  S.errorText = '';
  await accountOp(async () => {
    try {
      await invoke('logout');
      snapshot().profile = null;
      S.skin = null;
      S.skinError = '';
      S.skinProfileId = '';
      S.sessionVerified = false;
      S.noticeText = 'Выход из аккаунта выполнен';
    } catch (e) {
      S.errorText = errorMessage(e);
      await rereadSnapshot();
    }
  });
}

export async function beginFlow(kind: BrowserMode): Promise<void> {
  S.errorText = '';
  S.noticeText = '';
  S.accountBusy = true;
  const generation = ++S.flowGeneration;
  changed();
  try {
    if (kind === 'discord') await invoke('begin_discord_login');
    else await invoke('begin_reserve_flow', { enroll: kind === 'reserveEnrollment' });
  } catch (e) {
    S.errorText = errorMessage(e);
    S.accountBusy = false;
    changed();
    return;
  }
  if (generation !== S.flowGeneration) return;
  S.browserMode = kind;
  changed();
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
        S.browserMode = null;
        S.accountBusy = false;
        S.noticeText = 'Настройка резервного входа завершена';
        changed();
        return;
      }
      if (answer?.status === 'authenticated' && answer.profile) profile = answer.profile;
    }
    if (profile) {
      const snap = snapshot();
      snap.profile = profile;
      snap.accountError = null;
      S.sessionVerified = true;
      S.browserMode = null;
      S.accountBusy = false;
      S.noticeText = kind === 'discord'
        ? `Вход через Discord подтверждён. Привет, ${profile.name}!`
        : `Резервный вход подтверждён. Привет, ${profile.name}!`;
      changed();
      await loadNameStatus();
      return;
    }
    pollTimer = setTimeout(() => void pollFlow(generation, kind), POLL_DELAY_MS);
  } catch (e) {
    if (generation !== S.flowGeneration) return;
    S.browserMode = null;
    S.accountBusy = false;
    S.errorText = errorMessage(e);
    changed();
  }
}

export async function cancelFlow(): Promise<void> {
  const mode = S.browserMode;
  S.flowGeneration++;
  clearTimeout(pollTimer);
  changed();
  try {
    await invoke(mode === 'discord' ? 'cancel_discord_login' : 'cancel_reserve_flow');
  } catch (e) {
    S.errorText = errorMessage(e);
  }
  await rereadSnapshot();
  S.browserMode = null;
  S.accountBusy = false;
  changed();
}

export async function setLanTrust(enabled: boolean): Promise<void> {
  S.errorText = '';
  S.noticeText = '';
  await accountOp(async () => {
    try {
      snapshot().lan = await invoke<LanStatus>('set_lan_trust', { enabled });
      S.noticeText = enabled ? 'Компьютер привязан для входа по LAN' : 'Доверие к компьютеру отозвано';
    } catch (e) {
      S.errorText = errorMessage(e);
    }
  });
}

export async function loadNameStatus(): Promise<void> {
  S.nameError = '';
  S.nameAllowed = false;
  await accountOp(async () => {
    try {
      S.nameAllowed = (await invoke<{ allowed: boolean }>('name_change_status')).allowed === true;
    } catch (e) {
      S.nameError = errorMessage(e);
    }
  });
}

export async function changeName(name: string): Promise<void> {
  if (!S.snapshot?.profile || d().running || S.accountBusy || S.busy) return;
  S.nameError = '';
  S.noticeText = '';
  await accountOp(async () => {
    try {
      snapshot().profile = await invoke<Profile>('change_player_name', { name });
      S.sessionVerified = true;
      S.noticeText = 'Ник изменён. Следующий запуск Minecraft использует новое имя.';
    } catch (e) {
      S.nameError = errorMessage(e);
      await rereadSnapshot();
    }
  });
}

export function loadSkin(): Promise<void> {
  if (skinLoad) return skinLoad;
  const profile = S.snapshot?.profile;
  if (!profile || d().running || S.busy || S.accountBusy || S.installingUpdate) return Promise.resolve();
  S.skinProfileId = profile.id;
  S.skinLoading = true;
  S.skinError = '';
  skinLoad = accountOp(async () => {
    try {
      const skin = await invoke<SkinView>('get_skin');
      if (S.snapshot?.profile?.id === profile.id) {
        S.skin = skin;
        S.sessionVerified = true;
      }
    } catch (e) {
      if (S.snapshot?.profile?.id === profile.id) S.skinError = errorMessage(e);
    } finally {
      S.skinLoading = false;
      skinLoad = null;
    }
  });
  return skinLoad;
}

export async function uploadSkin(image: string, variant: string): Promise<boolean> {
  S.skinError = '';
  S.noticeText = '';
  return accountOp(async () => {
    try {
      S.skin = await invoke<SkinView>('upload_skin', { image, variant });
      S.sessionVerified = true;
      S.noticeText = 'Скин сохранён в HALV ID. Следующий запуск Minecraft загрузит его.';
      return true;
    } catch (e) {
      S.skinError = errorMessage(e);
      return false;
    }
  });
}

export async function resetSkin(): Promise<void> {
  S.skinError = '';
  S.noticeText = '';
  await accountOp(async () => {
    try {
      S.skin = await invoke<SkinView>('reset_skin');
      S.noticeText = 'Скин сброшен. Следующий запуск использует стандартный.';
    } catch (e) {
      S.skinError = errorMessage(e);
    }
  });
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
  const A = S.account;
  A.localSkinError = '';
  if (!file) {
    changed();
    return;
  }
  A.chosen = null;
  const generation = ++A.skinGeneration;
  if (file.size > MAX_SKIN_BYTES) {
    A.localSkinError = 'Скин больше 64 КБ.';
    changed();
    return;
  }
  A.reading = true;
  changed();
  try {
    const header = checkPngHeader(new Uint8Array(await file.slice(0, 24).arrayBuffer()));
    if (!header.ok) throw new Error(header.error);
    const url = await readDataUrl(new Blob([file], { type: 'image/png' }));
    await decodeImage(url);
    if (generation === A.skinGeneration) {
      A.chosen = { image: url.slice(22), url, name: file.name, legacy: header.legacy };
    }
  } catch (e) {
    if (generation === A.skinGeneration) A.localSkinError = e instanceof Error && e.message ? e.message : 'Не удалось прочитать скин.';
  } finally {
    if (generation === A.skinGeneration) A.reading = false;
    changed();
  }
}

// ---------------------------------------------------------------- launcher updates

export async function checkLauncherUpdate(): Promise<void> {
  if (S.installingUpdate || S.checkingUpdate || S.snapshot?.launcherUpdateSupported !== true) return;
  S.checkingUpdate = true;
  S.updateError = '';
  S.updateProgress = null;
  S.autoInstalledVersion = '';
  changed();
  try {
    S.launcherUpdate = await invoke<LauncherUpdate>('check_launcher_update');
  } catch (e) {
    S.updateError = errorMessage(e);
  }
  S.lastUpdateCheckAt = Date.now();
  S.checkingUpdate = false;
  changed();
}

export async function installLauncherUpdate(): Promise<void> {
  if (S.installingUpdate || S.checkingUpdate || S.busy || S.accountBusy || S.browserMode !== null || d().running || !S.startupReady) return;
  S.installingUpdate = true;
  S.updateError = '';
  S.dialog = null;
  changed();
  try {
    await invoke('install_launcher_update');
    // On success the launcher replaces itself and this page goes away.
  } catch (e) {
    S.updateError = errorMessage(e);
    S.installingUpdate = false;
    S.updateProgress = null;
    changed();
  }
}

// ---------------------------------------------------------------- settings and support

export async function openSettings(): Promise<void> {
  S.memoryDraft = {
    ramMb: S.snapshot?.ramMb ?? 10240,
    automaticMemory: S.snapshot?.automaticMemory ?? true,
    ignoreMemoryChecks: S.snapshot?.ignoreMemoryChecks ?? false,
  };
  showTab('settings');
  changed();
  try {
    S.memoryStatus = await invoke<MemoryStatus>('memory_status');
  } catch (e) {
    if (S.tab === 'settings') S.errorText = errorMessage(e);
  }
  changed();
}

export async function saveSettings(): Promise<void> {
  S.errorText = '';
  changed();
  const draft = { ...S.memoryDraft };
  try {
    await invoke('save_preferences', draft);
    const snap = snapshot();
    snap.ramMb = draft.ramMb;
    snap.automaticMemory = draft.automaticMemory;
    snap.ignoreMemoryChecks = draft.ignoreMemoryChecks;
    if (S.memoryFailure) {
      S.launchIssue = null;
      S.memoryFailure = false;
      S.retryKind = null;
    }
    S.dialog = null;
    S.noticeText = 'Настройки сохранены';
  } catch (e) {
    S.errorText = errorMessage(e);
  }
  changed();
}

export async function autoMemoryAndLaunch(): Promise<void> {
  const snap = S.snapshot;
  if (!snap || S.busy) return;
  S.busy = true;
  changed();
  try {
    await invoke('save_preferences', { ramMb: snap.ramMb, automaticMemory: true, ignoreMemoryChecks: snap.ignoreMemoryChecks ?? false });
    snap.automaticMemory = true;
    S.memoryDraft.automaticMemory = true;
    S.dialog = null;
  } catch (e) {
    S.errorText = errorMessage(e);
    S.busy = false;
    changed();
    return;
  }
  S.busy = false;
  changed();
  await launchPack(false, false, S.pendingLocalLaunch, S.pendingWithoutShaders);
}

export function keepLimitAndLaunch(): void {
  S.dialog = null;
  changed();
  void launchPack(false, true, S.pendingLocalLaunch, S.pendingWithoutShaders);
}

export async function openReport(): Promise<void> {
  const id = d().currentPackId;
  if (!id || S.reportLoading) return;
  S.reportMessage = '';
  S.report = null;
  S.reportLoading = true;
  S.dialog = 'report';
  changed();
  try {
    S.report = S.memoryFailure && S.snapshot
      ? { launcherVersion: S.snapshot.version, stage: 'memory', code: 'memory_unavailable' }
      : await invoke('support_snapshot', { serverId: id });
  } catch {
    S.reportMessage = 'Не удалось подготовить отчёт.';
  }
  S.reportLoading = false;
  changed();
}

export const reportText = (report: unknown): string => JSON.stringify(report, null, 2);

export async function copyReport(area: HTMLTextAreaElement | null): Promise<void> {
  try {
    await navigator.clipboard.writeText(reportText(S.report));
    S.reportMessage = 'Отчёт скопирован.';
  } catch {
    area?.focus();
    area?.select();
    S.reportMessage = 'Отчёт выделен. Нажми Ctrl+C, чтобы скопировать.';
  }
  changed();
}

// ---------------------------------------------------------------- watchers

export function installWatchers(): void {
  // A new pack: forget the old issue and read the one recorded for it.
  watch(() => d().currentPackId ?? '', (id) => {
    S.launchIssue = null;
    S.memoryFailure = false;
    if (!id) return;
    invoke<LaunchIssue | null>('launch_issue', { serverId: id }).then((issue) => {
      if (d().currentPackId === id && !S.busy) {
        S.launchIssue = issue ?? null;
        changed();
      }
    }, () => {});
  });

  // The last local world of the offline profile.
  watch(() => `${d().offlineProfileId ?? ''}\u0000${S.worldRefresh}`, () => {
    const id = d().offlineProfileId;
    if (!id) {
      S.lastWorld = null;
      return;
    }
    if (d().running) return;
    invoke<LocalWorld | null>('last_local_world', { serverId: id }).then(
      (world) => {
        if (d().offlineProfileId !== id) return;
        S.lastWorld = world ? { profileId: id, world } : null;
        changed();
      },
      () => {
        if (d().offlineProfileId !== id) return;
        S.lastWorld = null;
        changed();
      },
    );
  });

  // The install plan belongs to one server release.
  watch(() => `${S.selectedServerId}\u0000${d().selectedServer?.releaseId ?? ''}`, () => {
    S.installPlan = null;
    S.planExpanded = false;
    S.planError = '';
  });
  watch(() => {
    const dv = d();
    return String(!dv.selectedServer || (dv.installedRelease !== undefined && dv.installedRelease === dv.catalogRelease));
  }, (dropped) => {
    if (dropped === 'true') {
      S.installPlan = null;
      S.planExpanded = false;
    }
  });

  // The skin loads by itself once per signed-in profile, when nothing else runs.
  watch(() => {
    const dv = d();
    const id = S.snapshot?.profile?.id ?? '';
    const blocked = S.initialCheckPending || S.catalogLoading || S.busy || dv.running || S.installingUpdate ||
      S.accountBusy || dv.browserFlow || (dv.updateAvailable && !S.updateError && !S.updatesPaused);
    return `${id}\u0000${id !== '' && id !== S.skinProfileId && S.startupReady && !blocked}`;
  }, (key) => {
    if (key.endsWith('true')) void loadSkin();
  });

  // The account tab's local skin choice belongs to one profile; the name field follows the name.
  watch(() => S.snapshot?.profile?.id ?? '', () => {
    const A = S.account;
    A.chosen = null;
    A.reading = false;
    A.chosenArm = null;
    A.localSkinError = '';
    A.skinGeneration++;
  });
  watch(() => S.snapshot?.profile?.name ?? '', (name) => {
    S.account.nameField = name;
  });

  // An available launcher release installs by itself as soon as nothing else runs.
  watch(() => {
    const dv = d();
    const version = S.launcherUpdate?.version ?? '';
    const ready = shell && S.startupReady && dv.updateAvailable && !S.updateError && !S.checkingUpdate &&
      !S.installingUpdate && !S.catalogLoading && !S.busy && !S.accountBusy && !dv.running && !dv.browserFlow &&
      !S.initialCheckPending && !S.updatesPaused && S.autoInstalledVersion !== version;
    return ready ? `install:${version}` : '';
  }, (key) => {
    if (!key) return;
    S.autoInstalledVersion = S.launcherUpdate?.version ?? '';
    void installLauncherUpdate();
  });
}
