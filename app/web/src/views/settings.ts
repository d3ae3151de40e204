// The settings and support tabs and the memory and report dialogs.
import { html, nothing, type TemplateResult } from 'lit-html';
import { live } from 'lit-html/directives/live.js';
import {
  autoMemoryAndLaunch, closeDialog, copyReport, d, editMemoryDraft, keepLimitAndLaunch, launchPack, loadCatalog, openAbout,
  openFolder, openReport, reportText, saveSettings, shell, showTab,
} from '../actions';
import { gigabytes, sizeText, versionLabel } from '../format';
import { S } from '../store';
import { icon } from './icons';
import pressStartLicense from '@fontsource/press-start-2p/LICENSE?raw';
import tiny5License from '@fontsource/tiny5/LICENSE?raw';

export function settingsTab(): TemplateResult {
  const dv = d();
  const draft = S.memoryDraft;
  const status = S.memoryStatus;
  const saveDisabled = S.catalogLoading || S.busy || dv.running || S.updatePhase === 'installing' || !S.startupReady;
  const submit = (e: Event): void => {
    e.preventDefault();
    if (!saveDisabled) void saveSettings();
  };
  return html`<form class="settings-tab" @submit=${submit}>
    <div class="card-grid">
      <section class="card" aria-label="Память для Minecraft">
        <div class="card-head">${icon('settings')}<h2 class="card-title">Память для Minecraft</h2></div>
        <label class="field"><span class="field-label">Режим выделения памяти</span>
          <select name="memoryMode" .value=${live(draft.automaticMemory ? 'auto' : 'manual')}
            @change=${(e: Event) => editMemoryDraft({ automaticMemory: (e.target as HTMLSelectElement).value === 'auto' })}>
            <option value="auto" ?selected=${draft.automaticMemory}>Автоматически — рекомендуется</option>
            <option value="manual" ?selected=${!draft.automaticMemory}>Мой лимит</option>
          </select></label>
        <p class="hint">${draft.automaticMemory
          ? 'Перед каждым запуском лаунчер подбирает лимит и оставляет запас системе, графике и модам.'
          : 'Установи максимальный объём памяти, который сможет использовать Minecraft.'}</p>
        ${!draft.automaticMemory ? html`<label class="field slider-field"><span class="field-label">Мой лимит
            <output class="slider-value">${sizeText(draft.ramMb)}</output></span>
          <input type="range" name="ramMb" min="2048" max="16384" step="512" .value=${live(String(draft.ramMb))}
            aria-valuetext=${sizeText(draft.ramMb)}
            @input=${(e: Event) => editMemoryDraft({ ramMb: Number((e.target as HTMLInputElement).value) })}>
          <span class="slider-ends" aria-hidden="true"><span>2 ГБ</span><span>16 ГБ</span></span></label>` : nothing}
        <label class="check"><input type="checkbox" name="ignoreMemoryChecks" .checked=${live(draft.ignoreMemoryChecks)}
          @change=${(e: Event) => editMemoryDraft({ ignoreMemoryChecks: (e.target as HTMLInputElement).checked })}>
          <span>Игнорировать проверку свободной памяти</span></label>
        ${draft.ignoreMemoryChecks ? html`<p class="warning" role="alert">При нехватке памяти Minecraft и система могут зависнуть или завершиться с ошибкой. Лаунчер пропустит проверку перед запуском.</p>` : nothing}
      </section>
      <section class="card" aria-label="Память компьютера">
        <div class="card-head">${icon('crystal')}<h2 class="card-title">Память компьютера</h2></div>
        <dl class="readings">
          <div><dt>${status && !status.canAutoLaunch ? 'Минимум для сборки' : 'Рекомендуемый лимит'}</dt>
            <dd>${status ? sizeText(status.recommendedMb) : '—'}</dd></div>
          ${status ? html`<div><dt>Доступно сейчас</dt><dd>${sizeText(status.availableMb)}</dd></div>
            <div><dt>Установлено ОЗУ</dt><dd>${sizeText(status.totalMb)}</dd></div>` : nothing}
        </dl>
        ${status ? (!status.canAutoLaunch ? html`<p class="caution">Сейчас памяти для автоматического запуска недостаточно.</p>` : nothing)
          : html`<p class="muted">Показания появятся после проверки памяти.</p>`}
      </section>
      <section class="card card-wide" aria-label="Игровые данные">
        <div class="card-head">${icon('ship')}<h2 class="card-title">Игровые данные</h2></div>
        <p class="muted">Миры и настройки хранятся в папках установленных сборок.</p>
        <label class="field"><span class="field-label">Папка игровых данных</span>
          <input readonly .value=${S.snapshot?.dataDirectory ?? 'Загрузка…'}></label>
        <button type="button" class="button" ?disabled=${!dv.prepared} @click=${() => void openFolder(false)}>Открыть папку сборки</button>
      </section>
    </div>
    <div class="form-actions">
      <button type="submit" class="button button-primary" ?disabled=${saveDisabled}>${icon('check', 16)} Сохранить настройки</button>
      <button type="button" class="button" @click=${() => showTab('play')}>К запуску игры</button>
    </div>
  </form>`;
}

export function supportTab(): TemplateResult {
  const dv = d();
  const catalogState = S.catalogLoading ? ['loading', 'Проверяем соединение.'] : S.catalogVerified ? ['verified', 'Подпись каталога подтверждена.']
    : S.catalogOffline ? ['cached', 'Показан сохранённый каталог.'] : ['unavailable', 'Каталог недоступен.'];
  const folders = dv.prepared || dv.offlineProfileId !== undefined;
  return html`<section class="support-tab" role="region" aria-label="Восстановление и диагностика">
    <div class="card-grid">
      <section class="card" aria-label="Проверка файлов">
        <div class="card-head">${icon('refresh')}<h2 class="card-title">Проверка файлов</h2></div>
        <p class="muted">Если установка прервалась или Minecraft перестал запускаться после обновления, проверь сборку.</p>
        <ol class="steps" aria-label="Этапы проверки"><li>Сверка файлов</li><li>Загрузка пропавших или изменённых файлов</li><li>Проверка готовности Minecraft</li></ol>
        <button class="button button-primary" ?disabled=${dv.onlineDisabled}
          @click=${() => { showTab('play'); void launchPack({ prepare: true }); }}>Проверить сборку</button>
      </section>
      <section class="card" aria-label="Папка и логи игры">
        <div class="card-head">${icon('ship')}<h2 class="card-title">Папка и логи игры</h2></div>
        <p class="muted">Отчёт для поддержки содержит версию лаунчера, этап и код ошибки. Журналы можно открыть в папке сборки.</p>
        <dl class="readings" aria-label="Установленные версии">
          <div><dt>Лаунчер</dt><dd>${S.snapshot?.version ?? 'Проверяем'}</dd></div>
          <div><dt>Сборка</dt><dd>${dv.installedRelease !== undefined ? versionLabel(dv.installedRelease) : 'Ещё не установлена'}</dd></div>
        </dl>
        <div class="card-actions">
          <button class="button" ?disabled=${!folders} @click=${() => void openFolder(false)}>Папка сборки</button>
          <button class="button" ?disabled=${!folders} @click=${() => void openFolder(true)}>Логи игры</button>
          <button class="button" ?disabled=${!shell || !dv.currentPackId || S.reportLoading} @click=${() => void openReport()}>Показать отчёт</button>
        </div>
      </section>
      <section class="card" aria-label="Частые вопросы">
        <div class="card-head">${icon('help')}<h2 class="card-title">Частые вопросы</h2></div>
        <details class="disclosure"><summary>Где посмотреть причину вылета?</summary>
          <p>Нажми «Показать отчёт» и проверь его содержимое перед копированием. Для просмотра журнала на этом компьютере открой «Логи игры».</p></details>
        <details class="disclosure"><summary>Что делать, если не хватает памяти?</summary>
          <p>Закрой тяжёлые программы и повтори запуск. На странице «Настройки» можно включить автоматический подбор лимита памяти для Minecraft.</p></details>
        <details class="disclosure"><summary>Почему вход через Discord не завершился?</summary>
          <p>Заверши проверку участника в браузере и вернись в лаунчер. Если окно браузера закрылось раньше, отмени вход на странице аккаунта и запусти его снова.</p></details>
      </section>
      <section class="card" aria-label="Каталог сборки">
        <div class="card-head">${icon('shield')}<h2 class="card-title">Каталог сборки</h2></div>
        <p class="status-line catalog-state" data-state=${catalogState[0]}>${catalogState[1]}</p>
        ${dv.catalogRelease !== undefined ? html`<dl class="readings"><div><dt>${S.catalogOffline ? 'Версия в сохранённом каталоге' : 'Версия в каталоге'}</dt>
          <dd>${versionLabel(dv.catalogRelease)}</dd></div></dl>` : nothing}
        <button class="button" ?disabled=${S.catalogLoading || S.busy || dv.running || S.updatePhase === 'installing'}
          @click=${() => void loadCatalog()}>${icon('refresh', 16)} Обновить данные</button>
        <div class="guide-line"><div><p class="guide-title">Как начать играть</p><p class="muted">Первые шаги и полный список модов.</p></div>
          <button class="button" @click=${() => openAbout('start')}>О сборке</button></div>
      </section>
    </div>
    <details class="disclosure licenses"><summary>Лицензии шрифтов</summary>
      <h3>Press Start 2P</h3><pre>${pressStartLicense}</pre>
      <h3>Tiny5</h3><pre>${tiny5License}</pre>
    </details>
  </section>`;
}

export function memoryDialog(): TemplateResult {
  const status = S.memoryStatus!;
  const warning = status.warning === 'low'
    ? 'Для этой сборки этого может не хватить.'
    : 'Сейчас такой лимит может оставить слишком мало памяти системе и модам.';
  return html`<div class="dialog-body">
    <p class="kicker">ПАМЯТЬ ДЛЯ ИГРЫ</p>
    <h2 class="dialog-title">Подберём память за тебя</h2>
    <p>Сохранённый лимит — ${gigabytes(status.selectedMb)}. ${warning}</p>
    <p class="hint">${status.canAutoLaunch ? `Рекомендуем ${gigabytes(status.recommendedMb)}.` : 'Для рекомендованного лимита сначала закрой тяжёлые программы.'} Автоматический режим проверяет свободную память перед каждым запуском. Качество графики сохраняется.</p>
    ${S.errorText ? html`<p class="form-error" role="alert">${S.errorText}</p>` : nothing}
    <div class="dialog-actions">
      <button class="button button-primary" ?disabled=${S.busy || !status.canAutoLaunch} @click=${() => void autoMemoryAndLaunch()}>Подобрать память и запустить</button>
      <button class="button" ?disabled=${S.busy} @click=${keepLimitAndLaunch}>Оставить мой лимит и запустить</button>
      <button class="button button-quiet" @click=${closeDialog}>Закрыть</button>
    </div>
  </div>`;
}

export function reportDialog(): TemplateResult {
  const has = S.report !== null && S.report !== undefined;
  return html`<div class="dialog-body">
    <h2 class="dialog-title">Отчёт для поддержки</h2>
    ${S.reportLoading ? html`<p role="status">Готовим отчёт…</p>` : nothing}
    ${has ? html`<p class="muted">Проверь содержимое перед отправкой.</p>
      <textarea class="report-text" rows="6" readonly aria-label="Содержимое отчёта" .value=${reportText(S.report)}></textarea>
      <button class="button button-primary" @click=${(e: Event) => void copyReport((e.target as HTMLElement).closest('.dialog-body')?.querySelector('textarea') ?? null)}>Скопировать отчёт</button>` : nothing}
    ${S.reportMessage ? html`<p class="muted" role="status">${S.reportMessage}</p>` : nothing}
    <div class="dialog-actions"><button class="button button-quiet" @click=${closeDialog}>Закрыть</button></div>
  </div>`;
}
