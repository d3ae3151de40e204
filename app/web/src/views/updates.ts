// The updates tab: the launcher and pack version cards and the release history.
import { html, nothing, type TemplateResult } from 'lit-html';
import { checkLauncherUpdate, d, showTab } from '../actions';
import { formatDayMonthTime, versionLabel } from '../format';
import { RELEASE_HISTORY } from '../history';
import { S } from '../store';
import { icon } from './icons';

function launcherCard(): TemplateResult {
  const dv = d();
  const snap = S.snapshot;
  const supported = snap?.launcherUpdateSupported === true;
  const up = S.launcherUpdate;
  let status: string;
  let tone = '';
  if (S.updatePhase === 'installing') status = 'Устанавливаем обновление';
  else if (S.updatePhase === 'checking') status = 'Проверяем подписанный выпуск';
  else if (S.updateError) { status = 'Проверка не удалась'; tone = 'attention'; }
  else if (up?.available && up.version !== snap?.version) status = `Доступна версия ${up.version}`;
  else if (up) { status = 'У вас актуальная версия'; if (!S.busy && !S.accountBusy && !dv.running) tone = 'ready'; }
  else if (supported) status = 'Ожидаем проверки обновлений';
  else status = 'Проверка лаунчера недоступна';
  return html`<section class="card version-card" aria-label="Лаунчер">
    <div class="card-head">${icon('shield')}<h2 class="card-title">Лаунчер</h2></div>
    <p class="muted">Установленная версия</p>
    <p class="version-value">${snap?.version ?? 'Уточняем установленную версию'}</p>
    <p class="status-line" data-tone=${tone}>${status}</p>
    ${supported || S.lastUpdateCheckAt !== null ? html`<div class="card-footer">
      ${supported ? html`<button class="button" ?disabled=${S.updatePhase === 'checking' || S.updatePhase === 'installing' || S.busy || S.accountBusy}
        @click=${() => void checkLauncherUpdate()}>${icon('refresh', 16)} Проверить обновления</button>` : nothing}
      ${S.lastUpdateCheckAt !== null ? html`<span class="muted">Последняя проверка ${formatDayMonthTime(S.lastUpdateCheckAt)}</span>` : nothing}
    </div>` : nothing}
  </section>`;
}

function packCard(): TemplateResult {
  const dv = d();
  const installed = dv.installedRelease !== undefined ? versionLabel(dv.installedRelease) : undefined;
  const available = dv.catalogRelease !== undefined ? versionLabel(dv.catalogRelease) : undefined;
  const differ = installed !== undefined && available !== undefined && installed !== available;
  let label: string;
  let value: string | undefined;
  if (installed !== undefined) { label = 'Установленная версия'; value = installed; }
  else if (available !== undefined) { label = S.catalogOffline ? 'Версия в сохранённом каталоге' : 'Версия для установки'; value = available; }
  else { label = 'Сведения о версии недоступны'; }
  let status: string;
  let tone = '';
  if (S.catalogOffline) {
    status = differ ? `В сохранённом каталоге ${available}` : 'Используем сохранённый каталог';
    tone = 'caution';
  } else if (differ) status = `Доступна версия ${available}`;
  else if (installed !== undefined && installed === available) { status = 'Сборка актуальна'; tone = 'ready'; }
  else if (available !== undefined && installed === undefined) status = 'Сборка пока не установлена';
  else status = 'Нет данных из каталога сборки';
  const primary = !S.catalogOffline && available !== undefined && (installed === undefined || installed !== available);
  return html`<section class="card version-card" aria-label="Игровая сборка">
    <div class="card-head">${icon('crystal')}<h2 class="card-title">Игровая сборка</h2></div>
    <p class="muted">${label}</p>
    ${value !== undefined ? html`<p class="version-value">${value}</p>` : nothing}
    <p class="status-line" data-tone=${tone}>${status}</p>
    ${differ && !S.catalogOffline ? html`<p class="hint">Обновление установится при следующем запуске через лаунчер.</p>` : nothing}
    <div class="card-footer">
      <button class="button ${primary ? 'button-primary' : ''}" @click=${() => showTab('play')}>${icon('play', 16)} К запуску игры</button>
      ${S.catalogCheckedAt !== null ? html`<span class="muted">Каталог проверен ${formatDayMonthTime(S.catalogCheckedAt)}</span>` : nothing}
    </div>
  </section>`;
}

function history(): TemplateResult {
  const up = S.launcherUpdate;
  const extra = up && up.notes && !RELEASE_HISTORY.some((r) => r.kind === 'Лаунчер' && r.version === up.version);
  return html`<section class="history" aria-labelledby="history-title">
    <h2 class="section-title" id="history-title">История версий</h2>
    <ol class="history-list">
      ${extra ? html`<li class="history-entry"><div class="history-meta"><span class="badge">Лаунчер</span><span class="mono">${up.version}</span></div>
        <h3>Изменения в лаунчере</h3><p class="history-notes">${up.notes}</p></li>` : nothing}
      ${RELEASE_HISTORY.map((r) => html`<li class="history-entry">
        <div class="history-meta"><span class="badge ${r.kind === 'Сборка' ? 'badge-pack' : ''}">${r.kind}</span>
          <span class="mono">${r.version}</span><time datetime=${r.date}>${r.dateText}</time></div>
        <h3>${r.title}</h3><p>${r.text}</p>
        ${r.commands ? html`<ul class="commands" aria-label="Команды для поз">${r.commands.map((c) => html`<li><code>${c}</code></li>`)}</ul>` : nothing}
      </li>`)}
    </ol>
  </section>`;
}

export function updatesTab(): TemplateResult {
  return html`<section class="updates-tab" role="region" aria-label="Версии лаунчера и сборки">
    <div class="card-grid">${launcherCard()}${packCard()}</div>
    ${history()}
  </section>`;
}
