import './styles.css';
import { render } from 'lit-html';
import { installWatchers, mount, unmount } from './actions';
import { setRenderer } from './store';
import { app } from './views/shell';

const root = document.getElementById('app')!;
setRenderer(() => render(app(), root));
installWatchers();
mount();
// Leaving the page cancels a running browser sign-in and stops the timers.
window.addEventListener('pagehide', unmount, { once: true });
