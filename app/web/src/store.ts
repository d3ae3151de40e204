// The page state lives in one object. Views read it through a read-only type; every change
// goes through `update` (or `set`), which schedules one render. Watchers run before that
// render so that values derived from the state stay in step.
import { initialState, type PageState } from './state';

type DeepReadonly<T> = T extends (infer R)[] ? ReadonlyArray<DeepReadonly<R>>
  : T extends Function ? T
  : T extends object ? { readonly [K in keyof T]: DeepReadonly<T[K]> }
  : T;

export type State = DeepReadonly<PageState>;

const state: PageState = initialState(Date.now());

/** The page state as views and derived values see it. */
export const S: State = state;

type Watcher = { select: () => unknown; run: (value: never, previous: never) => void; last: unknown; primed: boolean };
const watchers: Watcher[] = [];
const afterRenderQueue: Array<() => void> = [];
let renderer: () => void = () => {};
let scheduled = false;

export function setRenderer(fn: () => void): void {
  renderer = fn;
}

/** The one way to change the state: `change` edits it in place and a render follows. */
export function update(change: (s: PageState) => void): void {
  change(state);
  schedule();
}

/**
 * Changes the state without a render, for a value the page already shows as it is: the text
 * of a field being typed into. Rendering the whole page on every key made a key cost the page
 * many times what it costs the engine; the next render reads the value like any other.
 */
export function keep(change: (s: PageState) => void): void {
  change(state);
}

/** `update` for the common case of replacing top-level fields. */
export function set(patch: Partial<PageState>): void {
  Object.assign(state, patch);
  schedule();
}

function same(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((x, i) => Object.is(x, b[i]));
  return Object.is(a, b);
}

/**
 * Runs `run` whenever the value `select` reads differs from the one of the last run (a
 * tuple compares element by element). The first run happens at the first render.
 */
export function watch<T>(select: () => T, run: (value: T, previous: T | undefined) => void): void {
  watchers.push({ select, run: run as Watcher['run'], last: undefined, primed: false });
}

export function afterRender(fn: () => void): void {
  afterRenderQueue.push(fn);
  schedule();
}

function schedule(): void {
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
      const value = w.select();
      if (w.primed && same(value, w.last)) continue;
      const previous = w.last;
      w.primed = true;
      w.last = value;
      fired = true;
      (w.run as (v: unknown, p: unknown) => void)(value, previous);
    }
    if (!fired) break;
  }
  renderer();
  const queued = afterRenderQueue.splice(0);
  for (const fn of queued) fn();
}
