// Inside the launcher's page, while the script outside gives real clicks and keys: a right click
// on plain text, followed by the keys that would pick a menu's last item, leaves the page as it
// was, and so do links to the page's own address and to one of its pictures dropped on it from
// another program; a right click in a field that holds text offers «Select All», and picking it
// selects the text; in the about dialog's mod search, Escape closes the dialog when the search
// is empty, and first clears it when it holds text. For each step the driver says where to act,
// waits until the script outside has acted, and notes what the page shows then.
pageDriver('__pageShellDriverStarted', ({ post, frame, until, usable }) => {
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return `${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`;
  };
  const button = (selector, text) => [...document.querySelectorAll(selector)].find((b) => b.textContent.includes(text) && !b.disabled);
  // Tells the script outside to play `name` (at `where`) and waits until it has.
  const ask = async (name, where = '') => {
    await post('log', `${name} ${where}`.trim());
    await post('signal', name);
    if ((await post('wait', `done-${name}`)) !== 'ok') throw new Error(`${name} was not played`);
  };
  // Keys and context menus the page has seen. A signal is posted only once the event's task is
  // over: by then the engine has asked for its menu, and whatever the key did is done.
  const keyups = {};
  window.addEventListener('keyup', (e) => { keyups[e.key] = (keyups[e.key] || 0) + 1; }, true);
  let contextMenus = 0;
  window.addEventListener('contextmenu', () => {
    contextMenus += 1;
    setTimeout(() => void post('signal', `contextmenu-${contextMenus}`));
  }, true);
  window.addEventListener('keyup', (e) => {
    if (e.key === 'Enter') setTimeout(() => void post('signal', `enter-${keyups.Enter}`));
  }, true);
  // The next keyup of `key`, then the frame that shows what it did.
  const nextKeyUp = async (key, before) => {
    await until(`a keyup of ${key}`, () => (keyups[key] || 0) > before, 30);
    await frame();
  };
  const dialogOpen = () => document.querySelector('dialog[open]') !== null;
  // A document that goes away says so: a picture shown in its place runs no driver.
  window.addEventListener('pagehide', () => void post('signal', 'left'));

  (async () => {
    await post('signal', 'started');
    const wrong = [];
    // A picture of the first tab, by the address the page loaded it from.
    const picture = (await until('the news picture', () => document.querySelector('img.news-picture'))).src;

    // Plain text on a tab other than the first: a page mounted again would be back on «Игра»
    // and without the mark.
    (await until('the support tab button', () => button('.nav-button', 'Поддержка'))).click();
    const title = await until('the support tab', () => {
      const h = document.querySelector('.tab-title');
      return h && h.textContent === 'Поддержка' ? h : null;
    });
    document.body.dataset.shellTestMark = 'kept';
    document.activeElement?.blur();
    await ask('menu-text', centre(title));
    const title2 = document.querySelector('.tab-title');
    if (!title2 || title2.textContent !== 'Поддержка' || document.body.dataset.shellTestMark !== 'kept') {
      wrong.push(`after the menu keys on text the page shows «${title2?.textContent}»`);
    }

    // Links dropped on that text: the page's own address, and one of its pictures. The keys
    // above may have scrolled it away.
    for (const [name, address] of [['drop-page', location.href], ['drop-picture', picture]]) {
      const target = document.querySelector('.tab-title');
      target.scrollIntoView({ block: 'center', behavior: 'instant' });
      await frame();
      await ask(name, `${centre(target)} ${address}`);
      await frame();
      const shown = document.querySelector('.tab-title');
      if (!shown || shown.textContent !== 'Поддержка' || document.body.dataset.shellTestMark !== 'kept') {
        wrong.push(`after a drop of ${address} the page shows «${shown?.textContent}»`);
      }
    }

    // A field that holds text, the caret at its end.
    (await until('the profile button', () => button('button', 'Аккаунт HALV ID'))).click();
    const name = await until('the name field', () => usable('input[name="username"]'));
    // The failed update check puts its banner above the form: the field has moved once it is in.
    await until('the failed update check', () => document.querySelector('.update-banner[data-error="true"]'));
    await frame();
    name.value = 'Metro_Builder';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    name.focus();
    name.setSelectionRange(name.value.length, name.value.length);
    await ask('menu-field', centre(name));
    await until('the whole name selected', () => name.selectionStart === 0 && name.selectionEnd === name.value.length, 30)
      .catch(() => wrong.push(`«Select All» in the field left the selection at ${name.selectionStart}-${name.selectionEnd}`));

    // The about dialog at its mod list, the focus in the search.
    const openSearch = async () => {
      // A dialog an Escape left open is closed by its own button, so that the next case starts afresh.
      if (dialogOpen()) {
        button('dialog[open] button', 'Закрыть').click();
        await until('the dialog closed', () => !dialogOpen());
      }
      button('.nav-button', 'Игра').click();
      (await until('the mod list link', () => button('.home-link', 'Состав сборки'))).click();
      await until('the mod list heading', () => document.activeElement?.id === 'pack-overview-mods');
      const search = document.querySelector('dialog[open] input[name="modQuery"]');
      if (search.value !== '') {
        search.value = '';
        search.dispatchEvent(new Event('input', { bubbles: true }));
      }
      search.focus();
      return search;
    };
    let search = await openSearch();
    let escapes = keyups.Escape || 0;
    await ask('escape-empty');
    await nextKeyUp('Escape', escapes);
    if (dialogOpen()) wrong.push('Escape in the empty search left the dialog open');

    search = await openSearch();
    await ask('type-query');
    await until('the typed query', () => search.value === 'create', 30)
      .catch(() => wrong.push(`the search holds "${search.value}", not the typed query`));
    escapes = keyups.Escape || 0;
    await ask('escape-filled');
    await nextKeyUp('Escape', escapes);
    if (search.value !== '' || !dialogOpen()) {
      wrong.push(`the first Escape in the filled search left "${search.value}", the dialog ${dialogOpen() ? 'open' : 'closed'}`);
    }
    escapes = keyups.Escape || 0;
    await ask('escape-cleared');
    await nextKeyUp('Escape', escapes);
    if (dialogOpen()) wrong.push('the second Escape left the dialog open');

    await post('result', wrong.length === 0 ? 'passed' : `${wrong.length} wrong: ${wrong.join('; ')}`);
  })().catch((e) => post('result', `failed: ${e && e.message ? e.message : e}`));
});
