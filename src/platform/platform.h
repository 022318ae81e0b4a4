// What start-up needs of a platform: create the window with its web view from
// the embedded record, take the page's messages, run the event loop. The Linux
// implementation uses GTK3 and WebKitGTK; the headless one runs in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/app_handle.h"
#include "platform/embedded_files.h"
#include "platform/window.h"

namespace tandrell::platform {

// The parts of the embedded window record that the platform applies.
struct WindowOptions {
  std::string label = "main";
  std::string title;
  int width = 800;  // logical pixels
  int height = 600;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool skip_taskbar = false;
  bool focus = true;
  bool always_on_top = false;
  // Default window icon, 8-bit RGBA rows; empty for none.
  std::vector<std::uint8_t> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
};

struct WebViewOptions {
  // Path of the page inside the embedded files ("/index.html").
  std::string page = "/index.html";
  EmbeddedFiles files;
  // Persistent web storage (localStorage, IndexedDB) and cache.
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  // Service addresses the page may connect to besides our own origin.
  std::vector<std::string> connect_to;
  // Read-only settings of the build that the page finds, before its own
  // scripts run, as the frozen object window.__TANDRELL_CONFIG__.
  nlohmann::ordered_json page_config = nlohmann::ordered_json::object();
  // Addresses the page may read across origins although their server names
  // no origin it allows ("https://host/path*"; the port is not compared).
  std::vector<std::string> cors_allowlist;
  // The stored theme ("dark", "light" or "system"): the view and the page
  // paint its background from their first frame, before the page has loaded
  // its settings.
  std::string theme = "dark";
};

// A drag of files out of the window, started from the pointer press the page
// is tracking.
struct FileDrag {
  // Absolute paths of the files the drag carries.
  std::vector<std::string> paths;
  // The picture under the pointer: PNG bytes the program encoded itself;
  // empty for the desktop's default.
  std::vector<std::uint8_t> icon_png;
};
// How a file drag ended: "dropped" or "cancelled", or why it could not start.
using FileDragDone = std::function<void(Result<std::string>)>;

// Called once with the reply: a JSON value, or the rejection text.
using PageReply = std::function<void(Result<nlohmann::ordered_json>)>;
// A command call from our own page: its name and its arguments as JSON text.
// Runs off the main thread; `reply` may be called from any thread.
using PageMessageHandler =
    std::function<void(std::string command, std::string args_json, PageReply reply)>;
// How the load of our page went: `started` once the web process has taken it
// in (its load committed), `failed` when it cannot load or its web process
// ended.
enum class PageLoad { started, failed };
using PageLoadHandler = std::function<void(PageLoad)>;

class Platform : public AppHandle {
 public:
  // Creates the window and its web view; shown only when the options say so.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& window,
                                                        const WebViewOptions& web_view) = 0;
  // Every page message goes here (set before the event loop runs).
  virtual void set_page_message_handler(PageMessageHandler handler) = 0;
  // The load of the page of window "main" goes here (main thread; set before
  // the event loop runs).
  virtual void set_page_load_handler(PageLoadHandler handler) = 0;
  // Opens a link in the user's default program (the caller checks it).
  virtual Status open_url(const std::string& url) = 0;
  // A web or mail link the user followed out of the page goes here (main
  // thread); without a handler such links are only refused.
  virtual void set_external_link_handler(std::function<void(std::string url)> handler) = 0;
  // Starts a file drag; `done` runs once (any thread) when it ends or cannot
  // start. The drag goes on when the window hides.
  virtual void start_file_drag(FileDrag drag, FileDragDone done) {
    (void)drag;
    done(make_error("native drag is not available"));
  }
  // Runs the event loop on the calling (main) thread. `on_ready` runs on it
  // once the loop is running; its error ends the loop. Returns the exit code.
  virtual int run(std::function<Status()> on_ready) = 0;
};

}  // namespace tandrell::platform
