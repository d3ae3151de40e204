// What every feature's actions share: the shell flag, the derived values of the current
// state, the page's lifetime and small helpers for the snapshot the page edits in place.
import { inShell } from '../bridge';
import { derive, type Derived } from '../derive';
import { S, update } from '../store';
import type { Snapshot } from '../types';

export const shell = inShell();
export const d = (): Derived => derive(S, Date.now(), shell);

/** Timers and subscriptions that end with the page. */
export const life = {
  mounted: false,
  intervals: [] as Array<ReturnType<typeof setInterval>>,
  unsubscribers: [] as Array<() => void>,
};

/** Edits the start-up snapshot in place (an empty one when start-up failed). */
export function editSnapshot(change: (snap: Snapshot) => void): void {
  update((s) => change((s.snapshot ??= {})));
}

export function addOnce(list: string[] | undefined, id: string): string[] {
  const out = list ?? [];
  if (!out.includes(id)) out.push(id);
  return out;
}
