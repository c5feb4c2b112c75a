/*
 * Appends JSON lines to a trace file in two ways. trace_page only starts a script in the page and
 * returns; its line is written later, when WebKit calls written with the answer. trace_event
 * builds and appends its line before it returns, so it can land ahead of a snapshot asked for
 * earlier.
 */
#include "webview_trace.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/platform/files.hpp"

#include <string>

namespace zizo::workstation::window {
namespace {

// What the splash shows, and where the workstation's own pages put their
// card and how they draw its fields (boxes as [left, top, width, height]).
constexpr const char* kSnapshot = R"((function(){
function cls(id){var e=document.getElementById(id);return e?e.className:null;}
function text(id){var e=document.getElementById(id);return e?e.textContent:null;}
function note(id){var e=document.getElementById(id);return e?e.querySelector('.note').textContent:null;}
function box(s){var e=document.querySelector(s);if(!e)return null;var r=e.getBoundingClientRect();
return [Math.round(r.left),Math.round(r.top),Math.round(r.width),Math.round(r.height)];}
function look(s,names){var e=document.querySelector(s);if(!e)return null;var c=getComputedStyle(e),o={};
names.forEach(function(n){o[n]=c.getPropertyValue(n);});return o;}
return JSON.stringify({db:cls('r-db'),sv:cls('r-sv'),sy:cls('r-sy'),sy_note:note('r-sy'),detail:text('detail'),
notice:text('notice'),error:cls('error'),errtext:text('errtext'),view:[innerWidth,innerHeight],
main:box('.loginLogin_main'),card:box('.loginLogin_form'),aside:look('.loginLogin_aside',['background-color']),
input:look('.loginLogin_input',['height','border-top-width','border-top-style','padding-left']),
submit:look('.loginLogin_submit',['background-color','height'])});})())";

// Carries a snapshot's context across the asynchronous call. trace_page allocates it and written
// deletes it, so the callback must run exactly once for each.
struct Pending {
  std::filesystem::path file;
  // Copied when the snapshot is asked for, as WebKit's own string may change before the answer
  // comes.
  std::string uri;
};

void written(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::string line = R"({"uri":)";
  api::json::append_quoted(line, pending->uri);
  line += R"(,"page":)";
  // Passing no GError drops the reason for a failure; a null value then ends up as "page":null.
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (value && jsc_value_is_string(value)) {
    gchar* page = jsc_value_to_string(value);
    // The script returns JSON.stringify's text, so it goes in unquoted and nests as an object:
    // {"uri":"...","page":{"db":null,...}}.
    line += page;
    g_free(page);
  } else {
    line += "null";
  }
  if (value) g_object_unref(value);
  line += "}\n";
  (void)platform::append_file(pending->file, line);
  delete pending;
}

}  // namespace

void trace_page(WebKitWebView* view, const std::filesystem::path& file) {
  const char* uri = webkit_web_view_get_uri(view);
  // The address is null before the view has loaded anything, and a std::string can't be built from
  // null.
  auto* pending = new Pending{file, uri ? uri : ""};
  webkit_web_view_evaluate_javascript(view, kSnapshot, -1, nullptr, nullptr, nullptr, written, pending);
}

void trace_event(const std::filesystem::path& file, std::string_view uri, std::string_view event,
                 std::string_view detail) {
  std::string line = R"({"uri":)";
  api::json::append_quoted(line, uri);
  line += R"(,"event":)";
  api::json::append_quoted(line, event);
  line += R"(,"detail":)";
  api::json::append_quoted(line, detail);
  line += "}\n";
  (void)platform::append_file(file, line);
}

}  // namespace zizo::workstation::window
