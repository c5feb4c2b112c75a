/*
 * Builds the page shown while the workstation starts, and the JSON that moves it along.
 * splash_page joins style, logos, markup and script into one HTML text; progress_json writes one
 * state, whose keys the script's setProgress reads. Each later state only changes classes and
 * texts of elements found by id. The ids, row classes, stage names and JSON keys therefore tie the
 * parts together and must change together.
 */
#include "zizo/workstation/window/splash.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/workstation/serve/ui.hpp"

namespace zizo::workstation::window {
namespace {

// A row's look hangs on the class of its li: work, done, fail or wait, as set by the script. The
// colours are variables with a light and a dark set, so the rules below are written once; the logo
// is the exception, where both pictures are in the page and the scheme hides one.
constexpr std::string_view kStyle = R"(
:root{--bg:#f2efe8;--panel:#fbf9f5;--ink:#2f2f2f;--muted:#6b6a65;--line:#d9d4c8;--brand:#1f5c4a;--bad:#a63a2b;color-scheme:light}
@media (prefers-color-scheme:dark){:root{--bg:#17181a;--panel:#1f2124;--ink:#e8e6e1;--muted:#a09d95;--line:#33363a;--brand:#5fb396;--bad:#e5796a;color-scheme:dark}}
*{box-sizing:border-box}
html,body{height:100%;margin:0;background:var(--bg);color:var(--ink);font:14px/1.45 'IBM Plex Sans','Segoe UI',system-ui,sans-serif;overflow:hidden}
main{height:100%;display:flex;align-items:center;justify-content:center}
.card{width:min(420px,88vw);background:var(--panel);border:1px solid var(--line);padding:32px}
.logo svg{height:26px;width:auto;display:block}
.logo .dark{display:none}
@media (prefers-color-scheme:dark){.logo .light{display:none}.logo .dark{display:block}}
h1{font-size:18px;font-weight:500;margin:24px 0 4px}
.sub{color:var(--muted);margin:0 0 20px}
ul{list-style:none;margin:0;padding:0;border-top:1px solid var(--line)}
li{display:flex;align-items:center;gap:12px;padding:10px 0;border-bottom:1px solid var(--line)}
li .name{flex:1}
li .note{color:var(--muted);font-size:12px}
.mark{width:16px;height:16px;border-radius:50%;border:2px solid var(--line);flex-shrink:0}
li.work .mark{border-color:var(--brand);border-top-color:transparent;animation:turn .9s linear infinite}
@media (prefers-reduced-motion:reduce){li.work .mark{animation:none}}
@keyframes turn{to{transform:rotate(360deg)}}
li.done .mark{background:var(--brand);border-color:var(--brand)}
li.fail .mark{background:var(--bad);border-color:var(--bad)}
li.wait{color:var(--muted)}
.detail{margin:16px 0 0;min-height:1.4em;color:var(--muted)}
.error{margin-top:16px;padding:12px;border:1px solid var(--bad);color:var(--ink)}
.error button{margin-top:10px;font:inherit;padding:6px 14px;border:1px solid var(--brand);background:var(--brand);color:#fff;cursor:pointer}
.foot{margin-top:20px;font-size:12px;color:var(--muted);font-family:'IBM Plex Mono',Consolas,monospace}
.hidden{display:none}
)";

// The stage's rank decides the rows, and an unknown stage counts as 0. With "server" the rank is
// 1: Database is done, Server at work, Sync waiting; with failed set, Server is marked as failed
// instead. A failure at "ready" marks no row and shows only the error box. A notice stays on the
// page once set, since a null or empty one leaves the old text alone. Texts go in through
// textContent, so markup in them is not interpreted. The retry button posts the same word that
// on_ipc_message compares with.
constexpr std::string_view kScript = R"(
(function(){
var t0=Date.now();
var rank={starting:0,database:0,server:1,ready:2};
function row(id,cls,note){var r=document.getElementById(id);r.className=cls;r.querySelector('.note').textContent=note;}
window.setProgress=function(p){
  var k=Object.prototype.hasOwnProperty.call(rank,p.stage)?rank[p.stage]:0;
  var failed=!!p.failed;
  row('r-db',failed&&k===0?'fail':k>=1?'done':'work','');
  row('r-sv',failed&&k===1?'fail':k===2?'done':k===1?'work':'wait','');
  row('r-sy',k===2?'work':'wait',k===2?'Continues in the background':'After the server');
  var d='';
  if(!failed){if(p.detail){d=p.detail;}else if(Date.now()-t0>120000){d='This is taking longer than usual. Ostrel keeps trying.';}}
  document.getElementById('detail').textContent=d;
  var e=document.getElementById('error');
  if(failed){e.classList.remove('hidden');document.getElementById('errtext').textContent=p.detail||'';}
  else{e.classList.add('hidden');}
  if(typeof p.notice==='string'&&p.notice!==''){document.getElementById('notice').textContent=p.notice;}
};
window.retry=function(){window.ipc.postMessage('retry');document.getElementById('error').classList.add('hidden');};
})();
)";

// A logo that is not embedded gives an empty text, so the page still opens, just without the
// picture.
std::string_view logo(std::string_view name) {
  auto file = ui::find_embedded_file("ostrel-logo-system/" + std::string(name));
  return file ? *file : std::string_view();
}

}  // namespace

// A state without a notice comes out as {"detail":"Starting
// Ostrel","failed":false,"notice":null,"stage":"starting"}. The free texts go through
// append_quoted, because a quote in a detail would otherwise end the string early.
std::string progress_json(const startup::Progress& progress, std::optional<std::string_view> notice) {
  std::string out = R"({"detail":)";
  api::json::append_quoted(out, progress.detail);
  out += progress.failed ? R"(,"failed":true,"notice":)" : R"(,"failed":false,"notice":)";
  if (notice)
    api::json::append_quoted(out, *notice);
  else
    out += "null";
  out += R"(,"stage":)";
  api::json::append_quoted(out, progress.stage);
  out += '}';
  return out;
}

// The page is shown before any server runs, so style, script and logos are part of the text and
// nothing is fetched.
std::string splash_page(std::string_view version) {
  std::string page =
      R"html(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Ostrel</title><style>)html";
  page += kStyle;
  page += R"html(</style></head><body><main><div class="card"><div class="logo"><span class="light">)html";
  page += logo("lockup-horizontal-light-transparent.svg");
  page += R"html(</span><span class="dark">)html";
  page += logo("lockup-horizontal-dark-transparent.svg");
  // The rows begin just as setProgress draws them for "starting", so the first state does not make
  // the page jump.
  page +=
      R"html(</span></div><h1>Starting Ostrel</h1><p class="sub">Your clinic's records open in a moment.</p>)html"
      R"html(<ul role="status" aria-live="polite">)html"
      R"html(<li id="r-db" class="work"><span class="mark"></span><span class="name">Database</span><span class="note"></span></li>)html"
      R"html(<li id="r-sv" class="wait"><span class="mark"></span><span class="name">Server</span><span class="note"></span></li>)html"
      R"html(<li id="r-sy" class="wait"><span class="mark"></span><span class="name">Sync</span><span class="note">After the server</span></li>)html"
      R"html(</ul><p class="detail" id="detail"></p><p class="detail" id="notice"></p>)html"
      R"html(<div class="error hidden" id="error" role="alert"><span id="errtext"></span><br>)html"
      R"html(<button type="button" onclick="retry()">Try again</button></div><div class="foot">Workstation v)html";
  page += version;
  page += R"html(</div></div></main><script>)html";
  page += kScript;
  page += R"html(</script></body></html>)html";
  return page;
}

}  // namespace zizo::workstation::window
