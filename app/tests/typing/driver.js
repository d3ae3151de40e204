// Inside the launcher's page: opens the account tab, for each round empties the two sign-in
// fields, tells the test script outside where they are, lets the script type with real keys
// and clicks, and reads back what each field holds once every typed character has arrived.
pageDriver('__typingDriverStarted', ({ post, frame, until, usable }) => {
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return `${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`;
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
    for (let round = 1; round <= ROUNDS; round++) {
      for (const field of [name, password]) {
        field.value = '';
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }
      name.blur();
      password.blur();
      // Banners that come and go move the form: the script clicks where the fields are now.
      await frame();
      await frame();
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
    await post('result', wrong.length === 0 ? 'passed' : `${wrong.length} of ${ROUNDS} rounds wrong: ${wrong.join('; ')}`);
  })().catch((e) => post('result', `failed: ${e && e.message ? e.message : e}`));
});
