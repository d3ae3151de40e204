// Inside the page under measure (the launcher's own or the bare one): opens the account tab when
// there is one, tells the script outside where the password field is, and times the trusted
// "input" events the script's keys cause. The script prepends KEYS, the number it types.
pageDriver('__keyCostStarted', ({ post, frame, until, usable }) => {
  const times = [];
  window.addEventListener('input', (e) => { if (e.isTrusted) times.push(performance.now()); }, true);

  (async () => {
    const profile = await until('the page', () => usable('input[name="password"]')
      || [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Аккаунт HALV ID')));
    if (profile instanceof HTMLButtonElement) {
      profile.click();
      // The launcher's start-up ends with a failed update check here (its host is a closed
      // port); its banner moves the form, and the measure is of keys alone.
      await until('the failed update check', () => document.querySelector('.update-banner[data-error="true"]'));
    }
    const field = await until('the password field', () => usable('input[name="password"]'));
    await frame();
    await frame();
    const r = field.getBoundingClientRect();
    await post('log', `field ${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`);
    await post('signal', 'ready');
    await until('the click on the field', () => document.activeElement === field);
    await post('signal', 'focused');
    await until('the keys', () => times.length >= KEYS);
    const gaps = times.slice(1).map((t, i) => t - times[i]);
    await post('result', JSON.stringify({ gaps, value: field.value.length }));
  })().catch((e) => post('result', JSON.stringify({ error: String(e && e.message ? e.message : e) })));
});
