import { render } from 'lit-html';
import { installWatchers, mount, unmount } from './actions';
import { setRenderer } from './store';
import { app, listenToDocument } from './views/shell';

const root = document.getElementById('app')!;
setRenderer(() => render(app(), root));
installWatchers();
const stopListening = listenToDocument();
mount();
// Leaving the page cancels a running browser sign-in and stops the timers.
window.addEventListener('pagehide', () => {
  unmount();
  stopListening();
}, { once: true });
