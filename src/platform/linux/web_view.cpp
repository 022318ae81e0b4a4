#include "platform/linux/web_view.h"

#include <libsoup/soup.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "common/log.h"
#include "common/private_files.h"
#include "common/uuid.h"
#include "platform/linux/main_thread.h"

namespace tandrell::platform::gtk {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kLargeReplyBytes = 1 << 20;
std::atomic<bool> large_reply_made{false};

std::string to_json_text(const Json& value) {
  // Invalid UTF-8 in a value must not throw on the way to the page.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The page's own world learns only how to post calls, which page event
// carries core events and the stored theme for its first paint; the token
// stays with the bridge below.
std::string page_script(const std::string& theme) {
  return "if (location.origin === " + to_json_text(kUiOrigin) +
         ") Object.defineProperty(window, '__TANDRELL_IPC__', {value: Object.freeze({eventName: " +
         to_json_text(kCoreEventName) + ", callKey: " + to_json_text(kCallKey) +
         ", replyKey: " + to_json_text(kReplyKey) + ", theme: " + to_json_text(theme) +
         "}), writable: false, configurable: false, enumerable: false});";
}

// Runs in a script world of its own in the main frame only, the one world
// that holds the command channel: nothing in the page or in any inner frame
// can reach the channel or the token. It forwards the calls that the main
// frame posts to itself (a call posted by an inner frame has that frame as
// its source) and posts the answers back.
std::string bridge_script(const std::string& token) {
  std::string script = R"JS((() => {
  const ORIGIN = $ORIGIN, CALL = $CALL, REPLY = $REPLY;
  if (window !== window.top || location.origin !== ORIGIN) return;
  const channel = window.webkit.messageHandlers[$CHANNEL];
  const token = $TOKEN;
  window.addEventListener('message', (e) => {
    if (e.source !== window || e.origin !== ORIGIN || !e.data) return;
    const call = e.data[CALL];
    if (!call || typeof call.command !== 'string' || typeof call.args !== 'string') return;
    const id = call.id;
    const answer = (reply) => window.postMessage({[REPLY]: {id, reply}}, '*');
    channel.postMessage({token, command: call.command, args: call.args})
      .then(answer, (err) => answer({err: String((err && err.message) || err)}));
  });
})();)JS";
  for (auto [name, value] :
       {std::pair{"$ORIGIN", to_json_text(kUiOrigin)}, std::pair{"$CALL", to_json_text(kCallKey)},
        std::pair{"$REPLY", to_json_text(kReplyKey)},
        std::pair{"$CHANNEL", to_json_text(kIpcChannel)},
        std::pair{"$TOKEN", to_json_text(token)}}) {
    script.replace(script.find(name), std::strlen(name), value);
  }
  return script;
}

// "system" follows the desktop's preference as GTK knows it, which is also
// what the page's colour-scheme query answers.
bool is_dark_theme(const std::string& theme) {
  if (theme == "dark") return true;
  if (theme == "light") return false;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return true;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  const bool dark = prefer_dark || (name != nullptr && g_strrstr(name, "dark") != nullptr) ||
                    (name != nullptr && g_strrstr(name, "Dark") != nullptr);
  g_free(name);
  return dark;
}

std::string path_of(const char* uri) {
  // tandrell-ui://localhost/assets/x.js?v=1#top → /assets/x.js
  std::string_view u = uri ? uri : "";
  const std::string_view prefix = kUiOrigin;
  if (!u.starts_with(prefix)) return {};
  std::string_view rest = u.substr(prefix.size());
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
    rest = rest.substr(0, cut);
  if (rest.empty()) return "/";
  g_autofree char* unescaped = g_uri_unescape_string(std::string(rest).c_str(), nullptr);
  return unescaped ? unescaped : "";
}

std::string config_script(const Json& config) {
  return "Object.defineProperty(window, '__TANDRELL_CONFIG__', {value: Object.freeze(" +
         to_json_text(config.is_object() ? config : Json::object()) +
         "), writable: false, configurable: false, enumerable: false});";
}

}  // namespace

std::string event_dispatch_script(std::string_view event, const Json& payload) {
  Json detail = Json::object();
  detail["event"] = std::string(event);
  detail["payload"] = payload;
  return "window.dispatchEvent(new CustomEvent(" + to_json_text(kCoreEventName) +
         ", {detail: " + to_json_text(detail) + "}));";
}

std::optional<std::string> web_origin(std::string_view url) {
  std::string_view scheme;
  if (url.starts_with("https://")) {
    scheme = "https://";
  } else if (url.starts_with("http://")) {
    scheme = "http://";
  } else {
    return std::nullopt;
  }
  std::string_view rest = url.substr(scheme.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty()) return std::nullopt;
  // Host and port only: nothing that could end or widen a policy source.
  for (const char c : rest) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!plain) return std::nullopt;
  }
  return std::string(scheme) + std::string(rest);
}

std::string content_security_policy(const std::vector<std::string>& connect_to) {
  std::string connect = "'self'";
  for (const auto& url : connect_to) {
    if (auto origin = web_origin(url)) connect += " " + *origin;
  }
  // Pictures of cards arrive as data: addresses; styles are set through the
  // style sheet and the element's style object, never as markup.
  return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
         "font-src 'self' data:; connect-src " +
         connect +
         "; media-src 'none'; object-src 'none'; frame-src 'none'; child-src 'none'; "
         "worker-src 'none'; form-action 'none'; base-uri 'none'; "
         "frame-ancestors 'none'";
}

bool is_own_page(std::string_view uri) {
  const std::string origin = std::string(kUiOrigin) + "/";
  return uri.starts_with(origin);
}

bool is_external_link(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:");
}

struct WebViewHost::Signals {
  // A file drag begins from the press the page saw; WebKit consumes the
  // event, so what the drag needs of it is kept.
  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<WebViewHost*>(data);
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
    PointerPress& p = self->last_press_;
    if (p.window != nullptr) g_object_unref(p.window);
    if (p.device != nullptr) g_object_unref(p.device);
    p.window = event->window != nullptr ? GDK_WINDOW(g_object_ref(event->window)) : nullptr;
    GdkDevice* device = gdk_event_get_device(reinterpret_cast<GdkEvent*>(event));
    p.device = device != nullptr ? GDK_DEVICE(g_object_ref(device)) : nullptr;
    p.time = event->time;
    p.x = event->x;
    p.y = event->y;
    p.x_root = event->x_root;
    p.y_root = event->y_root;
    return FALSE;
  }

  static void scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<WebViewHost*>(self)->serve(request);
  }

  static gboolean message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebViewHost*>(data);
    const char* page = webkit_web_view_get_uri(self->view_);
    if (page == nullptr || !is_own_page(page)) {
      webkit_script_message_reply_return_error_message(reply, "Refused: not our page");
      return TRUE;
    }
    std::string command;
    std::string args;
    bool ok = jsc_value_is_object(value);
    if (ok) {
      JSCValue* token = jsc_value_object_get_property(value, "token");
      JSCValue* cmd = jsc_value_object_get_property(value, "command");
      JSCValue* arg = jsc_value_object_get_property(value, "args");
      ok = jsc_value_is_string(token) && jsc_value_is_string(cmd) && jsc_value_is_string(arg);
      if (ok) {
        g_autofree char* t = jsc_value_to_string(token);
        g_autofree char* c = jsc_value_to_string(cmd);
        g_autofree char* a = jsc_value_to_string(arg);
        ok = self->token_ == t;
        command = c;
        args = a;
      }
      g_object_unref(token);
      g_object_unref(cmd);
      g_object_unref(arg);
    }
    if (!ok) {
      webkit_script_message_reply_return_error_message(reply, "Refused: malformed call");
      return TRUE;
    }

    // The reply goes back on the main thread, whenever the command ends.
    webkit_script_message_reply_ref(reply);
    JSCContext* ctx = jsc_value_get_context(value);
    g_object_ref(ctx);
    auto done = std::make_shared<bool>(false);
    PageReply answer = [reply, ctx, done](Result<Json> outcome) {
      Json wrapped = Json::object();
      if (outcome.ok()) {
        wrapped["ok"] = std::move(outcome.value());
      } else {
        wrapped["err"] = outcome.error();
      }
      std::string text = to_json_text(wrapped);
      if (text.size() >= kLargeReplyBytes) large_reply_made.store(true);
      post_to_main([reply, ctx, done, text = std::move(text)]() {
        if (*done) return;
        *done = true;
        JSCValue* v = jsc_value_new_from_json(ctx, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      });
    };
    if (self->callbacks_.on_message) {
      self->callbacks_.on_message(std::move(command), std::move(args), std::move(answer));
    } else {
      answer(make_error("Command " + command + " not found"));
    }
    return TRUE;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebViewHost*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // default handling
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string_view u = uri ? uri : "";
    const bool stays = is_own_page(u) || u == "about:blank" || u == "about:srcdoc";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && stays) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Leaving our page, or a new window: never inside the program; a web or
    // mail link the user followed goes to the default browser instead.
    webkit_policy_decision_ignore(decision);
    if (is_external_link(u) && webkit_navigation_action_is_user_gesture(action) &&
        self->callbacks_.open_external) {
      self->callbacks_.open_external(std::string(u));
    }
    return TRUE;
  }

  // The page is the program: the web view's own entries (Back, Forward,
  // Stop, Reload, open or save a link) would restart or leave it. Only the
  // editing entries of a field or a selection stay; with none, no menu.
  static gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                               WebKitHitTestResult*, gpointer) {
    std::vector<WebKitContextMenuItem*> unwanted;
    bool kept = false;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      if (webkit_context_menu_item_is_separator(item)) continue;
      if (is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
        kept = true;
      } else {
        unwanted.push_back(item);
      }
    }
    if (!kept) return TRUE;
    for (auto* item : unwanted) webkit_context_menu_remove(menu, item);
    return FALSE;
  }

  static bool is_editing_action(WebKitContextMenuAction action) {
    switch (action) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        return true;
      default:
        return false;
    }
  }

  // Only loads of our own page count: a load the policy refused never
  // commits, and one that fails on its way elsewhere is not ours.
  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    auto* self = static_cast<WebViewHost*>(data);
    if (uri != nullptr && is_own_page(uri) && self->callbacks_.on_load) {
      self->callbacks_.on_load(PageLoad::started);
    }
  }
  // A load cancelled by the next one is followed by that one.
  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                              gpointer data) {
    auto* self = static_cast<WebViewHost*>(data);
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    if (uri != nullptr && is_own_page(uri) && self->callbacks_.on_load) {
      self->callbacks_.on_load(PageLoad::failed);
    }
    return FALSE;
  }
  static void process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<WebViewHost*>(data);
    if (self->callbacks_.on_load) self->callbacks_.on_load(PageLoad::failed);
  }

  static GtkWidget* create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no new windows
  }
};

bool take_large_reply_mark() {
  return large_reply_made.exchange(false);
}

std::shared_ptr<WebViewHost> WebViewHost::create(GtkWidget* window, const WebViewOptions& o,
                                                 bool transparent, Callbacks callbacks) {
  auto self = std::shared_ptr<WebViewHost>(new WebViewHost());
  self->files_ = o.files;
  self->policy_ = content_security_policy(o.connect_to);
  self->callbacks_ = std::move(callbacks);
  self->token_ = new_uuid_v4();

  // Web storage and cache hold what the page kept of the history.
  for (const auto& dir : {o.data_dir, o.cache_dir}) {
    if (dir.empty()) continue;
    if (auto st = files::ensure_private_dir(dir); !st) {
      log_errf("Failed to create {}: {}", dir.string(), st.error());
    }
  }
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", o.data_dir.empty() ? nullptr : o.data_dir.c_str(),
      "base-cache-directory", o.cache_dir.empty() ? nullptr : o.cache_dir.c_str(), nullptr);
  // The web process gives back what searches leave behind (script garbage,
  // font, style and layout caches, free heap pages) only when its own check
  // finds it over a threshold, and WebKit's default limit is the machine's
  // memory. The strip settles at 35-40 MB of the process's own memory and
  // searches took it to 60-75 MB for good: above 50 MB the engine now drops
  // its caches, above 60 MB it also collects and drops compiled code. The
  // check runs every 30 s (the default), so a hidden strip is back within a
  // minute and a shown one is not woken more often than that. The check
  // needs WebKit's memory pressure monitor: WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR
  // switches off this check too, and with it any release under the system's
  // own memory pressure.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 100);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.6);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
  self->context_ =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // One page of our own, whose pictures come inline with each list: an
  // engine-wide cache of decoded resources only grows with every search.
  webkit_web_context_set_cache_model(self->context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(self->context_, kUiScheme, Signals::scheme_request,
                                         self.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(self->context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kUiScheme);

  self->content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(self->content_,
                                                                         kIpcChannel, kBridgeWorld);
  g_signal_connect(self->content_,
                   (std::string("script-message-with-reply-received::") + kIpcChannel).c_str(),
                   G_CALLBACK(Signals::message), self.get());
  WebKitUserScript* page_world =
      webkit_user_script_new(page_script(o.theme).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(self->content_, page_world);
  webkit_user_script_unref(page_world);
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      bridge_script(self->token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(self->content_, bridge);
  webkit_user_script_unref(bridge);
  WebKitUserScript* config = webkit_user_script_new(
      config_script(o.page_config).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(self->content_, config);
  webkit_user_script_unref(config);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Software rendering: same start-up time, about 80 MiB less memory.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page plays no sound or video, draws no 3D, calls nobody and never
  // goes back: the engine prepares none of it.
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);

  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->context_,
                                             "user-content-manager", self->content_, "settings",
                                             settings, nullptr));
  g_object_unref(settings);
  if (transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(self->view_, &clear);
  } else {
    // The page's own background (App's dark or light base colour), so that
    // the window shows it, not white, until the page has drawn.
    GdkRGBA base = is_dark_theme(o.theme) ? GdkRGBA{15 / 255.0, 15 / 255.0, 20 / 255.0, 1}
                                          : GdkRGBA{250 / 255.0, 248 / 255.0, 245 / 255.0, 1};
    webkit_web_view_set_background_color(self->view_, &base);
  }
  if (!o.cors_allowlist.empty()) {
    std::vector<const gchar*> patterns;
    for (const auto& p : o.cors_allowlist) patterns.push_back(p.c_str());
    patterns.push_back(nullptr);
    webkit_web_view_set_cors_allowlist(self->view_, patterns.data());
  }
  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(Signals::decide_policy), self.get());
  g_signal_connect(self->view_, "create", G_CALLBACK(Signals::create_web_view), self.get());
  g_signal_connect(self->view_, "load-changed", G_CALLBACK(Signals::load_changed), self.get());
  g_signal_connect(self->view_, "load-failed", G_CALLBACK(Signals::load_failed), self.get());
  g_signal_connect(self->view_, "web-process-terminated", G_CALLBACK(Signals::process_ended),
                   self.get());
  g_signal_connect(self->view_, "context-menu", G_CALLBACK(Signals::context_menu), nullptr);
  g_signal_connect(self->view_, "button-press-event", G_CALLBACK(Signals::button_press),
                   self.get());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->view_));
  gtk_widget_show(GTK_WIDGET(self->view_));

  const std::string page = o.page.empty() ? "/index.html" : o.page;
  webkit_web_view_load_uri(self->view_, (std::string(kUiOrigin) + page).c_str());
  return self;
}

WebViewHost::~WebViewHost() {
  *alive_ = false;
  if (!on_main_thread()) return;  // the process is ending; GTK objects stay
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (context_) g_object_unref(context_);
  if (last_press_.window != nullptr) g_object_unref(last_press_.window);
  if (last_press_.device != nullptr) g_object_unref(last_press_.device);
}

void WebViewHost::serve(WebKitURISchemeRequest* request) {
  const std::string path = path_of(webkit_uri_scheme_request_get_uri(request));
  const EmbeddedFile* file = find_embedded_file(files_, path);
  Result<std::string> bytes = file ? decompress_embedded_file(*file)
                                   : Result<std::string>(make_error("Not found: " + path));
  if (!bytes.ok()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, bytes.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* owned = new std::string(std::move(bytes).value());
  GBytes* gbytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  webkit_uri_scheme_response_set_content_type(response, std::string(file->content_type).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", policy_.c_str());
  soup_message_headers_append(headers, "Content-Type", std::string(file->content_type).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

void WebViewHost::emit(std::string_view event, const Json& payload) {
  std::string script = event_dispatch_script(event, payload);
  std::weak_ptr<bool> alive = alive_;
  WebKitWebView* view = view_;
  auto run = [alive, view, script = std::move(script)]() {
    auto a = alive.lock();
    if (!a || !*a || view == nullptr) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  };
  if (on_main_thread()) {
    run();
  } else {
    post_to_main(std::move(run));
  }
}

}  // namespace tandrell::platform::gtk
