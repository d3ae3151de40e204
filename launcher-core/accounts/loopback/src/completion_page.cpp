// The page the browser shows once the launcher has the sign-in code. One style block and no
// script or outside resource: the listener's content-security policy admits nothing else.

#include "core/loopback/loopback_listener.hpp"

namespace halvenrod::core {

// The view points at static storage, so it stays valid for the whole run and costs no copy.
// success_answer looks for the literal opening style tag and hashes the text up to the closing
// one. The CSS can therefore change freely, but giving that tag an attribute would hide it from
// the search, leave the policy without a style source and show the page unstyled. A style
// attribute on an element would be blocked too, which is why the SVG shapes take their colours
// from presentation attributes.
std::string_view loopback_completion_page() {
  // The raw literal starts right at the doctype, so no blank line precedes it. The check mark is
  // about 38 units long (12.7 for the short stroke, 25.5 for the long one), so a dash of 48
  // shifted by 48 hides it and the animation draws it by moving the shift to 0. With reduced
  // motion there is no animation, so that rule must set the final state itself: check drawn,
  // sparks invisible.
  static constexpr std::string_view kPage = R"PAGE(<!doctype html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Вход передан лаунчеру · HALVENROD</title>
<style>
:root{--bg:#141820;--panel:#202631;--line:#414c62;--text:#edf0fb;--muted:#c0cadc;--accent:#b9a7fa;--sent:#8ad8c3}
*{box-sizing:border-box}
html,body{margin:0;height:100%}
body{display:grid;place-items:center;min-height:100vh;padding:24px;background:radial-gradient(ellipse at 50% 20%,#232a3a 0%,var(--bg) 62%);color:var(--text);font-family:"Segoe UI",system-ui,sans-serif;line-height:1.45}
.column{width:100%;max-width:560px;display:grid;gap:20px}
header{display:flex;align-items:center;gap:12px;color:var(--muted)}
header svg{display:block}
main{display:grid;grid-template-columns:88px 1fr;gap:24px;align-items:center;padding:28px 32px;border:1px solid var(--line);border-radius:12px;background:linear-gradient(135deg,#263044 0%,var(--panel) 100%);box-shadow:0 18px 48px rgba(0,0,0,.35)}
.badge{width:88px;height:88px}
h1{margin:0 0 6px;font-size:22px;font-weight:600}
p{margin:0;color:var(--muted)}
.foot{grid-column:1/-1;display:flex;align-items:center;gap:10px;padding-top:16px;border-top:1px solid var(--line);font-size:14px;color:var(--muted)}
.ring{transform-origin:44px 44px;animation:ring 520ms ease-out both}
.check{stroke-dasharray:48;stroke-dashoffset:48;animation:draw 440ms 90ms ease-out forwards}
.spark{transform-origin:44px 44px;animation:spark 620ms 220ms ease-out both}
@keyframes ring{from{opacity:0;transform:scale(.6)}to{opacity:1;transform:scale(1)}}
@keyframes draw{to{stroke-dashoffset:0}}
@keyframes spark{from{opacity:1;transform:scale(.7)}to{opacity:0;transform:scale(1.35)}}
@media (prefers-reduced-motion:reduce){.ring,.check,.spark{animation:none}.check{stroke-dashoffset:0}.spark{opacity:0}}
@media (max-width:480px){main{grid-template-columns:1fr;padding:20px;gap:16px}.badge{width:63px;height:63px}}
</style>
</head>
<body>
<div class="column">
<header aria-label="HALVENROD">
<svg width="32" height="32" viewBox="0 0 32 32" aria-hidden="true"><circle cx="16" cy="16" r="15" fill="#202631" stroke="#b9a7fa" stroke-width="2"/><path d="M10 9v14M22 9v14M10 16h12" stroke="#edf0fb" stroke-width="2.5" stroke-linecap="round"/></svg>
<svg width="132" height="18" viewBox="0 0 132 18" aria-hidden="true"><text x="0" y="14" fill="#edf0fb" font-family="Segoe UI,system-ui,sans-serif" font-size="15" font-weight="700" letter-spacing="3">HALVENROD</text></svg>
</header>
<main aria-labelledby="title">
<svg class="badge" viewBox="0 0 88 88" aria-hidden="true">
<circle class="ring" cx="44" cy="44" r="40" fill="none" stroke="#b9a7fa" stroke-width="2" stroke-dasharray="6 6"/>
<circle cx="44" cy="44" r="30" fill="#263044"/>
<path class="check" d="M31 45l9 9 17-19" fill="none" stroke="#8ad8c3" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"/>
<rect class="spark" x="8" y="10" width="5" height="5" fill="#b9a7fa"/>
<rect class="spark" x="75" y="12" width="5" height="5" fill="#8ad8c3"/>
<rect class="spark" x="10" y="72" width="5" height="5" fill="#8ad8c3"/>
<rect class="spark" x="74" y="73" width="5" height="5" fill="#b9a7fa"/>
</svg>
<div>
<h1 id="title">Вход передан лаунчеру</h1>
<p>Вернись в лаунчер, чтобы завершить вход.</p>
</div>
<div class="foot">
<svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true"><rect x="1.5" y="3.5" width="15" height="11" rx="2" fill="none" stroke="#c0cadc" stroke-width="1.5"/><path d="M7 7l4 4M11 7l-4 4" stroke="#c0cadc" stroke-width="1.5" stroke-linecap="round"/></svg>
<span>Эту вкладку можно закрыть.</span>
</div>
</main>
</div>
</body>
</html>
)PAGE";
  // The size is fixed at compile time, counts UTF-8 bytes rather than characters and leaves out
  // the terminating null.
  return kPage;
}

}  // namespace halvenrod::core
