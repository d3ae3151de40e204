// What the typing test's and the key-cost benchmark's page drivers share: runs `body` once, in
// the top frame only, with a channel to the script outside and a few ways to wait inside the
// page. The script outside puts this file before the driver itself.
function pageDriver(flag, body) {
  if (window.top !== window || window[flag]) return;
  window[flag] = true;
  const channel = window.webkit.messageHandlers.halvenrodDriver;
  const post = (op, arg) => channel.postMessage(JSON.stringify({ op, arg: String(arg) }));
  const tick = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  async function until(what, condition, seconds = 120) {
    const end = Date.now() + seconds * 1000;
    for (;;) {
      const value = condition();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await tick(50);
    }
  }
  const usable = (selector) => {
    const el = document.querySelector(selector);
    return el && !el.disabled && el.offsetParent !== null ? el : null;
  };
  body({ post, frame, until, usable });
}
