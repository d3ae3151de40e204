// Values computed from the page state; recomputed on every render so they never go stale.
import { releaseLabel } from './format';
import type { State } from './store';
import type { LanStatus, Server } from './types';

export interface Derived {
  selectedServer: Server | undefined;
  installedRelease: string | undefined;
  catalogRelease: string | undefined;
  packUpdateAvailable: boolean;
  running: boolean;
  prepared: boolean;
  offlineProfileId: string | undefined;
  statusFresh: boolean;
  /** The last status check, still fresh, found the account service gone. */
  accountDown: boolean;
  offlineMode: boolean;
  lan: LanStatus | null;
  lanProfileMatches: boolean;
  lanReady: boolean;
  browserFlow: boolean;
  /** Nothing else runs: no game, play flow, account operation, browser sign-in or update install. */
  idle: boolean;
  updateAvailable: boolean;
  updateBlocksPlay: boolean;
  onlineDisabled: boolean;
  offlineDisabled: boolean;
  lanDisabled: boolean;
  currentPackId: string | undefined;
  hasError: boolean;
  errorNeedsAction: boolean;
  launchable: boolean;
  showPlan: boolean;
  pending: boolean;
  panelState: 'busy' | 'error' | 'pending' | 'ready';
}

const compactId = (id: string): string => id.replace(/-/g, '').toLowerCase();

export function derive(s: State, now: number, shell: boolean): Derived {
  const snap = s.snapshot;
  const selectedServer = s.servers.find((x) => x.id === s.selectedServerId);
  const installed = selectedServer ? snap?.installedReleases?.[selectedServer.id] : undefined;
  const installedRelease = installed === undefined || installed === null ? undefined : installed;
  const catalogRelease = selectedServer ? releaseLabel(selectedServer.releaseId) : undefined;
  const packUpdateAvailable = installedRelease !== undefined && catalogRelease !== undefined && installedRelease !== catalogRelease;
  const running = snap?.running ?? false;
  const prepared = !!selectedServer && (snap?.preparedProfiles ?? []).includes(selectedServer.id);
  const offlineProfiles = snap?.offlineProfiles ?? [];
  const offlineProfileId = selectedServer
    ? offlineProfiles.includes(selectedServer.id) ? selectedServer.id : undefined
    : offlineProfiles[0];
  const statusFresh = !!s.serviceStatus && s.clock - s.serviceStatus.checkedAt < 180000;
  const accountDown = statusFresh && s.serviceStatus?.account === false;
  const offlineMode = offlineProfileId !== undefined && (!s.catalogVerified || accountDown);
  const lan = snap?.lan ?? null;
  const profile = snap?.profile ?? null;
  const lanProfileMatches = !profile || (!!lan?.profile && compactId(lan.profile.id) === compactId(profile.id));
  const lanReady = !!lan && !!lan.profile && lan.expiresAt !== null && lan.expiresAt !== undefined && lan.expiresAt > now &&
    lan.prepared === true && lanProfileMatches && (!selectedServer || selectedServer.id === lan.serverId);
  const browserFlow = s.browserMode !== null;
  const installingUpdate = s.updatePhase === 'installing';
  const checkingUpdate = s.updatePhase === 'checking';
  const idle = !running && !s.busy && !s.accountBusy && !browserFlow && !installingUpdate;
  const updateAvailable = s.launcherUpdate?.available === true;
  const updateBlocksPlay = (snap?.launcherUpdateSupported === true && s.initialCheckPending) || checkingUpdate ||
    (updateAvailable && !s.updateError && !s.updatesPaused);
  const onlineDisabled = !s.startupReady || !selectedServer || !s.catalogVerified || s.busy !== null || running ||
    s.accountBusy || installingUpdate || s.planLoading || updateBlocksPlay;
  const offlineDisabled = offlineProfileId === undefined || !s.startupReady || s.catalogLoading || s.busy !== null || running ||
    s.accountBusy || s.updatePhase !== null || s.planLoading;
  const lanDisabled = !lanReady || !s.startupReady || s.catalogLoading || s.busy !== null || running || s.accountBusy ||
    s.updatePhase !== null;
  const currentPackId = selectedServer?.id ?? offlineProfileId ?? lan?.serverId ?? undefined;
  const hasError = !s.busy && (!!s.launchIssue || s.errorText !== '');
  const errorNeedsAction = hasError && (!!s.launchIssue || s.retryKind !== null ||
    s.errorText.includes('runtime-preparation-error.json') || s.errorText.includes('Вход в HALV ID истёк'));
  const launchable = !!selectedServer && (selectedServer.playable === true || (snap?.localClient === true && prepared));
  const showPlan = shell && !!selectedServer && s.catalogVerified && !offlineMode && (!prepared || packUpdateAvailable) &&
    !running && !s.busy;
  const pending = !running && (s.catalogLoading ||
    (!offlineMode && (s.catalogVerified || !lanReady) && (packUpdateAvailable || !prepared)));
  const panelState = s.busy ? 'busy' : hasError || s.startupError !== '' ? 'error' : pending ? 'pending' : 'ready';
  return {
    selectedServer, installedRelease, catalogRelease, packUpdateAvailable, running, prepared, offlineProfileId,
    statusFresh, accountDown, offlineMode, lan, lanProfileMatches, lanReady, browserFlow, idle, updateAvailable, updateBlocksPlay,
    onlineDisabled, offlineDisabled, lanDisabled, currentPackId, hasError, errorNeedsAction, launchable, showPlan,
    pending, panelState,
  };
}
