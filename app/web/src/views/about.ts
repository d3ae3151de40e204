// The about dialog: the pack overview in sections and the searchable mod list.
import { html, render, type TemplateResult } from 'lit-html';
import { live } from 'lit-html/directives/live.js';
import { ref } from 'lit-html/directives/ref.js';
import { closeDialog, setModFilter } from '../actions';
import { CATEGORIES, MODS, PACK_VERSION, filterMods, indexMods, modStatusLine } from '../mods';
import { S } from '../store';
import metroUrl from '../assets/launcher-metro.jpg';

export const SECTIONS: ReadonlyArray<{ id: string; label: string }> = [
  { id: 'world', label: 'Мир' },
  { id: 'transport', label: 'Техника' },
  { id: 'workshop', label: 'Мастерская' },
  { id: 'homestead', label: 'Homestead' },
  { id: 'server', label: 'Экспедиции и метро' },
  { id: 'together', label: 'Совместная игра' },
  { id: 'start', label: 'Первый запуск' },
  { id: 'mods', label: 'Состав сборки' },
];

const INDEXED = indexMods(MODS);

function goToSection(id: string, instant: boolean): void {
  const article = document.querySelector<HTMLElement>('[data-overview]');
  const heading = document.getElementById(`pack-overview-${id}`);
  if (!article || !heading) return;
  const target = article.scrollTop + (heading.getBoundingClientRect().top - article.getBoundingClientRect().top) - 12;
  heading.focus({ preventScroll: true });
  article.scrollTo({ top: target, behavior: instant || S.reducedMotion ? 'instant' : 'smooth' });
}

// The first jump to the requested section runs once per opening, on the next frame.
let pendingJump: { frame: number; section: string } | null = null;
let jumpedFor: string | null = null;

function scheduleInitialJump(el: Element | undefined): void {
  if (!el) {
    if (pendingJump) cancelAnimationFrame(pendingJump.frame);
    pendingJump = null;
    jumpedFor = null;
    return;
  }
  const section = S.aboutSection;
  const key = `${section}`;
  if (!section || jumpedFor === key) return;
  jumpedFor = key;
  const frame = requestAnimationFrame(() => {
    pendingJump = null;
    if (S.dialog === 'about') goToSection(section, true);
  });
  pendingJump = { frame, section };
}

function heading(id: string, text: string, level: 'h3' | 'h4' = 'h3'): TemplateResult {
  return level === 'h3'
    ? html`<h3 id=${`pack-overview-${id}`} tabindex="-1" class="overview-heading">${text}</h3>`
    : html`<h4 id=${`pack-overview-${id}`} tabindex="-1" class="overview-heading">${text}</h4>`;
}

// The mod list's rows are drawn once per opening, into a part of the page that the page's renders
// leave alone. A key in the search field only records the query; the filter runs once the keys
// stop coming (no key for FILTER_QUIET_MS) and shows or hides just the rows whose state changes.
// Filtering and redrawing 215 rows on every key made the field fall behind fast typing.
interface ModResults {
  el: HTMLElement;
  status: HTMLElement;
  rows: Array<{ id: string; category: string; el: HTMLElement }>;
  groups: Array<{ category: string; els: HTMLElement[] }>;
}

const FILTER_QUIET_MS = 120;

let results: ModResults | null = null;
let filterTimer: ReturnType<typeof setTimeout> | undefined;

function modRows(): TemplateResult {
  return html`<p class="mod-status" role="status"></p>
    ${CATEGORIES.map((c) => html`<h4 class="mod-group-title" data-group=${c.key}>${c.label}</h4>
      <ul class="mod-group" aria-label=${c.label} data-group=${c.key}>
        ${INDEXED.filter((r) => r.category === c.key).map((r) => html`<li class="mod-row" data-mod=${r.id}>
          <span class="mod-name">${r.name}</span>
          <span class="mod-description">${r.description}</span><span class="mod-version mono">${r.version}</span></li>`)}
      </ul>`)}`;
}

function attachResults(el: Element | undefined): void {
  clearTimeout(filterTimer);
  results = null;
  if (!(el instanceof HTMLElement)) return;
  render(modRows(), el);
  const byId = new Map(INDEXED.map((r) => [r.id, r.category]));
  results = {
    el,
    status: el.querySelector<HTMLElement>('.mod-status')!,
    rows: [...el.querySelectorAll<HTMLElement>('[data-mod]')].map((row) => {
      const id = row.dataset.mod!;
      return { id, category: byId.get(id)!, el: row };
    }),
    groups: CATEGORIES.map((c) => ({ category: c.key, els: [...el.querySelectorAll<HTMLElement>(`[data-group="${c.key}"]`)] })),
  };
  applyModFilter();
}

/** Shows the rows of the current query and category; touches only what changes. */
function applyModFilter(): void {
  if (!results) return;
  const shown = new Set(filterMods(INDEXED, S.modQuery, S.modCategory).map((r) => r.id));
  const shownCategories = new Set<string>();
  for (const row of results.rows) {
    const visible = shown.has(row.id);
    if (row.el.hidden === visible) row.el.hidden = !visible;
    if (visible) shownCategories.add(row.category);
  }
  for (const group of results.groups) {
    const hidden = !shownCategories.has(group.category);
    for (const el of group.els) if (el.hidden !== hidden) el.hidden = hidden;
  }
  const line = modStatusLine(shown.size, INDEXED.length);
  if (results.status.textContent !== line) results.status.textContent = line;
  // What the rows show, for the page's test drivers.
  results.el.dataset.query = S.modQuery;
  results.el.dataset.category = S.modCategory;
}

function onQueryInput(e: Event): void {
  setModFilter({ query: (e.target as HTMLInputElement).value });
  clearTimeout(filterTimer);
  filterTimer = setTimeout(applyModFilter, FILTER_QUIET_MS);
}

function onCategoryChange(e: Event): void {
  setModFilter({ category: (e.target as HTMLSelectElement).value });
  clearTimeout(filterTimer);
  applyModFilter();
}

function modList(): TemplateResult {
  return html`<div class="mod-list">
    <p class="muted">Полный состав клиента ${PACK_VERSION}</p>
    <div class="mod-filters">
      <label class="field"><span class="field-label">Поиск</span>
        <input type="search" name="modQuery" placeholder="Название, возможность или версия" autocomplete="off"
          .value=${live(S.modQuery)} @input=${onQueryInput}></label>
      <label class="field"><span class="field-label">Категория</span>
        <select name="modCategory" .value=${live(S.modCategory)} @change=${onCategoryChange}>
          <option value="">Все категории</option>
          ${CATEGORIES.map((c) => html`<option value=${c.key}>${c.label}</option>`)}
        </select></label>
    </div>
    <div class="mod-results" data-mod-results ${ref(attachResults)}></div>
  </div>`;
}

export function aboutDialog(): TemplateResult {
  return html`<div class="about" ${ref(scheduleInitialJump)}>
    <header class="about-header">
      <h2 class="dialog-title" tabindex="-1" data-dialog-title>Фирменная сборка HALV</h2>
      <nav class="about-nav" aria-label="Разделы обзора">
        ${SECTIONS.map((s) => html`<button class="chip" aria-controls=${`pack-overview-${s.id}`}
          @click=${() => goToSection(s.id, false)}>${s.label}</button>`)}
      </nav>
    </header>
    <article class="overview" aria-label="Обзор сборки" data-overview>
      <section>${heading('world', 'Долина Халвен')}
        <p>Мир сборки — широкая речная долина среди гор: рудные склоны, старые шахты, прибрежные деревни и башни на перевалах. Каждый сезон карта начинается заново, а лучшие постройки переносятся в музей.</p>
        <h4>Мир и снаряжение</h4>
        <p>Компасы ведут к постройкам и биомам, сундуки в подземельях хранят личную добычу для каждого игрока, а незеритовое снаряжение можно улучшить для дальних экспедиций.</p>
      </section>
      <section>${heading('transport', 'Техника HALV')}
        <dl class="vehicle-list">
          <div><dt>Паровоз «Ржавый»</dt><dd>Первый состав на угле: таскает руду между рудником и базой.</dd></div>
          <div><dt>Электропоезд метро</dt><dd>Ходит по эстакаде над долиной по расписанию со станциями.</dd></div>
          <div><dt>Дирижабль «Кит»</dt><dd>Медленный грузовой корабль для перелётов через горы.</dd></div>
          <div><dt>Дрезина</dt><dd>Лёгкая тележка для ремонта путей и коротких поездок.</dd></div>
        </dl>
      </section>
      <section>${heading('workshop', 'Мастерская и производство')}
        <p>Механизмы Create, электричество и фабрики Mekanism и Modern Industrialization складываются в цепочки: от дробления руды до сплавов, деталей и поездов.</p>
        <p>Цифровые хранилища и программируемая логистика избавляют от сундуков по всей базе — склад сам знает, где что лежит.</p>
      </section>
      <section>${heading('homestead', 'Homestead')}
        <p>Homestead — всё для своего дома: грядки и пасеки, кухня с сотнями блюд, пивоварня и винодельня.</p>
        <p>Мебель, окна, крыши и резные блоки помогают построить дом, в котором хочется остаться.</p>
        <p>Готовые блюда дают силы для долгих экспедиций, а урожай можно продать соседям за монеты.</p>
      </section>
      <section>${heading('server', 'Экспедиции и метро на сервере')}
        <p>Экспедиции уходят за перевал к дальним рудникам и заброшенным городам. Метро над долиной связывает базы игроков с общей станцией.</p>
        <p>Собирайте составы, прокладывайте пути и делите добычу в общих экспедициях.</p>
        <figure class="overview-figure">
          <img src=${metroUrl} alt="Поезд метро HALVENROD ночью над долиной" width="1476" height="830" loading="lazy">
          <figcaption>Ночной состав метро на эстакаде над долиной.</figcaption>
        </figure>
      </section>
      <section>${heading('together', 'Совместная игра')}
        <p>Голосовой чат рядом с игроками, группы и защита территорий, торговые автоматы и общие фермы.</p>
        <p>Эмоции, позы и объёмные скины делают встречи на станциях живыми.</p>
      </section>
      <section>${heading('start', 'Первый запуск')}
        <ol class="steps">
          <li>Войди в HALV ID через Discord. При первом входе выбери свободный игровой ник.</li>
          <li>На вкладке «Игра» нажми «Установить сборку». После установки появится кнопка «Играть».</li>
          <li>В игре нажми <kbd>F10</kbd>. В книге есть русскоязычные задания по началу игры, производству, экспедициям и технике NTM. Рецепты предметов можно посмотреть в JEI.</li>
        </ol>
      </section>
      <section>${heading('mods', 'Моды и библиотеки')}${modList()}</section>
    </article>
    <footer class="about-footer"><span>Minecraft 1.21.1 · NeoForge</span>
      <button class="button" @click=${closeDialog}>Закрыть</button></footer>
  </div>`;
}
