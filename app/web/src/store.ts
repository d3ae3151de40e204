// The page state lives in one object; every change schedules one render, and
// watchers run before it so that values derived from the state stay in step.
import { initialState, type PageState } from './state';

export const S: PageState = initialState(Date.now());

type Watcher = { key: () => string; run: (key: string) => void; last: string | undefined };
const watchers: Watcher[] = [];
const afterRenderQueue: Array<() => void> = [];
let renderer: () => void = () => {};
let scheduled = false;

export function setRenderer(fn: () => void): void {
  renderer = fn;
}

/** Runs `run` whenever the text `key` computes from the state differs from the last run. */
export function watch(key: () => string, run: (key: string) => void): void {
  watchers.push({ key, run, last: undefined });
}

export function afterRender(fn: () => void): void {
  afterRenderQueue.push(fn);
  changed();
}

export function changed(): void {
  if (scheduled) return;
  scheduled = true;
  queueMicrotask(flush);
}

function flush(): void {
  scheduled = false;
  // Watchers may change the state again; a few passes settle every chain.
  for (let pass = 0; pass < 5; pass++) {
    let fired = false;
    for (const w of watchers) {
      const k = w.key();
      if (k !== w.last) {
        w.last = k;
        fired = true;
        w.run(k);
      }
    }
    if (!fired) break;
  }
  renderer();
  const queued = afterRenderQueue.splice(0);
  for (const fn of queued) fn();
}
