// The start-up sequence's first requests leave as soon as the page's small entry script runs,
// while the rest of the page is still being fetched and compiled; the sequence takes their
// answers from here. Outside the shell nothing is sent early.
import type { NativeBridge } from './bridge';

const pending = new Map<string, Promise<unknown>>();

export function startEarly(bridge: NativeBridge | undefined = window.__HALVENROD__): void {
  if (!bridge) return;
  for (const command of ['service_status', 'bootstrap']) {
    let answer: Promise<unknown>;
    try {
      answer = Promise.resolve(bridge.invoke(command, {}));
    } catch (e) {
      answer = Promise.reject(e);
    }
    // A failure is reported by the sequence when it takes the answer.
    answer.catch(() => {});
    pending.set(command, answer);
  }
}

/** The answer of the early request for `command`, handed out once. */
export function takeEarly<T>(command: string): Promise<T> | undefined {
  const answer = pending.get(command);
  pending.delete(command);
  return answer as Promise<T> | undefined;
}
