// The one page state object shared by every tab, and its initial value.
import type { Progress } from './format';
import type {
  Capabilities, InstallPlan, LaunchIssue, LauncherUpdate, LocalTarget, LocalWorld, MemoryStatus,
  Server, ServiceStatus, SkinView, Snapshot,
} from './types';

export type Tab = 'play' | 'updates' | 'settings' | 'support' | 'account';
export type Dialog = 'about' | 'memory' | 'report';
export type BrowserMode = 'discord' | 'reserveLogin' | 'reserveEnrollment';
/** What the play flow is doing: an installation or repair, a game start, or the memory dialog's save. */
export type BusyPhase = 'preparing' | 'launching' | 'savingMemory';
/** The launcher's own update: a check or an installation, never both. */
export type UpdatePhase = 'checking' | 'installing';

export interface ChosenSkin {
  image: string;
  url: string;
  name: string;
  legacy: boolean;
}

export interface PageState {
  snapshot: Snapshot | null;
  servers: Server[];
  selectedServerId: string;
  catalogLoading: boolean;
  catalogVerified: boolean;
  catalogOffline: boolean;
  catalogCheckedAt: number | null;
  busy: BusyPhase | null;
  accountBusy: boolean;
  errorText: string;
  /** The sentence of a failed start-up: play stays disabled for the run, so the reason stays too. */
  startupError: string;
  noticeText: string;
  progress: Progress | null;
  dialog: Dialog | null;
  aboutSection: string | null;
  tab: Tab;
  capabilities: Capabilities | null;
  capabilitiesLoading: boolean;
  browserMode: BrowserMode | null;
  flowGeneration: number;
  sessionVerified: boolean;
  skin: SkinView | null;
  skinLoading: boolean;
  skinError: string;
  /** What the player's own skin check found, shown beside its button. */
  skinChecked: string;
  skinProfileId: string;
  nameAllowed: boolean;
  nameError: string;
  memoryDraft: { ramMb: number; automaticMemory: boolean; ignoreMemoryChecks: boolean };
  memoryStatus: MemoryStatus | null;
  pendingLocalLaunch: LocalTarget | null;
  pendingWithoutShaders: boolean;
  serviceStatus: ServiceStatus | null;
  statusChecking: boolean;
  clock: number;
  lastWorld: { profileId: string; world: LocalWorld } | null;
  launchIssue: LaunchIssue | null;
  memoryFailure: boolean;
  retryKind: boolean | null;
  lastLaunch: { packId: string; prepare: boolean; local: LocalTarget | null; withoutShaders: boolean } | null;
  exitCounter: number;
  worldRefresh: number;
  report: unknown;
  reportMessage: string;
  reportLoading: boolean;
  installPlan: InstallPlan | null;
  planExpanded: boolean;
  planLoading: boolean;
  planError: string;
  startupReady: boolean;
  launcherUpdate: LauncherUpdate | null;
  updatePhase: UpdatePhase | null;
  updateError: string;
  updateProgress: Progress | null;
  lastUpdateCheckAt: number | null;
  autoInstalledVersion: string;
  updatesPaused: boolean;
  initialCheckPending: boolean;
  /** Start-up's own catalog answer has landed (the pack it settles on keeps start-up's sentences). */
  startupCatalogLoaded: boolean;
  reducedMotion: boolean;

  // View-only state: the play tab's status menu, the tab slide and the account tab's forms.
  statusMenuOpen: boolean;
  slideDirection: number;
  tabRender: number;
  account: AccountForm;
  modQuery: string;
  modCategory: string;
}

export interface AccountForm {
  mode: 'login' | 'register';
  username: string;
  password: string;
  confirmation: string;
  formError: string;
  chosen: ChosenSkin | null;
  reading: boolean;
  localSkinError: string;
  chosenArm: 'classic' | 'slim' | null;
  skinGeneration: number;
  nameField: string;
}

export function initialState(now: number): PageState {
  return {
    snapshot: null,
    servers: [],
    selectedServerId: '',
    catalogLoading: true,
    catalogVerified: false,
    catalogOffline: false,
    catalogCheckedAt: null,
    busy: null,
    accountBusy: false,
    errorText: '',
    startupError: '',
    noticeText: '',
    progress: null,
    dialog: null,
    aboutSection: null,
    tab: 'play',
    capabilities: null,
    capabilitiesLoading: true,
    browserMode: null,
    flowGeneration: 0,
    sessionVerified: false,
    skin: null,
    skinLoading: false,
    skinError: '',
    skinChecked: '',
    skinProfileId: '',
    nameAllowed: false,
    nameError: '',
    memoryDraft: { ramMb: 10240, automaticMemory: true, ignoreMemoryChecks: false },
    memoryStatus: null,
    pendingLocalLaunch: null,
    pendingWithoutShaders: false,
    serviceStatus: null,
    statusChecking: false,
    clock: now,
    lastWorld: null,
    launchIssue: null,
    memoryFailure: false,
    retryKind: null,
    lastLaunch: null,
    exitCounter: 0,
    worldRefresh: 0,
    report: null,
    reportMessage: '',
    reportLoading: false,
    installPlan: null,
    planExpanded: false,
    planLoading: false,
    planError: '',
    startupReady: false,
    launcherUpdate: null,
    updatePhase: null,
    updateError: '',
    updateProgress: null,
    lastUpdateCheckAt: null,
    autoInstalledVersion: '',
    updatesPaused: false,
    initialCheckPending: true,
    startupCatalogLoaded: false,
    reducedMotion: false,
    statusMenuOpen: false,
    slideDirection: 0,
    tabRender: 0,
    account: {
      mode: 'login',
      username: '',
      password: '',
      confirmation: '',
      formError: '',
      chosen: null,
      reading: false,
      localSkinError: '',
      chosenArm: null,
      skinGeneration: 0,
      nameField: '',
    },
    modQuery: '',
    modCategory: '',
  };
}
