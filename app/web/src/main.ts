import './styles.css';
import { startEarly } from './early';

// The page's first commands do not wait for the rest of its script.
startEarly();
void import('./app');
