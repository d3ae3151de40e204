// Labels and number formats shared by the tabs. Two number styles coexist on
// purpose: launch notices write "6.5 ГБ", the settings tab "6,5 ГБ".

export function releaseLabel(id: string): string {
  const m = /^alpha-(\d+)(?:-|$)/.exec(id);
  return m ? `0.1.0-alpha.${m[1]}` : id;
}

export function versionLabel(text: string | null | undefined): string {
  if (text === undefined || text === null || text === '') return '—';
  return text.startsWith('0.1.0-') ? text.slice('0.1.0-'.length) : text;
}

export function gigabytes(mb: number): string {
  return `${String(Math.round((mb / 1024) * 10) / 10)} ГБ`;
}

const ruTwoDigits = new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 2 });
const ruOneDigit = new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 1 });

export function byteSize(n: number): string {
  if (n >= 1024 ** 3) return `${ruTwoDigits.format(n / 1024 ** 3)} ГБ`;
  if (n >= 1024 ** 2) return `${Math.ceil(n / 1024 ** 2)} МБ`;
  if (n > 0) return `${Math.ceil(n / 1024)} КБ`;
  return '0 Б';
}

/** Memory size in the settings tab: Russian decimal comma, one fraction digit at most. */
export function sizeText(mb: number): string {
  return `${ruOneDigit.format(mb / 1024)} ГБ`;
}

export interface Progress {
  phase: string;
  message: string;
  completed: number;
  total: number;
}

export function percent(p: Progress | null | undefined): number | null {
  if (!p || !(p.total > 0)) return null;
  return Math.min(100, Math.max(0, Math.round((p.completed / p.total) * 100)));
}

export const PHASE_LABELS: Record<string, string> = {
  verify: 'Проверка файлов',
  download: 'Скачивание',
  apply: 'Установка',
  runtime: 'Подготовка Minecraft',
  ready: 'Готово',
  restart: 'Перезапуск',
};

export function phaseLabel(p: Progress): string | undefined {
  return Object.hasOwn(PHASE_LABELS, p.phase) ? PHASE_LABELS[p.phase] : undefined;
}

const hourMinute = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit' });
const dayMonthTime = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', hour: '2-digit', minute: '2-digit' });
const shortDate = new Intl.DateTimeFormat('ru-RU', { dateStyle: 'short' });
const worldDate = new Intl.DateTimeFormat('ru-RU', { year: 'numeric', month: 'short', day: 'numeric' });

export const formatHourMinute = (ms: number): string => hourMinute.format(ms);
export const formatDayMonthTime = (ms: number): string => dayMonthTime.format(ms);
export const formatShortDate = (ms: number): string => shortDate.format(ms);
export const formatWorldDate = (ms: number): string => worldDate.format(ms);

/** A rejection of the bridge as the text shown to the player. */
export function errorMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  return String(e);
}
