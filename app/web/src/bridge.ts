// The page's only way to the native side: named commands and events through the
// bridge object that the shell injects before the page runs.
import { previewInvoke } from './preview/preview';

export interface NativeBridge {
  invoke(command: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): (() => void) | Promise<() => void>;
}

declare global {
  interface Window {
    __HALVENROD__?: NativeBridge;
  }
}

export function nativeBridge(): NativeBridge | undefined {
  return window.__HALVENROD__;
}

/** True inside the desktop shell; false in the preview opened in an ordinary browser. */
export const inShell = (): boolean => nativeBridge() !== undefined;

export function invoke<T = unknown>(command: string, args: object = {}): Promise<T> {
  const bridge = nativeBridge();
  if (!bridge) return previewInvoke(command) as Promise<T>;
  try {
    return Promise.resolve(bridge.invoke(command, args)) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/**
 * Subscribes to an event and answers the operation that undoes it. A shell may hand the
 * undo operation back later; the promise covers both. No events outside the shell.
 */
export async function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const bridge = nativeBridge();
  if (!bridge) return () => {};
  const off = await bridge.listen(event, handler);
  return typeof off === 'function' ? off : () => {};
}
