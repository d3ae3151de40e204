// Shapes of the native answers and events as the page reads them.
import type { Progress } from './format';

export interface Profile {
  id: string;
  name: string;
}

export interface LanStatus {
  serverId: string;
  profile: Profile | null;
  expiresAt: number | null;
  prepared: boolean;
}

export interface Snapshot {
  version?: string;
  development?: boolean;
  profile?: Profile | null;
  accountError?: string | null;
  dataDirectory?: string;
  authHost?: string;
  registrationUrl?: string;
  ramMb?: number;
  automaticMemory?: boolean;
  ignoreMemoryChecks?: boolean;
  running?: boolean;
  localClient?: boolean;
  launcherUpdateSupported?: boolean;
  preparedProfiles?: string[];
  offlineProfiles?: string[];
  lan?: LanStatus | null;
  installedReleases?: Record<string, string>;
  updateRecovery?: string | null;
}

export interface Server {
  id: string;
  name: string;
  description?: string;
  tag?: string;
  releaseId: string;
  playable: boolean;
  minecraft?: string;
  loaderVersion?: string;
}

export interface CatalogAnswer {
  servers: Server[];
  offline?: boolean;
}

export interface MemoryStatus {
  totalMb: number;
  availableMb: number;
  recommendedMb: number;
  selectedMb: number;
  automatic: boolean;
  canLaunch: boolean;
  canAutoLaunch: boolean;
  warning: 'low' | 'high' | null;
}

export interface ServiceStatus {
  game: boolean;
  account: boolean;
  downloads: boolean;
  checkedAt: number;
}

export interface LaunchIssue {
  stage: string;
  code: string;
  action: string;
}

export interface InstallPlan {
  releaseId: string;
  changedFiles: number;
  downloadBytes: number;
  requiredDiskBytes: number;
  freeDiskBytes: number;
}

export interface RepairSummary {
  releaseId: string;
  checked: number;
  repaired: number;
  quarantined: number;
}

export interface LocalWorld {
  key: string;
  name: string;
  lastPlayed: number;
}

export interface Capabilities {
  version?: number;
  passwordRegistration: boolean;
  discordEnabled: boolean;
  reserveEnabled: boolean;
}

export interface SkinView {
  hasSkin: boolean;
  variant: 'classic' | 'slim' | null;
  previewDataUrl: string | null;
}

export interface LauncherUpdate {
  version: string;
  available: boolean;
  notes: string;
}

export interface GameExited {
  failed: boolean;
  exitCode: number | null;
  issue: LaunchIssue | null;
  serverId: string | null;
}

export type LocalTarget = { mode: 'offline'; id: string; worldKey?: string } | { mode: 'lan'; id: string };

export type { Progress };
