// Plays the player in the real page, as a person would: reads what is shown, types and
// clicks. Each finished step is photographed by the shell (the "halvenrodDriver" channel of a
// test build). The test script prepends PHASE ('online', 'again' or 'offline'), GAME_STEPS (whether
// the game is started) and FIRST_SHOT (the number of the first photograph).
(() => {
  if (window.top !== window || window.__halvenrodDriverStarted) return;
  window.__halvenrodDriverStarted = true;

  const channel = window.webkit.messageHandlers.halvenrodDriver;
  const post = (op, arg) => channel.postMessage(JSON.stringify({ op, arg: String(arg) }));
  const log = (line) => void post('log', line);
  const tick = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

  // Polls for a condition (never a fixed pause): the value once it is truthy.
  async function until(what, condition, seconds = 90) {
    const end = Date.now() + seconds * 1000;
    for (;;) {
      let value = null;
      try {
        value = condition();
      } catch {
        value = null;
      }
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}; title: "${title()}"; page: ${text(document.querySelector('[data-tab-content]')).slice(0, 400)}`);
      await tick(100);
    }
  }

  const text = (el) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();
  const title = () => text(document.querySelector('[data-panel-title]'));
  const notice = () => text(document.querySelector('.panel-notice'));
  const buttons = () => [...document.querySelectorAll('button')];
  const enabledButton = (label) => buttons().find((b) =>
    (text(b).includes(label) || b.getAttribute('aria-label') === label) && !b.disabled && b.offsetParent !== null);

  async function click(label) {
    const b = await until(`an enabled button "${label}"`, () => enabledButton(label));
    b.click();
  }

  function type(input, value) {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }

  // Finished animations and two painted frames; endless ones (spinners) do not count.
  async function settled() {
    await frame();
    await until('animations to finish', () => document.getAnimations().every((a) => {
      const timing = a.effect?.getComputedTiming?.();
      return a.playState !== 'running' || (timing && timing.iterations === Infinity);
    }), 30);
    await frame();
    await frame();
  }

  let shots = FIRST_SHOT - 1;
  async function shot(name, { wait = true } = {}) {
    if (wait) await settled();
    shots += 1;
    const file = `${String(shots).padStart(2, '0')}-${name}`;
    const answer = await post('shot', file);
    if (answer !== 'ok') throw new Error(`screenshot ${file}: ${answer}`);
    log(`step ${file}: ${title()}`);
  }

  // Asks the test script outside to do something and waits until it says it is done.
  async function outside(request, done) {
    await post('signal', request);
    const answer = await post('wait', done);
    if (answer !== 'ok') throw new Error(`the test script did not answer ${request}`);
  }

  // The status line once checked, as the player reads it: "Сервер · Доступно, HALV ID · …".
  async function serviceLine() {
    const items = () => [...document.querySelectorAll('.service-item')];
    await until('the services checked', () => items().length === 3 && items().every((s) => s.dataset.health !== 'unknown'));
    return items().map(text).join(', ');
  }
  const allUp = 'Сервер · Доступно, HALV ID · Доступно, Каталог · Доступно';
  const allDown = 'Сервер · Нет ответа, HALV ID · Нет ответа, Каталог · Нет ответа';
  async function servicesShow(expected) {
    const shown = await serviceLine();
    if (shown !== expected) throw new Error(`the status line shows «${shown}», not «${expected}»`);
  }

  const exits = [];
  const progress = [];
  const bridge = window.__HALVENROD__;
  bridge.listen('game-exited', (payload) => exits.push(payload));
  bridge.listen('installation-progress', (payload) => progress.push(payload));

  // The play button; the memory warning, when the machine is short, keeps the chosen limit.
  async function play(label) {
    const exitsBefore = exits.length;
    await click(label);
    await until('the start under way', () => {
      const keep = enabledButton('Оставить мой лимит и запустить');
      if (keep) keep.click();
      return document.querySelector('.launch-panel')?.dataset.state === 'busy' || exits.length > exitsBefore ||
        title() === 'Minecraft запущен';
    }, 30);
  }

  async function online() {
    await until('the catalog of two servers', () =>
      document.querySelectorAll('.pack-selector option').length === 2 && title() === 'Сборка ещё не установлена');
    await servicesShow(allUp);
    await shot('started');

    document.querySelector('.profile-button').click();
    const [user, password] = await until('the sign-in form', () => {
      const u = document.querySelector('input[name="username"]');
      const p = document.querySelector('input[name="password"]');
      const submit = document.querySelector('form button[type="submit"]');
      return u && p && submit && !submit.disabled ? [u, p] : null;
    });
    type(user, 'HalvDemo');
    type(password, 'halvenrod-demo');
    await click('Войти по паролю');
    await until('the signed-in profile', () => text(document.querySelector('.profile-name')) === 'HalvDemo' &&
      text(document.querySelector('[data-tab-content]')).includes('С возвращением, HalvDemo'));
    await until('the name and skin loaded', () => enabledButton('Проверить сессию'));
    await shot('signed-in');

    // The browser sign-in: the community's stand-in browser confirms the same demo account.
    await click('Выйти из аккаунта');
    await until('the signed-out account tab', () => enabledButton('Продолжить с Discord'));
    await click('Продолжить с Discord');
    await until('the browser sign-in', () => text(document.querySelector('.profile-name')) === 'HalvDemo' &&
      text(document.querySelector('[data-tab-content]')).includes('Вход через Discord подтверждён. Привет, HalvDemo!'));
    await until('the name and skin loaded again', () => enabledButton('Проверить сессию'));
    await shot('browser-sign-in');

    await click('Игра');
    await until('the play tab', () => title() === 'Сборка ещё не установлена');
    await click('Узнать объём загрузки');
    await until('the download size', () => document.querySelector('.plan-button[aria-expanded]'));
    await shot('catalog');

    // The community holds one pack file until the test script lets it go: the install waits
    // half way for its photograph.
    await click('Установить сборку');
    await until('install progress', () => {
      const bar = document.querySelector('.launch-panel [role="progressbar"]');
      const value = Number(bar?.getAttribute('aria-valuenow') ?? 0);
      return value > 0 && value < 100;
    }, 120);
    await settled();
    await shot('installing');
    await outside('release-pack', 'pack-released');
    await until('the installed pack', () => title() === 'Готово к запуску' && notice().startsWith('Проверено файлов'), 300);
    if (progress.length < 2) throw new Error(`only ${progress.length} progress events arrived`);
    await shot('installed');
    if (!GAME_STEPS) return;

    await outside('hold-game', 'game-held');
    await play('Играть');
    await until('the running game', () => title() === 'Minecraft запущен' && exits.length === 0, 300);
    await shot('game-running');
    await outside('release-game', 'game-released');
    await until('game-exited', () => exits.length === 1, 120);
    if (exits[0].failed) throw new Error(`the first game failed: ${JSON.stringify(exits[0])}`);
    await until('the farewell', () => notice() === 'Игра закрыта. До новых встреч!');
    await shot('game-exited');

    await outside('fail-game', 'game-fails');
    await play('Играть');
    await until('the failed exit', () => exits.length === 2, 300);
    await until('the issue card', () => document.querySelector('.issue-code') && text(document.querySelector('.banner-error, .panel-error')));
    if (!exits[1].failed) throw new Error('the failing start reported success');
    await shot('issue-card');

    await outside('mend-game', 'game-mended');
    await click('Закрыть сообщение');
    await play('Играть');
    await until('the repeated start to end', () => exits.length === 3, 300);
    if (exits[2].failed) throw new Error(`the repeated start failed: ${JSON.stringify(exits[2])}`);
    await until('the farewell again', () => notice() === 'Игра закрыта. До новых встреч!');
    await shot('repeated-start');
  }

  // What a run must not show when nothing changed since the last one.
  const stale = ['Доступно обновление', 'Установить сборку', 'Подпись сборки не подтверждена', 'Вход в HALV ID истёк',
    'Проверка не удалась', 'Доступна версия'];
  function noStaleState(where) {
    const shown = text(document.body);
    const found = stale.find((s) => shown.includes(s));
    if (found) throw new Error(`${where} shows «${found}»: ${shown.slice(0, 400)}`);
  }

  // The second run over the same data and the same community: the installed pack is ready and
  // current, the account still signed in, and nothing claims an update or a broken signature.
  async function again() {
    await until('the installed pack ready', () => title() === 'Готово к запуску', 120);
    await servicesShow(allUp);
    await until('the kept session', () => text(document.querySelector('.profile-name')) === 'HalvDemo');
    noStaleState('the play tab');
    await shot('second-run');

    await click('Обновления');
    await until('the pack up to date', () => text(document.querySelector('[data-tab-content]')).includes('Сборка актуальна'));
    await click('Проверить обновления');
    await until('the launcher checked', () =>
      text(document.querySelector('[data-tab-content]')).includes('У вас актуальная версия') || text(document.body).includes('Проверка не удалась'), 120);
    noStaleState('the updates tab');
    await shot('second-run-updates');

    await click('Игра');
    await until('the play tab again', () => title() === 'Готово к запуску');
    await play('Играть');
    await until('the game of the second run to end', () => exits.length === 1, 300);
    if (exits[0].failed) throw new Error(`the second run's game failed: ${JSON.stringify(exits[0])}`);
    await until('the farewell', () => notice() === 'Игра закрыта. До новых встреч!');
    noStaleState('the play tab after the game');
    await shot('second-run-game-exited');
  }

  async function offline() {
    await until('offline play offered', () => title() === 'Готово к одиночной игре' && enabledButton('Играть офлайн'), 120);
    await servicesShow(allDown);
    if (text(document.querySelector('.profile-name')) !== 'HalvDemo') throw new Error('the session was not kept');
    await shot('offline-offered');

    await play('Играть офлайн');
    await until('the offline game to end', () => exits.length === 1, 300);
    if (exits[0].failed) throw new Error(`the offline game failed: ${JSON.stringify(exits[0])}`);
    await until('the farewell', () => notice() === 'Игра закрыта. До новых встреч!');
    await shot('offline-game-exited');
  }

  (async () => {
    try {
      await ({ online, again, offline })[PHASE]();
      await post('result', 'passed');
    } catch (e) {
      log(String(e?.stack ?? e));
      await post('result', `failed: ${e?.message ?? e}`);
    }
  })();
})();
