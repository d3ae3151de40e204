#include "shell/page_assets.hpp"
#include "shell/web_shell.hpp"

namespace halvenrod::app {

std::string_view bridge_script() {
  return R"JS((() => {
  if (window.__HALVENROD__) return;
  const channel = window.webkit.messageHandlers.halvenrod;
  const listeners = new Map();
  const bridge = {
    invoke(command, args) {
      let message;
      try {
        message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
      } catch (error) {
        return Promise.reject(String(error));
      }
      return channel.postMessage(message).then(
        (reply) => {
          const answer = JSON.parse(reply);
          if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
          return answer.ok;
        },
        (error) => { throw String(error && error.message ? error.message : error); });
    },
    listen(event, handler) {
      const name = String(event);
      let handlers = listeners.get(name);
      if (!handlers) { handlers = new Set(); listeners.set(name, handlers); }
      const entry = (payload) => handler(payload);
      handlers.add(entry);
      return () => { handlers.delete(entry); };
    },
    __emit(event, payload) {
      const handlers = listeners.get(event);
      if (!handlers) return;
      for (const entry of Array.from(handlers)) {
        try { entry(payload); } catch (error) { console.error(error); }
      }
    },
  };
  Object.defineProperty(window, '__HALVENROD__', { value: Object.freeze(bridge), writable: false, configurable: false });
})();)JS";
}

std::string_view link_opener_script() {
  return R"JS((() => {
  const opener = window.webkit.messageHandlers.opener;
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    const link = path.find((node) => node instanceof HTMLAnchorElement || node instanceof SVGAElement);
    if (!link) return;
    const href = link instanceof SVGAElement ? link.href.baseVal : link.href;
    if (!href) return;
    const target = link instanceof SVGAElement ? link.target.baseVal : link.target;
    if (!(target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let address;
    try { address = new URL(href, document.baseURI); } catch (error) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(address.protocol)) return;
    event.preventDefault();
    opener.postMessage(address.href);
  });
})();)JS";
}

std::string_view input_receipt_script() {
  // Capturing on the window, added before any script of the page: no handler of the page can
  // keep an event from being counted. Buttons are counted by their pointer events, which the
  // engine sends for every press and release it hands the page: it sends no mousedown or mouseup
  // on a disabled control or after a cancelled pointerdown. A button pressed or released while
  // another is down (or while the engine still thinks one is, after a drag) is a pointermove
  // that names the button.
  return R"JS((() => {
  const channel = window.webkit.messageHandlers.inputTaken;
  const receipt = (kind) => (event) => { if (event.isTrusted) channel.postMessage(kind); };
  for (const type of ['keydown', 'keyup']) window.addEventListener(type, receipt('key'), true);
  const button = receipt('button');
  for (const type of ['pointerdown', 'pointerup']) window.addEventListener(type, button, true);
  window.addEventListener('pointermove', (event) => { if (event.button !== -1) button(event); }, true);
})();)JS";
}

bool is_external_link(std::string_view url) {
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (url.starts_with(scheme)) return true;
  }
  return false;
}

std::expected<ShellContext, std::string> build_shell_context() {
  ShellContext context;
  // The embedded page must at least hold its start document, or there is nothing to show.
  if (!find_page_asset(context.start_page)) return std::unexpected(std::string("the embedded page has no index.html"));
  return context;
}

}  // namespace halvenrod::app
