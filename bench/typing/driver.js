// Inside the page under measure (the launcher's own or the bare one): reaches the field under
// measure (the password field of the account tab, or the mod search of the about dialog), tells
// the script outside where it is, and times the trusted "input" events the script's keys cause.
// The script prepends KEYS, the number it types, and FIELD, the field's name.
pageDriver('__keyCostStarted', ({ post, frame, until, usable }) => {
  const times = [];
  window.addEventListener('input', (e) => { if (e.isTrusted) times.push(performance.now()); }, true);
  const selector = `input[name="${FIELD}"]`;
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.includes(text));

  (async () => {
    const opener = await until('the page', () => usable(selector)
      || button(FIELD === 'modQuery' ? 'Состав сборки' : 'Аккаунт HALV ID'));
    if (opener instanceof HTMLButtonElement) {
      opener.click();
      // The launcher's start-up ends with a failed update check here (its host is a closed
      // port); its banner moves the form, and the measure is of keys alone.
      await until('the failed update check', () => document.querySelector('.update-banner[data-error="true"]'));
    }
    const field = await until('the field', () => usable(selector));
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
