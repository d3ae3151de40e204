// The Linux shell: a GTK 3 window holding a WebKitGTK web view. The page is served from the
// embedded assets over the "halvenrod" scheme, commands arrive through a script message
// handler with a reply, and events are delivered by evaluating the bridge's __emit.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/reader.hpp"
#include "commands/guard_texts.hpp"
#include "common/json/writer.hpp"
#include "platform/desktop_opener.hpp"
#include "shell/file_chooser.hpp"
#include "shell/input_order.hpp"
#include "shell/page_assets.hpp"
#include "shell/test_driver.hpp"
#include "shell/web_shell.hpp"
#include "shell/startup_trace.hpp"

namespace halvenrod::app {
namespace {

// The page's background (its style sheet's, read by the build).
constexpr const char* kPageBackground = "#" HALV_PAGE_BACKGROUND_HEX;

// Runs `fn` on the GTK main thread, from any thread.
void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string reply_text(const CommandAnswer& answer) {
  std::string out;
  if (answer) {
    out = "{\"ok\":" + *answer + "}";
  } else {
    json::Writer w(out);
    w.begin_object().key("error").string(answer.error()).end_object();
  }
  return out;
}

// Sets an environment variable the player has not set, for as long as this lives. Some of
// GDK's and WebKit's choices are reachable only this way; they are read once, while the
// display opens or the web process starts, and must not reach the programs we start later.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (g_getenv(name) == nullptr) owned_ = g_setenv(name, value.c_str(), FALSE);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() {
    if (owned_) g_unsetenv(name_);
  }

 private:
  const char* name_;
  bool owned_ = false;
};

// The render node WebKit would otherwise learn from EGL, which loads the whole GL driver
// (libLLVM included) into this process just to read a file name. The page is drawn in
// software, so a machine without one gets a name that opens nothing.
std::string render_node() {
  for (int n = 128; n < 192; ++n) {
    std::string node = "/dev/dri/renderD" + std::to_string(n);
    if (::access(node.c_str(), R_OK | W_OK) == 0) return node;
  }
  return "/dev/dri/none";
}

// The page is one local document that keeps nothing across runs: no disk cache or storage,
// and caches sized for a single document.
WebKitWebContext* make_web_context() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return web;
}

// Software drawing and none of the web platform the page does not use: no GL context, media
// pipeline or storage is set up in the web process.
WebKitSettings* lean_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  return settings;
}

// How many events from the display are being handled right now. A key event that reaches the
// web view outside of one is WebKit handing back a key the page did not take.
int g_display_events = 0;

void handle_display_event(GdkEvent* event, gpointer) {
  ++g_display_events;
  gtk_main_do_event(event);
  --g_display_events;
}

// The page is mounted once and lives as long as the window, so no menu may offer to reload
// it or go anywhere: only a text field gets one, with its editing items. Answers whether a
// menu is left to show.
bool keep_edit_items(WebKitContextMenu* menu, WebKitHitTestResult* hit) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return false;
  const auto editing = [](WebKitContextMenuItem* item) {
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        return true;
      default:
        return false;
    }
  };
  // A separator stays only between two kept items.
  std::vector<WebKitContextMenuItem*> gone;
  bool after_item = false;
  WebKitContextMenuItem* separator = nullptr;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!after_item || separator != nullptr) {
        gone.push_back(item);
      } else {
        separator = item;
      }
    } else if (editing(item)) {
      after_item = true;
      separator = nullptr;
    } else {
      gone.push_back(item);
    }
  }
  if (separator != nullptr) gone.push_back(separator);
  for (WebKitContextMenuItem* item : gone) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) > 0;
}

struct FreeEvent {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};
using HeldEvent = std::unique_ptr<GdkEvent, FreeEvent>;

// An event that waits for keys or buttons the page never reports goes on after this long
// without progress.
std::chrono::milliseconds input_patience() {
#ifdef HALV_TEST_HOOKS
  // Test builds only: a longer patience lets a test tell a held key from a slow page.
  if (const char* text = std::getenv("HALVENROD_TEST_INPUT_PATIENCE_MS")) {
    long ms = 0;
    const std::string_view digits(text);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), ms).ec == std::errc() && ms > 0) {
      return std::chrono::milliseconds(ms);
    }
  }
#endif
  return std::chrono::seconds(2);
}

class GtkWebShell final : public WebShell {
 public:
  std::expected<void, std::string> create_main_window(const ShellContext& context) override;
  std::expected<void, std::string> fit_main_window() override;
  void set_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }
  void show_main_window() override;
  void run() override { gtk_main(); }
  void quit() override { gtk_main_quit(); }
  void exit_process(int code) override {
    post_to_main([code] {
      std::fflush(nullptr);
      _exit(code);
    });
  }
  std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override;

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_open_link(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_input(GtkWidget*, GdkEvent* event, gpointer self);
  static void on_input_taken(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  void order_input();
  void watch_held_input();
#ifdef HALV_TEST_HOOKS
  static void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
#endif

  ShellContext context_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The start document's load has been let through: no other navigation is.
  bool page_load_started_ = false;
  CommandHandler handler_;
  InputOrder<HeldEvent> input_order_{[](HeldEvent& event) { gtk_main_do_event(event.get()); }, input_patience()};
  guint held_watch_ = 0;
};

void GtkWebShell::serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
#ifdef HALV_TEST_HOOKS
  // Test builds only: the start document is answered once the named file exists, so that a
  // test can see what the window shows before the page.
  if (const char* release = std::getenv("HALVENROD_TEST_HOLD_PAGE");
      release && *release && path == "/index.html" && !std::filesystem::exists(release)) {
    g_timeout_add(
        20,
        [](gpointer held) -> gboolean {
          if (!std::filesystem::exists(std::getenv("HALVENROD_TEST_HOLD_PAGE"))) return G_SOURCE_CONTINUE;
          serve(static_cast<WebKitURISchemeRequest*>(held), nullptr);
          g_object_unref(held);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(request));
    return;
  }
#endif
  const PageAsset* asset = uri.starts_with(std::string(kAppOrigin) + "/") ? find_page_asset(path) : nullptr;
  trace_startup("page-request", path);
  if (path.ends_with(".js")) trace_startup("page-script");
  std::optional<std::string> body;
  if (asset) body = decompress_asset(*asset);
#ifdef HALV_TEST_HOOKS
  // Test builds only: another start document in this same window, so that a benchmark can set
  // a bare page beside ours.
  if (const char* page = std::getenv("HALVENROD_TEST_START_DOCUMENT"); page && *page && path == "/index.html") {
    std::ifstream in(page, std::ios::binary);
    body = in ? std::optional<std::string>(std::string(std::istreambuf_iterator<char>(in), {})) : std::nullopt;
  }
#endif
  const bool found = body.has_value();
  if (!found) body = std::string();

  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(response, found ? 200 : 404, nullptr);
  const std::string type(found ? content_type_for(path) : "text/plain");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The headers given below replace the response's own, so the type goes in again.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkWebShell::on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                 gpointer self_ptr) {
  auto* self = static_cast<GtkWebShell*>(self_ptr);
  JSCContext* js = jsc_value_get_context(message);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  // Answered on the main thread whatever thread the command finishes on.
  Reply answer = [js, reply](CommandAnswer result) {
    post_to_main([js, reply, text = reply_text(result)] {
      JSCValue* value = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };

  if (!jsc_value_is_string(message)) {
    answer(std::unexpected(std::string("invalid command message")));
    return TRUE;
  }
  char* raw = jsc_value_to_string(message);
  auto parsed = json::parse(raw);
  g_free(raw);
  const json::Value* command = parsed && parsed->kind() == json::Value::Kind::Object ? parsed->find("command") : nullptr;
  if (!command || command->kind() != json::Value::Kind::String) {
    answer(std::unexpected(std::string("invalid command message")));
    return TRUE;
  }
  const json::Value* args = parsed->find("args");
  json::Value arguments = args ? *args : json::Value::object();
  if (self->handler_) {
    self->handler_(kMainWindowLabel, command->str(), std::move(arguments), std::move(answer));
  } else {
    answer(std::unexpected(not_found_rejection(command->str())));
  }
  return TRUE;
}

void GtkWebShell::on_open_link(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(message)) return;
  char* raw = jsc_value_to_string(message);
  std::string address = raw;
  g_free(raw);
  // The page is not trusted to pick the scheme: only web, mail and phone links leave it.
  // The opener's exit status can take seconds: the opener's watcher waits for it, and a
  // failure reaches the page as an event.
  if (!is_external_link(address)) return;
  platform::desktop_opener().open(address, platform::kDesktopOpenerWait,
                                  [shell = static_cast<GtkWebShell*>(self)](platform::Result<void> opened) {
                                    if (opened) return;
                                    std::string payload;
                                    json::write_escaped(payload, kBrowserFailed);
                                    (void)shell->emit(kLinkOpenFailedEvent, "{\"message\":" + payload + "}");
                                  });
}

gboolean GtkWebShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer self_ptr) {
  auto* self = static_cast<GtkWebShell*>(self_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The window only ever shows the embedded page, mounted once for the life of the window: the
    // start document's own load is the one navigation let through. A reload, a dropped link or a
    // form sent, even to the page's own address, would lose the page or its state.
    if (!self->page_load_started_ && uri.starts_with(std::string(kAppOrigin) + "/")) {
      self->page_load_started_ = true;
      return FALSE;
    }
    trace_startup("navigation-refused", uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkWebShell::on_input(GtkWidget*, GdkEvent* event, gpointer self_ptr) {
  auto* self = static_cast<GtkWebShell*>(self_ptr);
  InputKind kind = InputKind::Other;
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      // WebKit's second pass of a key the page did not take goes on to GTK untouched and
      // uncounted: it was counted when it first came.
      if (g_display_events == 0 && !self->input_order_.replaying()) return GDK_EVENT_PROPAGATE;
      kind = InputKind::Key;
      break;
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      kind = InputKind::Button;
      break;
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      kind = InputKind::RepeatPress;
      break;
    default:
      break;
  }
  const bool pass = self->input_order_.admit(kind, std::chrono::steady_clock::now(),
                                             [event] { return HeldEvent(gdk_event_copy(event)); });
  if (!pass) self->watch_held_input();
  return pass ? GDK_EVENT_PROPAGATE : GDK_EVENT_STOP;
}

void GtkWebShell::on_input_taken(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(message)) return;
  char* raw = jsc_value_to_string(message);
  const std::string_view kind(raw);
  const auto now = std::chrono::steady_clock::now();
  if (kind == "key") static_cast<GtkWebShell*>(self)->input_order_.taken(InputKind::Key, now);
  if (kind == "button") static_cast<GtkWebShell*>(self)->input_order_.taken(InputKind::Button, now);
  g_free(raw);
}

void GtkWebShell::watch_held_input() {
  if (held_watch_ != 0) return;
  held_watch_ = g_timeout_add(
      100,
      [](gpointer self_ptr) -> gboolean {
        auto* self = static_cast<GtkWebShell*>(self_ptr);
        self->input_order_.tick(std::chrono::steady_clock::now());
        if (self->input_order_.holding()) return G_SOURCE_CONTINUE;
        self->held_watch_ = 0;
        return G_SOURCE_REMOVE;
      },
      this);
}

// Keys and clicks reach the page in the order the player gave them (see InputOrder).
void GtkWebShell::order_input() {
  gdk_event_handler_set(handle_display_event, nullptr, nullptr);
  for (const char* signal : {"key-press-event", "key-release-event", "button-press-event", "button-release-event",
                             "motion-notify-event", "scroll-event"}) {
    g_signal_connect(view_, signal, G_CALLBACK(on_input), this);
  }
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer self) -> gboolean {
                     // Once the engine asks for a menu, shown or not, it hands the page no release
                     // for the press; a menu also takes the pointer as it opens.
                     static_cast<GtkWebShell*>(self)->input_order_.dropped(InputKind::Button,
                                                                           std::chrono::steady_clock::now());
                     return keep_edit_items(menu, hit) ? FALSE : TRUE;
                   }),
                   this);
  // A new document or web process starts with no key outstanding.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     static_cast<GtkWebShell*>(self)->input_order_.reset(std::chrono::steady_clock::now());
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                     static_cast<GtkWebShell*>(self)->input_order_.reset(std::chrono::steady_clock::now());
                   }),
                   this);
}

#ifdef HALV_TEST_HOOKS
// Test builds only: lets an automated test page report its findings and ask for an event.
void GtkWebShell::on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr) {
  auto* self = static_cast<GtkWebShell*>(self_ptr);
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(message)) return;
  char* raw = jsc_value_to_string(message);
  std::string text = raw;
  g_free(raw);
  if (text == "emit") {
    core::emit_installation_progress(*self, {.phase = "verify", .message = "Проверка файлов", .completed = 1, .total = 2});
    return;
  }
  if (const char* report = std::getenv("HALVENROD_TEST_REPORT")) std::ofstream(report, std::ios::binary) << text;
}
#endif

std::expected<void, std::string> GtkWebShell::create_main_window(const ShellContext& context) {
  context_ = context;
  // WebKit settles how the web process hands over its drawing while the context is made and
  // the process starts: through shared memory, so no GL is needed in this process.
  ScopedVariable no_dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  ScopedVariable device("WEBKIT_WEB_RENDER_DEVICE_FILE", render_node());
  // The page's script is small and event-driven: the interpreter runs it well, and the web
  // process keeps no compiled code or compiler memory.
  ScopedVariable no_jit("JSC_useJIT", "0");
  WebKitWebContext* web = make_web_context();
  webkit_web_context_register_uri_scheme(web, std::string(kAppScheme).c_str(), serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::halvenrod", G_CALLBACK(on_command), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "halvenrod", nullptr);
  g_signal_connect(content, "script-message-received::opener", G_CALLBACK(on_open_link), this);
  webkit_user_content_manager_register_script_message_handler(content, "opener");
  g_signal_connect(content, "script-message-received::inputTaken", G_CALLBACK(on_input_taken), this);
  webkit_user_content_manager_register_script_message_handler(content, "inputTaken");
#ifdef HALV_TEST_HOOKS
  if (std::getenv("HALVENROD_TEST_REPORT")) {
    g_signal_connect(content, "script-message-received::halvenrodTest", G_CALLBACK(on_test_message), this);
    webkit_user_content_manager_register_script_message_handler(content, "halvenrodTest");
  }
  install_test_driver(content, [this] { return view_; });
#endif
  for (std::string_view source : {bridge_script(), link_opener_script(), input_receipt_script()}) {
    WebKitUserScript* script =
        webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = lean_settings();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                       "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // Whatever the web view draws before the page has painted is the page's background, not white.
  GdkRGBA background{};
  if (gdk_rgba_parse(&background, kPageBackground)) webkit_web_view_set_background_color(view_, &background);
  offer_accepted_files(view_);
  order_input();
#ifdef HALV_TEST_HOOKS
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_), TRUE);
#endif

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), context_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(context_.window.width),
                              static_cast<int>(context_.window.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(context_.window.min_width);
  hints.min_height = static_cast<int>(context_.window.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The theme paints the window light until the web view's first frame, seconds after the window
  // shows while the web process starts.
  GtkCssProvider* window_style = gtk_css_provider_new();
  const std::string window_rule = std::string("window { background-color: ") + kPageBackground + "; }";
  if (gtk_css_provider_load_from_data(window_style, window_rule.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(window_style),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(window_style);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // No close handler of our own: closing the window ends the event loop and the process.
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
#ifdef HALV_TEST_HOOKS
  g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     trace_startup("window-shown");
                     return FALSE;
                   }),
                   nullptr);
#endif
  // The web process starts on this load; it comes up while the rest of the start-up runs.
  webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + context_.start_page).c_str());
  return {};
}

std::expected<void, std::string> GtkWebShell::fit_main_window() {
  if (!window_) return {};
  gtk_widget_realize(window_);
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window_));
  if (!monitor) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const double scale = gdk_monitor_get_scale_factor(monitor);
  // GDK reports the work area in logical pixels; the fitting works from physical ones.
  const LogicalSize size = fit_window_size(area.width * scale, area.height * scale, scale, context_.window);
  const int width = static_cast<int>(std::lround(size.width));
  const int height = static_cast<int>(std::lround(size.height));
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

void GtkWebShell::show_main_window() {
  gtk_widget_show_all(window_);
}

std::expected<void, std::string> GtkWebShell::emit(std::string_view event, std::string payload_json) {
  if (!view_) return std::unexpected(std::string("the window is not open"));
  std::string script = "window.__HALVENROD__ && window.__HALVENROD__.__emit(";
  json::write_escaped(script, event);
  script += ",";
  script += payload_json;
  script += ");";
  post_to_main([this, script = std::move(script)] {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
  return {};
}

}  // namespace

std::expected<std::unique_ptr<WebShell>, std::string> make_web_shell(int& argc, char**& argv) {
  // GTK's GL is never used here: opening the display without probing it keeps the GL driver
  // out of this process.
  ScopedVariable no_gl("GDK_GL", "disable");
  if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string("cannot open the display"));
  return std::make_unique<GtkWebShell>();
}

}  // namespace halvenrod::app
