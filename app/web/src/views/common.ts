// Pieces shared by several tabs: the progress bar, the message banners, the
// launcher update banner and the skin drawings.
import { html, nothing, type TemplateResult } from 'lit-html';
import { ref } from 'lit-html/directives/ref.js';
import { d, checkLauncherUpdate, dismissErrorText, installLauncherUpdate, openAccount, openFolder, retryLaunch } from '../actions';
import { percent, phaseLabel, type Progress } from '../format';
import { drawSkin } from '../skin';
import { S } from '../store';
import { icon } from './icons';

export function progressBar(p: Progress, full: boolean): TemplateResult {
  const pct = percent(p);
  const caption = `${phaseLabel(p) ?? p.message}${pct === null ? '' : ` ${pct}%`}`;
  return html`<div class="progress ${full ? 'progress-full' : 'progress-compact'}">
    ${full ? html`<div class="progress-caption"><span>${phaseLabel(p) ?? p.message}</span>${pct === null ? nothing : html`<span>${pct}%</span>`}</div>` : nothing}
    <div class="progress-track ${pct === null ? 'indeterminate' : ''}" role="progressbar" aria-valuemin="0" aria-valuemax="100"
      aria-label=${caption} aria-valuenow=${pct === null ? nothing : pct}>
      <div class="progress-bar" style=${`width: ${pct === null ? 30 : pct}%`}></div>
    </div>
  </div>`;
}

export function messageBanners(): TemplateResult {
  const text = S.errorText;
  return html`
    ${text ? html`<div class="banner banner-error" role="alert">
      <p>${text}</p>
      <div class="banner-actions">
        ${S.retryKind !== null ? html`<button class="button" ?disabled=${S.busy || S.accountBusy}
          @click=${retryLaunch}>${S.retryKind ? 'Повторить установку' : 'Повторить запуск'}</button>` : nothing}
        ${text.includes('runtime-preparation-error.json') ? html`<button class="button" @click=${() => void openFolder(true)}>Отчёт об ошибке</button>` : nothing}
        ${text.includes('Вход в HALV ID истёк') ? html`<button class="button" @click=${() => void openAccount()}>Войти заново</button>` : nothing}
        <button class="icon-button" aria-label="Закрыть сообщение" title="Закрыть сообщение"
          @click=${dismissErrorText}>${icon('close', 18)}</button>
      </div>
    </div>` : nothing}
    ${S.noticeText ? html`<div class="banner banner-notice" role="status"><p>${S.noticeText}</p></div>` : nothing}`;
}

export function updateBanner(): TemplateResult | typeof nothing {
  const dv = d();
  const up = S.launcherUpdate;
  if (!(S.updatePhase === 'checking' || S.updatePhase === 'installing' || S.updateError || dv.updateAvailable)) return nothing;
  const title = S.updateError ? 'Обновление пока недоступно'
    : S.updatePhase === 'installing' ? 'Обновляем лаунчер'
    : S.updatePhase === 'checking' ? 'Проверяем обновления лаунчера'
    : `Доступен лаунчер ${up?.version ?? ''}`;
  const text = S.updateError || S.updateProgress?.message ||
    (S.updatePhase === 'checking' ? 'Это займёт несколько секунд.' : '') || up?.notes || 'Проверяем подписанный выпуск.';
  const note = S.updatesPaused && S.updatePhase !== 'installing'
    ? 'После восстановления предыдущей версии автообновление приостановлено. Повторить установку можно кнопкой справа.'
    : dv.running ? 'Лаунчер обновится автоматически после закрытия Minecraft.'
    // After a failed install nothing starts by itself until the next check, so the promise is not shown then.
    : dv.updateAvailable && S.updatePhase !== 'installing' && S.updatePhase !== 'checking' && !S.updateError
      ? 'Обновление начнётся автоматически, как только завершится текущая операция.' : '';
  return html`<section class="update-banner ${S.updateError ? 'is-error' : ''}" role="region" aria-label="Обновление лаунчера"
    data-error=${S.updateError ? 'true' : 'false'}>
    <div class="update-banner-icon">${icon(S.updateError ? 'help' : 'download')}</div>
    <div class="update-banner-body">
      <h2 class="update-banner-title">${title}</h2>
      <p class="update-banner-text">${text}</p>
      ${note ? html`<p class="update-banner-note">${note}</p>` : nothing}
      ${S.updatePhase === 'installing' && S.updateProgress ? progressBar(S.updateProgress, true) : nothing}
    </div>
    <div class="update-banner-action">
      ${S.updateError
        ? html`<button class="button" ?disabled=${S.updatePhase === 'installing' || S.updatePhase === 'checking'} @click=${() => void checkLauncherUpdate()}>Повторить проверку</button>`
        : S.updatePhase !== 'installing' && S.updatePhase !== 'checking'
          ? html`<button class="button button-primary"
              ?disabled=${!S.startupReady || S.updatePhase === 'checking' || S.busy || S.accountBusy || dv.running || dv.browserFlow}
              @click=${() => void installLauncherUpdate()}>Обновить и перезапустить</button>`
          : nothing}
    </div>
  </section>`;
}

// Decoded skin images by data address, so that re-renders do not decode again.
const images = new Map<string, Promise<HTMLImageElement>>();

function loadImage(url: string): Promise<HTMLImageElement> {
  let p = images.get(url);
  if (!p) {
    p = new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('image'));
      img.src = url;
    });
    images.set(url, p);
  }
  return p;
}

/** A canvas with a skin drawing: hidden until the image is decoded and drawn. */
export function skinCanvas(url: string, variant: string, headOnly: boolean, cls: string, label = 'Скин Minecraft'): TemplateResult {
  const key = `${variant}|${headOnly}|${url}`;
  return html`<canvas class="skin-canvas ${cls}" role="img" aria-label=${label} data-skin-key=${key}
    ${ref((el) => {
      if (!(el instanceof HTMLCanvasElement) || el.dataset.drawn === key) return;
      el.dataset.drawn = key;
      el.hidden = true;
      loadImage(url).then((img) => {
        if (el.dataset.drawn === key && drawSkin(el, img, variant, headOnly)) el.hidden = false;
      }, () => {});
    })}></canvas>`;
}
