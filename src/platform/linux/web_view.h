// The WebKitGTK web view inside window "main": serves the embedded UI from
// our own secure scheme, carries command calls from our page to the core and
// events back. Main thread only, except emit(), which any thread may call.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tandrell::platform::gtk {

// The scheme of our page; "tandrell" itself is the deep-link scheme.
inline constexpr const char* kUiScheme = "tandrell-ui";
inline constexpr const char* kUiOrigin = "tandrell-ui://localhost";
// The page event that carries core events into the page.
inline constexpr const char* kCoreEventName = "tandrell-core-event";
// The script-message channel of command calls, and the script world that
// alone can use it.
inline constexpr const char* kIpcChannel = "tandrell";
inline constexpr const char* kBridgeWorld = "tandrell-bridge";
// The keys of the messages that carry calls and answers within the page.
inline constexpr const char* kCallKey = "__tandrellCall";
inline constexpr const char* kReplyKey = "__tandrellReply";

// The JavaScript that hands one event to the page's listeners.
std::string event_dispatch_script(std::string_view event, const nlohmann::ordered_json& payload);
// The origin ("https://host:port") of a web address; nothing for other
// schemes and for addresses with characters a policy cannot carry.
std::optional<std::string> web_origin(std::string_view url);
// The Content-Security-Policy of every response of our scheme: everything
// from our own origin only, pictures also as data: addresses, no frames,
// plugins or workers, and connections to our origin and the origins of
// `connect_to` (the configured service addresses).
std::string content_security_policy(const std::vector<std::string>& connect_to);
// Whether the page at `uri` may call commands: only our own origin.
bool is_own_page(std::string_view uri);
// Link targets that leave our page may open in the default browser only when
// they are web or mail links.
bool is_external_link(std::string_view uri);

// The parts of a pointer press that a drag started later needs.
struct PointerPress {
  GdkWindow* window = nullptr;  // owned reference
  GdkDevice* device = nullptr;  // owned reference
  guint32 time = 0;
  double x = 0, y = 0, x_root = 0, y_root = 0;
};

// True once after the page was answered with a reply of 1 MiB or more (a
// list of pictures' thumbnails): the command thread then hands the memory
// its command used back to the system.
bool take_large_reply_mark();

class WebViewHost final : public EventSink {
 public:
  struct Callbacks {
    // A call from our page (main thread); reply from any thread.
    std::function<void(std::string command, std::string args_json, PageReply reply)> on_message;
    // A web or mail link the user followed out of our page.
    std::function<void(std::string url)> open_external;
    // How the load of our page went (main thread).
    std::function<void(PageLoad)> on_load;
  };

  static std::shared_ptr<WebViewHost> create(GtkWidget* window, const WebViewOptions& options,
                                             bool transparent, Callbacks callbacks);
  ~WebViewHost() override;

  WebKitWebView* view() const { return view_; }
  const std::string& token() const { return token_; }
  // The last left-button press on the view; no window before the first (main thread).
  const PointerPress& last_press() const { return last_press_; }

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

 private:
  WebViewHost() = default;
  struct Signals;
  friend struct Signals;

  void serve(WebKitURISchemeRequest* request);

  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  EmbeddedFiles files_;
  PointerPress last_press_;
  std::string token_;
  std::string policy_;
  Callbacks callbacks_;
  // Kept alive for replies and events that outlive a call into GTK.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tandrell::platform::gtk
