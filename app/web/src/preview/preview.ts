// What the page answers by itself when it runs outside the desktop shell: a fixed
// snapshot, the development catalog (verified with the development key) and a
// refusal for everything that would act.
import { DEV_PUBLIC_KEY, SAMPLE_ENVELOPE } from './sample';

export const PREVIEW_REFUSAL =
  'Установка и вход доступны в настольном приложении HALVENROD. Сейчас открыт просмотр интерфейса.';

const DEV_CATALOG_PORT = 8787;

/**
 * The development catalog server's port: 8787, or the one the page's address names with
 * "catalogPort", so that a preview (a test run) can use a port it took free. Only the port can
 * change: the catalog stays on the loopback address and is checked with the development key.
 */
export function devCatalogPort(search: string): number {
  const given = new URLSearchParams(search).get('catalogPort');
  if (given === null || !/^[1-9][0-9]{0,4}$/.test(given)) return DEV_CATALOG_PORT;
  const port = Number(given);
  return port <= 65535 ? port : DEV_CATALOG_PORT;
}

const catalogOrigin = `http://127.0.0.1:${devCatalogPort(typeof location === 'undefined' ? '' : location.search)}`;

export const DEV_CONFIG = {
  catalogUrl: `${catalogOrigin}/catalog.json`,
  authBaseUrl: 'http://127.0.0.1:25585/',
  publicKey: DEV_PUBLIC_KEY,
  downloadOrigins: [catalogOrigin],
  development: true,
} as const;

export const PREVIEW_SNAPSHOT = {
  version: '0.4.19',
  development: true,
  profile: null,
  accountError: null,
  dataDirectory: 'Доступно в приложении',
  authHost: new URL(DEV_CONFIG.authBaseUrl).host,
  registrationUrl: `${DEV_CONFIG.authBaseUrl}web/registration`,
  ramMb: 10240,
  automaticMemory: true,
  ignoreMemoryChecks: false,
  running: false,
  localClient: false,
  launcherUpdateSupported: false,
  preparedProfiles: [],
  offlineProfiles: [],
  lan: null,
  installedReleases: {},
  updateRecovery: null,
};

export const PREVIEW_MEMORY = {
  totalMb: 16384,
  availableMb: 10240,
  recommendedMb: 8192,
  selectedMb: 8192,
  automatic: true,
  canLaunch: true,
  canAutoLaunch: true,
  warning: null,
};

const MAX_CATALOG_CHARS = 2 * 1024 * 1024;
const FETCH_TIMEOUT_MS = 3000;

function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

/** Verifies an envelope text and answers the catalog with "offline" added. */
export async function openPreviewCatalog(text: string, offline: boolean, publicKey: string, now: number): Promise<unknown> {
  if (text.length > MAX_CATALOG_CHARS) throw new Error('Слишком большой каталог');
  const envelope = JSON.parse(text) as { payload: string; signature: string };
  const key = await crypto.subtle.importKey('raw', decodeBase64(publicKey), { name: 'Ed25519' }, false, ['verify']);
  const payload = decodeBase64(envelope.payload);
  const signature = decodeBase64(envelope.signature);
  const valid = await crypto.subtle.verify({ name: 'Ed25519' }, key, signature, payload);
  if (!valid) throw new Error('Подпись каталога не подтверждена');
  const catalog = JSON.parse(new TextDecoder('utf-8').decode(payload)) as { schema: unknown; expiresAt: number };
  if (catalog.schema !== 1 || (!offline && !(catalog.expiresAt * 1000 > now))) throw new Error('Каталог устарел');
  return { ...catalog, offline };
}

export async function loadPreviewCatalog(): Promise<unknown> {
  let text: string | null = null;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), FETCH_TIMEOUT_MS);
  try {
    const response = await fetch(DEV_CONFIG.catalogUrl, { cache: 'no-store', signal: abort.signal });
    if (response.ok) text = await response.text();
  } catch {
    text = null;
  } finally {
    clearTimeout(timer);
  }
  const offline = text === null;
  return openPreviewCatalog(offline ? SAMPLE_ENVELOPE : (text as string), offline, DEV_CONFIG.publicKey, Date.now());
}

export function previewInvoke(command: string): Promise<unknown> {
  switch (command) {
    case 'bootstrap':
      return Promise.resolve(structuredClone(PREVIEW_SNAPSHOT));
    case 'load_catalog':
      return loadPreviewCatalog();
    case 'memory_status':
      return Promise.resolve({ ...PREVIEW_MEMORY });
    case 'check_launcher_update':
      return Promise.resolve({ version: 'preview', available: false, notes: '' });
    case 'service_status':
    case 'launch_issue':
    case 'last_local_world':
      return Promise.resolve(null);
    default:
      return Promise.reject(new Error(PREVIEW_REFUSAL));
  }
}
