// Simple 24 x 24 line icons, drawn with the current text colour.
import { svg, html, type TemplateResult } from 'lit-html';

const PATHS: Record<string, ReturnType<typeof svg>> = {
  play: svg`<path d="M8 5.5v13l10-6.5z"/>`,
  world: svg`<circle cx="12" cy="12" r="8.5"/><path d="M3.5 12h17M12 3.5c2.6 2.8 2.6 14.2 0 17M12 3.5c-2.6 2.8-2.6 14.2 0 17"/>`,
  settings: svg`<circle cx="12" cy="12" r="3"/><path d="M12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1M5.6 18.4l2.1-2.1M16.3 7.7l2.1-2.1"/>`,
  user: svg`<circle cx="12" cy="8.5" r="3.8"/><path d="M4.5 20c1.2-4 4-5.8 7.5-5.8s6.3 1.8 7.5 5.8"/>`,
  refresh: svg`<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3"/><path d="M19.5 4.5v4h-4"/>`,
  check: svg`<path d="M5 12.5l4.5 4.5L19 7.5"/>`,
  shield: svg`<path d="M12 3.5l7 2.8v5.2c0 4.4-3 7.6-7 9-4-1.4-7-4.6-7-9V6.3z"/><path d="M9 12l2.2 2.2L15.5 10"/>`,
  download: svg`<path d="M12 4v11M7.5 10.5L12 15l4.5-4.5M5 19.5h14"/>`,
  arrow: svg`<path d="M5 12h13M13 7l5 5-5 5"/>`,
  close: svg`<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>`,
  help: svg`<circle cx="12" cy="12" r="8.5"/><path d="M9.6 9.5a2.5 2.5 0 1 1 3.4 2.3c-.7.3-1 .8-1 1.6v.6M12 16.8v.2"/>`,
  home: svg`<path d="M4 11l8-6.5 8 6.5M6.5 9.5V19.5h11V9.5"/><path d="M10 19.5v-5h4v5"/>`,
  ship: svg`<path d="M4 15.5h16l-2.5 4h-11zM6.5 15.5v-4h11v4M9.5 11.5V7.5h5v4M12 4v3.5"/>`,
  crystal: svg`<path d="M12 3l6 6-6 12-6-12z"/><path d="M6 9h12M12 3v18"/>`,
};

export function icon(name: keyof typeof PATHS | string, size = 20): TemplateResult {
  return html`<svg class="icon" width=${size} height=${size} viewBox="0 0 24 24" fill="none" stroke="currentColor"
    stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${PATHS[name]}</svg>`;
}

export function logo(): TemplateResult {
  return html`<svg class="logo" width="36" height="36" viewBox="0 0 36 36" aria-hidden="true" focusable="false">
    <circle cx="18" cy="18" r="17" fill="#1b2230" stroke="#b9a7fa" stroke-width="2"/>
    <path d="M11 10h4v6h6v-6h4v16h-4v-6h-6v6h-4z" fill="#edf0fb" shape-rendering="crispEdges"/>
    <rect x="24" y="8" width="4" height="4" fill="#8ad8c3" shape-rendering="crispEdges"/>
  </svg>`;
}

export function wordMark(): TemplateResult {
  return html`<svg class="word-mark" width="118" height="14" viewBox="0 0 118 14" role="img" aria-label="HALVENROD">
    <text x="0" y="12" fill="#edf0fb" font-family="'Press Start 2P', monospace" font-size="12.2" textLength="118"
      lengthAdjust="spacingAndGlyphs">HALVENROD</text>
  </svg>`;
}
