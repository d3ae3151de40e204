// The page's operations, one module per feature; views call these and never edit the state.
import { watchAccount } from './account';
import { watchLaunch } from './launch';
import { watchUpdates } from './updates';

export { d, shell } from './context';
export * from './account';
export * from './launch';
export * from './navigation';
export * from './settings';
export * from './startup';
export * from './support';
export * from './updates';

export function installWatchers(): void {
  watchLaunch();
  watchAccount();
  watchUpdates();
}
