// Inside the launcher's page: opens the account tab, for each round empties the two sign-in
// fields, tells the test script outside where they are, lets the script type with real keys
// and clicks, and reads back what each field holds once every typed character has arrived.
// Then, for each press in CASES, tells the script where its target and the name field are and
// notes when the first key typed after it reached the field; last, for each of DOUBLE_CLICKS,
// lets the script type and at once double-click the last word, and checks what was selected.
pageDriver('__typingDriverStarted', ({ post, frame, until, usable }) => {
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return `${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`;
  };
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.includes(text));
  // Where each press of the table lands: a greyed-out button (the account service is out of
  // reach), the sidebar's brand link (dragged), the window's right edge, the password field (a
  // text field is where a context menu opens), or the card's title (plain text: the other
  // buttons, a drag across it).
  const targets = {
    'disabled-button': () => {
      const b = button('Войти по паролю');
      if (!b || !b.disabled) throw new Error('«Войти по паролю» is not greyed out');
      return b;
    },
    'link-drag': () => document.querySelector('a.brand'),
    'right-button': () => document.querySelector('input[name="password"]'),
    'menu-press': () => document.querySelector('input[name="password"]'),
    text: () => document.querySelector('.sign-in-card .card-title'),
  };
  const targetOf = (press) => {
    if (press === 'edge') return `${window.innerWidth - 1} ${centre(targets.text()).split(' ')[1]}`;
    return centre((targets[press] || targets.text)());
  };

  (async () => {
    const profile = await until('the profile button', () =>
      [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Аккаунт HALV ID') && !b.disabled));
    profile.click();
    // The launcher update check fails here (its host is a closed port) and its banner then
    // stands above the form: the rounds start once it has, so the form no longer moves.
    await until('the failed update check', () => document.querySelector('.update-banner[data-error="true"]'));
    const name = await until('the name field', () => usable('input[name="username"]'));
    const password = await until('the password field', () => usable('input[name="password"]'));
    const expected = { name: 'Metro_Builder', password: 'abc' };
    const wrong = [];
    const empty = async () => {
      for (const field of [name, password]) {
        field.value = '';
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }
      name.blur();
      password.blur();
      // Banners that come and go move the form: the script clicks where things are now.
      await frame();
      await frame();
    };
    for (let round = 1; round <= ROUNDS; round++) {
      await empty();
      await post('log', `fields ${round} ${centre(name)} ${centre(password)}`);
      await post('signal', `round-${round}`);
      if ((await post('wait', `typed-${round}`)) !== 'ok') throw new Error(`the keys of round ${round} were not typed`);
      // Every typed character has arrived once the two fields hold as many as were typed.
      const total = expected.name.length + expected.password.length;
      // A key that went to no field never arrives: what the fields hold then is the finding.
      await until(`the keys of round ${round}`, () => name.value.length + password.value.length >= total, 30).catch(() => {});
      const got = { name: name.value, password: password.value };
      await post('log', `round ${round}: name "${got.name}", password "${got.password}"`);
      if (got.name !== expected.name || got.password !== expected.password) wrong.push(`round ${round}: name "${got.name}", password "${got.password}"`);
    }

    // The script outside times each case from just before its press and checks the delay; a
    // dragged link is let go once the drag has begun, and the field clicked once it has ended.
    let current = -1;
    for (const type of ['dragstart', 'dragend']) window.addEventListener(type, () => void post('signal', `${type}-${current}`), true);
    for (const [index, press] of CASES.entries()) {
      current = index;
      await empty();
      let first = 0;
      const note = () => { if (!first) first = Date.now(); };
      name.addEventListener('input', note);
      await post('log', `case ${index} ${press} ${targetOf(press)} ${centre(name)}`);
      await post('signal', `case-${index}`);
      if ((await post('wait', `pressed-${index}`)) !== 'ok') throw new Error(`the case ${press} was not played`);
      await until(`the keys after ${press}`, () => name.value.length >= CASE_WORD.length, 30).catch(() => {});
      name.removeEventListener('input', note);
      await post('log', `case ${index} ${press}: first key at ${first}, name "${name.value}"`);
    }

    // A double click on the last word right after fast typing selects that word.
    const clicks = [];
    for (const type of ['mousedown', 'dblclick']) name.addEventListener(type, (e) => clicks.push(`${type} ${e.detail}`));
    for (let round = 1; round <= DOUBLE_CLICKS; round++) {
      await empty();
      clicks.length = 0;
      // Where the last word's middle is drawn: the field's own font measures the text before it.
      const style = getComputedStyle(name);
      const context = document.createElement('canvas').getContext('2d');
      context.font = style.font;
      const words = DOUBLE_CLICK_TEXT.split(' ');
      const last = words[words.length - 1];
      const before = context.measureText(DOUBLE_CLICK_TEXT.slice(0, DOUBLE_CLICK_TEXT.length - last.length)).width;
      const rect = name.getBoundingClientRect();
      const x = rect.left + name.clientLeft + parseFloat(style.paddingLeft) + before + context.measureText(last).width / 2;
      await post('log', `double ${round} ${centre(name)} ${Math.round(x)} ${Math.round(rect.top + rect.height / 2)}`);
      await post('signal', `double-${round}`);
      if ((await post('wait', `double-clicked-${round}`)) !== 'ok') throw new Error(`the double click ${round} was not played`);
      await until(`the double click ${round}`, () => name.value.length >= DOUBLE_CLICK_TEXT.length && clicks.includes('dblclick 2'), 30).catch(() => {});
      // A frame later the selection the clicks made is in place.
      await frame();
      const selected = name.value.slice(name.selectionStart, name.selectionEnd);
      const got = `name "${name.value}", selected "${selected}", ${clicks.join(', ')}`;
      await post('log', `double ${round}: ${got}`);
      const dblclicks = clicks.filter((c) => c.startsWith('dblclick')).length;
      if (name.value !== DOUBLE_CLICK_TEXT || selected !== last || dblclicks !== 1 || clicks.includes('mousedown 3')) wrong.push(`double click ${round}: ${got}`);
    }
    await post('result', wrong.length === 0 ? 'passed' : `${wrong.length} wrong: ${wrong.join('; ')}`);
  })().catch((e) => post('result', `failed: ${e && e.message ? e.message : e}`));
});
