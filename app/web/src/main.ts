import './styles.css';
import { render } from 'lit-html';
import { installWatchers, mount } from './actions';
import { setRenderer } from './store';
import { app } from './views/shell';

const root = document.getElementById('app')!;
setRenderer(() => render(app(), root));
installWatchers();
mount();
