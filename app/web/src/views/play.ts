// The play tab: the launch panel with its one main action, progress, plan and
// issue card, the service status line, the last world, the pack selector and the news.
import { html, nothing, type TemplateResult } from 'lit-html';
import {
  closeStatusMenu, d, dismissError, launchPack, openAbout, openAccount, openFolder, openReport, refreshStatus,
  requestInstallPlan, retryLaunch, runIssueAction, selectServer, showTab, toggleStatusMenu, togglePlan,
} from '../actions';
import type { Derived } from '../derive';
import { byteSize, formatHourMinute, formatWorldDate, percent, phaseLabel, versionLabel } from '../format';
import { MODS, PACK_VERSION } from '../mods';
import { S } from '../store';
import type { LocalTarget } from '../types';
import { progressBar, updateBanner } from './common';
import { icon } from './icons';
import metroUrl from '../assets/launcher-metro.jpg';

export const ISSUE_ACTIONS: Record<string, { title: string; button: string }> = {
  retry: { title: 'Подготовка прервалась', button: 'Повторить' },
  sign_in: { title: 'Нужно подтвердить вход', button: 'Открыть аккаунт' },
  free_space: { title: 'Недостаточно места на диске', button: 'Открыть папку сборки' },
  repair: { title: 'Нужно проверить файлы сборки', button: 'Проверить сборку' },
  settings: { title: 'Проверь настройки запуска', button: 'Открыть настройки' },
  offline: { title: 'Служба входа не ответила', button: 'Играть офлайн' },
  without_shaders: { title: 'Minecraft сообщил об ошибке шейдеров', button: 'Запустить без шейдеров' },
  report: { title: 'Minecraft завершился с ошибкой', button: 'Показать отчёт' },
};

export function statusTitle(dv: Derived): string {
  const issue = S.launchIssue;
  if (dv.hasError && issue) return ISSUE_ACTIONS[issue.action]?.title ?? 'Не удалось завершить операцию';
  if (dv.errorNeedsAction) return 'Не удалось завершить операцию';
  if (S.busy) return S.progress?.message || 'Готовим сборку';
  if (dv.running) return 'Minecraft запущен';
  // Play stays disabled for the whole run after a failed start-up: no title may promise it.
  if (S.startupError) return 'Запуск недоступен';
  if (S.catalogLoading) return 'Проверяем сборку';
  if (!S.catalogVerified && dv.lanReady) return 'Доступен вход по LAN';
  if (dv.offlineMode) return 'Готово к одиночной игре';
  if (dv.selectedServer) {
    if (dv.packUpdateAvailable) return 'Доступно обновление';
    if (dv.prepared) return 'Готово к запуску';
    return 'Сборка ещё не установлена';
  }
  return 'Сборка пока недоступна';
}

function metaText(dv: Derived): string {
  const snap = S.snapshot;
  if (!S.catalogVerified && dv.lanReady) return `Локальный профиль ${dv.lan?.profile?.name ?? ''}`;
  if (dv.offlineMode) return `Установлена ${versionLabel(dv.offlineProfileId ? snap?.installedReleases?.[dv.offlineProfileId] : undefined)}`;
  if (S.catalogOffline) return 'Показан сохранённый каталог';
  if (dv.packUpdateAvailable) return `${versionLabel(dv.installedRelease)} → ${versionLabel(dv.catalogRelease)}`;
  if (dv.installedRelease !== undefined) return `Установлена ${versionLabel(dv.installedRelease)}`;
  if (dv.selectedServer) return `Minecraft ${dv.selectedServer.minecraft ?? ''} · NeoForge`;
  return 'Обнови данные каталога в разделе «Поддержка».';
}

function planButton(dv: Derived): TemplateResult {
  const plan = S.installPlan;
  if (plan) {
    const size = byteSize(plan.downloadBytes);
    return html`<button class="plan-button" aria-expanded=${S.planExpanded ? 'true' : 'false'} aria-controls="install-details"
      aria-label=${`Детали обновления, ${size} к загрузке`} title="Оценка загрузки и место на диске"
      @click=${togglePlan}>${size} ${icon('arrow', 14)}</button>`;
  }
  return html`<button class="plan-button" ?disabled=${dv.onlineDisabled && !S.planLoading}
    @click=${() => void requestInstallPlan()}>${S.planLoading ? 'Считаем объём…' : 'Узнать объём загрузки'}</button>`;
}

function lineUnderTitle(dv: Derived): TemplateResult | typeof nothing {
  // A failed start-up keeps its sentence beside any later one: it is why play stays disabled.
  const startup = S.startupError && !S.busy && S.startupError !== S.errorText
    ? html`<p class="panel-line panel-error">${S.startupError}</p>` : nothing;
  if (dv.hasError && S.errorText) return html`${startup}<p class="panel-line panel-error">${S.errorText}</p>`;
  if (startup !== nothing) return startup;
  if (S.busy && S.progress) {
    const pct = percent(S.progress);
    return html`<p class="panel-line">${phaseLabel(S.progress) ?? 'Подготовка игры'}${pct === null ? '' : ` · ${pct}%`}</p>`;
  }
  const plan = S.installPlan;
  return html`<p class="panel-line panel-meta"><span>${metaText(dv)}</span>${dv.showPlan ? planButton(dv) : nothing}
    ${dv.showPlan && plan && plan.freeDiskBytes < plan.requiredDiskBytes ? html`<span class="caution" role="status">Может не хватить места</span>` : nothing}</p>`;
}

function planDetails(dv: Derived): TemplateResult | typeof nothing {
  const plan = S.installPlan;
  if (!dv.showPlan || !plan || dv.hasError) return nothing;
  return html`<section id="install-details" class="plan-details" aria-label="Объём обновления" ?hidden=${!S.planExpanded}>
    <dl>
      <div><dt>Файлов к установке</dt><dd>${plan.changedFiles}</dd></div>
      <div><dt>К загрузке</dt><dd>${byteSize(plan.downloadBytes)}</dd></div>
      <div><dt>Место для файлов</dt><dd>${byteSize(plan.requiredDiskBytes)}</dd></div>
      <div><dt>Свободно</dt><dd>${byteSize(plan.freeDiskBytes)}</dd></div>
    </dl>
  </section>`;
}

const offlineTarget = (dv: Derived): LocalTarget | null =>
  dv.offlineProfileId ? { mode: 'offline', id: dv.offlineProfileId } : null;

function busyLabel(dv: Derived, label: string): string {
  if (S.busy) return 'Подготовка…';
  if (dv.running) return 'Игра запущена';
  return label;
}

function mainAction(dv: Derived): TemplateResult {
  const issue = S.launchIssue;
  if (dv.errorNeedsAction && issue) {
    const reportPrimary = issue.action === 'report' || (issue.action === 'offline' && !dv.offlineProfileId);
    const report = html`<button class="button ${reportPrimary ? 'button-primary' : ''}" ?disabled=${S.reportLoading || !dv.currentPackId}
      @click=${() => void openReport()}>Показать отчёт</button>`;
    if (S.memoryFailure) {
      return html`<button class="button button-primary" ?disabled=${dv.running || S.accountBusy || S.updatePhase === 'installing'}
        @click=${() => runIssueAction('retry')}>Повторить запуск</button>
        <button class="button" @click=${() => runIssueAction('settings')}>Открыть настройки</button>${report}`;
    }
    const entry = ISSUE_ACTIONS[issue.action];
    const showAction = entry && issue.action !== 'report' && !(issue.action === 'offline' && !dv.offlineProfileId);
    const disabled = dv.running || S.updatePhase === 'installing' || S.planLoading ||
      (issue.action === 'repair' && dv.onlineDisabled) || (issue.action === 'offline' && dv.offlineDisabled);
    return html`${showAction ? html`<button class="button button-primary" ?disabled=${disabled}
      @click=${() => runIssueAction(issue.action)}>${entry.button}</button>` : nothing}${report}`;
  }
  if (dv.errorNeedsAction) {
    const text = S.errorText;
    return html`
      ${S.retryKind !== null ? html`<button class="button button-primary" ?disabled=${S.busy || S.accountBusy || S.updatePhase === 'installing'}
        @click=${retryLaunch}>${S.retryKind ? 'Повторить установку' : 'Повторить запуск'}</button>` : nothing}
      ${text.includes('runtime-preparation-error.json') ? html`<button class="button" @click=${() => void openFolder(true)}>Отчёт об ошибке</button>` : nothing}
      ${text.includes('Вход в HALV ID истёк') ? html`<button class="button ${S.retryKind === null ? 'button-primary' : ''}"
        @click=${() => void openAccount()}>Войти заново</button>` : nothing}`;
  }
  if (dv.lanReady && dv.lan && !S.catalogVerified) {
    const lan = dv.lan;
    return html`<button class="button button-primary button-play" ?disabled=${dv.lanDisabled}
      @click=${() => void launchPack({ local: { mode: 'lan', id: lan.serverId } })}>${icon('home')} ${busyLabel(dv, 'Играть по LAN')}</button>`;
  }
  if (dv.offlineProfileId && dv.offlineMode) {
    return html`<button class="button button-primary button-play" ?disabled=${dv.offlineDisabled}
      @click=${() => void launchPack({ local: offlineTarget(dv) })}>${icon('world')} ${busyLabel(dv, 'Играть офлайн')}</button>`;
  }
  const server = dv.selectedServer;
  let label = 'Установить сборку';
  if (S.busy) label = 'Подготовка…';
  else if (dv.running) label = 'Игра запущена';
  else if (dv.prepared && server) {
    const local = S.snapshot?.localClient === true;
    if ((server.playable || local) && !S.snapshot?.profile) label = 'Войти в HALV ID';
    else if (server.playable && dv.packUpdateAvailable) label = 'Обновить и играть';
    else if (server.playable) label = 'Играть';
    else if (local) label = 'Запустить клиент';
  }
  return html`<button class="button button-primary button-play" data-main-action ?disabled=${dv.onlineDisabled}
    @click=${() => void launchPack({ prepare: !dv.prepared })}>${icon(dv.prepared ? 'play' : 'download')} ${label}</button>`;
}

function statusMenu(dv: Derived): TemplateResult {
  const choose = (fn: () => void) => () => {
    closeStatusMenu();
    fn();
  };
  const snap = S.snapshot;
  return html`<div class="status-menu" data-status-menu>
    <button class="icon-button menu-toggle" data-status-toggle aria-label="Действия со сборкой"
      aria-expanded=${S.statusMenuOpen ? 'true' : 'false'} aria-controls="status-menu-list"
      @click=${toggleStatusMenu}>···</button>
    <ul id="status-menu-list" class="menu-list" ?hidden=${!S.statusMenuOpen}>
      <li><button ?disabled=${dv.onlineDisabled} @click=${choose(() => void launchPack({ prepare: true }))}>${icon('refresh', 16)} Проверить и восстановить сборку</button></li>
      ${dv.offlineMode && S.catalogVerified && dv.selectedServer?.playable ? html`<li><button ?disabled=${dv.onlineDisabled}
        @click=${choose(() => void launchPack({ prepare: !dv.prepared }))}>${icon('play', 16)} Играть онлайн</button></li>` : nothing}
      ${dv.lan && (S.catalogVerified || !dv.lanReady) ? html`<li><button ?disabled=${dv.lanDisabled}
        @click=${choose(() => void launchPack({ local: { mode: 'lan', id: dv.lan!.serverId } }))}>${icon('home', 16)} Играть по LAN</button></li>` : nothing}
      ${snap?.localClient === true && (!dv.offlineMode || dv.lanReady) ? html`<li><button ?disabled=${dv.offlineDisabled}
        title=${dv.offlineProfileId ? 'Одиночная игра' : 'Один раз проверь сборку через интернет'}
        @click=${choose(() => void launchPack({ local: offlineTarget(dv) }))}>${icon('world', 16)} Играть офлайн</button></li>` : nothing}
      <li><button ?disabled=${!dv.prepared} @click=${choose(() => void openFolder(false))}>${icon('ship', 16)} Папка сборки</button></li>
      <li><button @click=${choose(() => showTab('support'))}>${icon('help', 16)} Поддержка</button></li>
    </ul>
  </div>`;
}

function launchPanel(dv: Derived): TemplateResult {
  const issue = S.launchIssue;
  return html`<section class="launch-panel" data-state=${dv.panelState} aria-label="Запуск сборки">
    <div class="panel-status">
      <div class="panel-status-text">
        <h2 class="panel-title" data-panel-title>${statusTitle(dv)}</h2>
        ${lineUnderTitle(dv)}
        ${dv.showPlan && S.planError ? html`<p class="panel-line panel-error">${S.planError}</p>` : nothing}
        ${dv.running && dv.packUpdateAvailable ? html`<p class="panel-line">Обновление появится после закрытия Minecraft.</p>` : nothing}
        ${S.noticeText && !S.busy && !dv.hasError ? html`<p class="panel-line panel-notice" role="status">${S.noticeText}</p>` : nothing}
        ${dv.hasError && issue ? html`<p class="issue-code">${issue.stage} · ${issue.code}</p>` : nothing}
      </div>
      <div class="panel-actions">
        ${mainAction(dv)}
        ${statusMenu(dv)}
        ${dv.hasError ? html`<button class="icon-button" aria-label="Закрыть сообщение" title="Закрыть сообщение"
          @click=${dismissError}>${icon('close', 18)}</button>` : nothing}
      </div>
    </div>
    ${S.busy && S.progress ? progressBar(S.progress, false) : nothing}
    ${planDetails(dv)}
    ${updateBanner()}
  </section>`;
}

function serviceLine(dv: Derived): TemplateResult {
  const status = S.serviceStatus;
  const items: Array<[string, boolean | undefined]> = [
    ['Сервер', status?.game], ['HALV ID', status?.account], ['Каталог', status?.downloads],
  ];
  return html`<div class="service-line" aria-label="Состояние служб" role="group">
    <span class="service-caption">Состояние служб</span>
    ${items.map(([name, flag]) => {
      const health = dv.statusFresh ? (flag ? 'up' : 'down') : 'unknown';
      const text = health === 'up' ? 'Доступно' : health === 'down' ? 'Нет ответа'
        : S.statusChecking ? 'Проверяем' : status ? 'Данные устарели' : 'Нет данных';
      return html`<span class="service-item" data-health=${health} title=${`${name} · ${text}`}>
        <span class="dot" aria-hidden="true"></span>${name}<span class="visually-hidden"> · ${text}</span></span>`;
    })}
    <button class="icon-button" aria-label="Проверить состояние служб" ?disabled=${S.statusChecking}
      title=${status ? `Проверено в ${formatHourMinute(status.checkedAt)}. Проверить снова` : 'Проверить состояние служб'}
      @click=${() => void refreshStatus()}>${icon('refresh', 16)}</button>
  </div>`;
}

function lastWorld(dv: Derived): TemplateResult | typeof nothing {
  const last = S.lastWorld;
  if (!last || last.profileId !== dv.offlineProfileId) return nothing;
  const world = last.world;
  return html`<button class="world-shortcut" ?disabled=${dv.offlineDisabled}
    title=${`${world.name} · ${formatWorldDate(world.lastPlayed)}`} aria-label=${`Продолжить игру в мире ${world.name}`}
    @click=${() => void launchPack({ local: { mode: 'offline', id: dv.offlineProfileId!, worldKey: world.key } })}>
    ${icon('world', 18)}<span><span class="world-caption">Одиночная игра</span><span class="world-name">${world.name}</span></span>
  </button>`;
}

function packSelector(dv: Derived): TemplateResult | typeof nothing {
  if (S.servers.length <= 1) return nothing;
  return html`<label class="field pack-selector"><span class="field-label">Игровая сборка</span>
    <select .value=${S.selectedServerId} ?disabled=${S.busy || dv.running || S.updatePhase === 'installing'}
      @change=${(e: Event) => selectServer((e.target as HTMLSelectElement).value)}>
      ${S.servers.map((x) => html`<option value=${x.id} ?selected=${x.id === S.selectedServerId}>${x.name}</option>`)}
    </select></label>`;
}

export function playTab(): TemplateResult {
  const dv = d();
  return html`<div class="play-tab">
    ${launchPanel(dv)}
    ${footer(dv)}
    ${packSelector(dv)}
    <article class="news-card">
      <div class="news-text">
        <p class="kicker">Экспедиции</p>
        <h2>Метро над долиной открыто</h2>
        <p>Новая линия связывает базу с дальними рудниками. Собирайте составы, прокладывайте пути и ходите в экспедиции вместе.</p>
        <button class="button" @click=${() => openAbout('server')}>Об экспедициях ${icon('arrow', 16)}</button>
      </div>
      <img class="news-picture" src=${metroUrl} alt="Поезд метро HALVENROD ночью над долиной" width="1476" height="830" fetchpriority="high">
    </article>
    <div class="home-links">
      <button class="home-link" @click=${() => openAbout('mods')}>${icon('crystal')}<span><span class="home-link-title">Состав сборки</span>
        <span class="home-link-caption">${MODS.length} клиентских модов · ${PACK_VERSION}</span></span></button>
      <button class="home-link" @click=${() => openAbout('start')}>${icon('shield')}<span><span class="home-link-title">Первый запуск</span>
        <span class="home-link-caption">Установка, HALV ID и первые задания</span></span></button>
    </div>
    <footer class="play-footer"><span>Minecraft ${dv.selectedServer?.minecraft ?? '1.21.1'} · NeoForge</span>
      <span>Лаунчер ${S.snapshot?.version ?? '—'}</span></footer>
  </div>`;
}

function footer(dv: Derived): TemplateResult | typeof nothing {
  const status = window.__HALVENROD__ ? serviceLine(dv) : nothing;
  const world = lastWorld(dv);
  if (status === nothing && world === nothing) return nothing;
  return html`<div class="panel-footer">${status}${world}</div>`;
}
