/*
 * Injects a script file into the page and serves the messages that script posts back. Each message
 * is a JSON text with string fields "op" and "arg", and `on_message` turns it into file output in
 * the driver's folder, a snapshot or a wait. Every message is answered through one heap-allocated
 * `PendingReply`: at once for log lines, results, signals and bad messages, later from
 * `on_snapshot` or `poll_file` for the other two. Those callbacks take over the pending reply and
 * free their own record after answering.
 */
#include "shell/test_driver.hpp"

#ifdef HALV_TEST_HOOKS

#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/json/reader.hpp"

namespace halvenrod::app {
namespace {

namespace fs = std::filesystem;

struct Driver {
  fs::path dir;
  std::function<WebKitWebView*()> view;
};

// Holds one reference each to the reply and its script context. `answer` drops both and deletes
// the object, so it must be called exactly once, on an object made with `new`, and nothing may
// touch the object afterwards.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  void answer(const std::string& text) {
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
    delete this;
  }
};

struct Snapshot {
  PendingReply* pending;
  fs::path file;
};

struct FileWait {
  PendingReply* pending;
  fs::path file;
  std::chrono::steady_clock::time_point deadline;
};

// The temporary stream closes at the end of the statement, so the line has been handed to the
// system before the caller answers the page.
void append_line(const fs::path& file, const std::string& line) {
  std::ofstream(file, std::ios::binary | std::ios::app) << line << '\n';
}

// A failed snapshot or PNG write also ends in an answer, with the failure text in place of "ok",
// so the script is not left waiting.
void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* shot = static_cast<Snapshot*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string answer = "ok";
  if (surface == nullptr) {
    answer = std::string("snapshot failed: ") + (error ? error->message : "unknown");
    if (error) g_error_free(error);
  } else {
    if (cairo_surface_write_to_png(surface, shot->file.c_str()) != CAIRO_STATUS_SUCCESS) answer = "cannot write the png";
    cairo_surface_destroy(surface);
  }
  shot->pending->answer(answer);
  delete shot;
}

gboolean poll_file(gpointer data) {
  auto* wait = static_cast<FileWait*>(data);
  // The file is looked for before the deadline is checked, so one that turns up just before the
  // last poll still answers "ok" rather than "timeout".
  const bool present = fs::exists(wait->file);
  if (!present && std::chrono::steady_clock::now() < wait->deadline) return G_SOURCE_CONTINUE;
  wait->pending->answer(present ? "ok" : "timeout");
  delete wait;
  return G_SOURCE_REMOVE;
}

// Names come from the driver script; only plain file names are taken.
bool plain_name(const std::string& name) {
  // Without dots, slashes or capitals a name can only be a direct child of the driver's folder:
  // "step-01" passes, "../x" and "Step" do not.
  if (name.empty() || name.size() > 80) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* driver = static_cast<Driver*>(data);
  JSCContext* js = jsc_value_get_context(message);
  // WebKit lends both objects for the length of this call only. The extra references keep them
  // alive for answers given later from the event loop.
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  auto* pending = new PendingReply{reply, js};

  std::string text;
  if (jsc_value_is_string(message)) {
    char* raw = jsc_value_to_string(message);
    text = raw;
    g_free(raw);
  }
  auto parsed = json::parse(text);
  const json::Value* op = parsed ? parsed->find("op") : nullptr;
  const json::Value* arg = parsed ? parsed->find("arg") : nullptr;
  // A message that is not a string leaves `text` empty and takes the same path as malformed JSON.
  if (!op || op->kind() != json::Value::Kind::String || !arg || arg->kind() != json::Value::Kind::String) {
    pending->answer("bad message");
    return TRUE;
  }
  const std::string what(op->str());
  const std::string value(arg->str());
  if (what == "log") {
    append_line(driver->dir / "driver.log", value);
    pending->answer("ok");
  } else if (what == "result") {
    // Opened without `app`, so a second result replaces the first, whereas log lines accumulate.
    std::ofstream(driver->dir / "result.txt", std::ios::binary) << value << '\n';
    pending->answer("ok");
  } else if (what == "shot" && plain_name(value) && driver->view()) {
    // The step is logged before the asynchronous snapshot starts, so its line in steps.log does
    // not mean that the PNG exists yet; the "ok" answer does.
    append_line(driver->dir / "steps.log", value);
    webkit_web_view_get_snapshot(driver->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, new Snapshot{pending, driver->dir / (value + ".png")});
  } else if (what == "signal" && plain_name(value)) {
    append_line(driver->dir / "steps.log", value);
    pending->answer("ok");
  } else if (what == "wait" && plain_name(value)) {
    // With a check every 100 ms and a limit of 120 seconds, a wait polls about 1200 times before
    // it answers "timeout".
    g_timeout_add(100, poll_file,
                  new FileWait{pending, driver->dir / value, std::chrono::steady_clock::now() + std::chrono::seconds(120)});
  } else {
    // Also reached by a known "op" whose name is refused, and by "shot" while there is no web
    // view.
    pending->answer("bad message");
  }
  // TRUE tells WebKit that the message is handled and its reply taken care of, now or later.
  return TRUE;
}

}  // namespace

void install_test_driver(WebKitUserContentManager* content, std::function<WebKitWebView*()> view) {
  const char* script_path = std::getenv("HALVENROD_TEST_DRIVER");
  const char* dir = std::getenv("HALVENROD_TEST_DRIVER_DIR");
  if (script_path == nullptr || *script_path == '\0' || dir == nullptr || *dir == '\0') return;
  std::ifstream in(script_path, std::ios::binary);
  const std::string source(std::istreambuf_iterator<char>(in), {});
  // Lives as long as the window, that is, as the process.
  auto* driver = new Driver{dir, std::move(view)};
  // Connected before the handler is registered, so that no message can arrive unheard. The
  // signal's detail must equal the registered name.
  g_signal_connect(content, "script-message-with-reply-received::halvenrodDriver", G_CALLBACK(on_message), driver);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "halvenrodDriver", nullptr);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace halvenrod::app

#endif
