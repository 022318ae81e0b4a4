// The Linux platform under a private Xvfb: the GTK window from the window
// record, the embedded page over our scheme, command calls with replies,
// refused calls and navigation, and events from another thread.
#include <brotli/encode.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "commands/window_commands.h"
#include "support/xvfb.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/web_view.h"
#include "support/test_env.h"

namespace tandrell::platform {
namespace {

using Json = nlohmann::ordered_json;


std::string brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 64, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                        reinterpret_cast<const uint8_t*>(in.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

const char* kPage = R"HTML(<!doctype html><html><body style="background:#ffffff">
<script>
const ipc = window.__TANDRELL_IPC__;
const ch = window.webkit.messageHandlers.tandrell;
const call = (command, args) => ch.postMessage({token: ipc.token, command, args: JSON.stringify(args || {})});
const refused = async (message) => { try { await ch.postMessage(message); return 'accepted'; } catch (e) { return String(e); } };
(async () => {
  const r = {};
  r.echo = await call('echo', {text: 'grüße', n: 1});
  r.fail = await call('fail');
  r.badToken = await refused({token: 'guess', command: 'echo', args: '{}'});
  r.notObject = await refused('echo');
  try { window.__TANDRELL_IPC__ = null; } catch (e) {}
  r.tokenKept = window.__TANDRELL_IPC__ === ipc;
  const got = new Promise((resolve) => window.addEventListener(ipc.eventName, (e) => resolve(e.detail), {once: true}));
  r.emitReply = await call('emit_me');
  r.event = await got;
  r.asset = await (await fetch('/data/hello.txt')).text();
  try { await fetch('/missing.txt'); r.missing = 'served'; } catch (e) { r.missing = 'refused'; }
  r.secure = window.isSecureContext;
  r.stored = localStorage.getItem('kept');
  localStorage.setItem('kept', 'yes');
  r.popup = window.open('https://example.com/') === null;
  await call('results', r);
  location.href = 'http://127.0.0.1:9/elsewhere';
  setTimeout(() => call('still_here', {href: location.href}), 300);
})();
</script></body></html>)HTML";

struct PageFiles {
  std::string html;
  std::string index;
  std::string hello = brotli("hello from the table");
  std::vector<EmbeddedFile> files;
  explicit PageFiles(const char* page = kPage) : html(page), index(brotli(page)) {
    files.push_back({"/data/hello.txt", "text/plain",
                     reinterpret_cast<const uint8_t*>(hello.data()), hello.size(),
                     std::strlen("hello from the table")});
    files.push_back({"/index.html", "text/html; charset=utf-8",
                     reinterpret_cast<const uint8_t*>(index.data()), index.size(), html.size()});
  }
};

// GTK opens its display once per process: one X server and one platform
// for every test of the binary.
struct Shared {
  std::unique_ptr<tandrell::testing::Xvfb> x;
  std::shared_ptr<Platform> platform;
  std::string error;
};

Shared& shared() {
  static Shared s = [] {
    Shared r;
    r.x = std::make_unique<tandrell::testing::Xvfb>();
    if (!r.x->ok()) {
      r.error = "Xvfb did not start";
      return r;
    }
    setenv("NO_AT_BRIDGE", "1", 1);
    // No session bus of our own: never let GTK start one through X11.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandrell-test-bus", 1);
    int argc = 0;
    char** argv = nullptr;
    auto made = make_linux_platform(&argc, &argv);
    if (made.ok()) {
      r.platform = *made;
    } else {
      r.error = made.error();
    }
    return r;
  }();
  return s;
}

class StopX : public ::testing::Environment {
 public:
  void TearDown() override { shared().x.reset(); }
};
const auto* const kStopX = ::testing::AddGlobalTestEnvironment(new StopX);

class LinuxPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shared().platform) << shared().error;
    platform = shared().platform;
  }

  WindowOptions strip_window(const std::string& label) {
    WindowOptions o;
    o.label = label;
    o.title = "Tandrell";
    o.width = 800;
    o.height = 400;
    o.visible = false;
    o.decorations = false;
    o.transparent = true;
    o.resizable = false;
    o.skip_taskbar = true;
    o.icon_rgba.assign(32 * 32 * 4, 0x80);
    o.icon_width = 32;
    o.icon_height = 32;
    return o;
  }

  // Ends the loop when the test hangs, so a failure never blocks the run.
  void guard(int seconds) {
    g_timeout_add_seconds(
        seconds,
        [](gpointer p) -> gboolean {
          static_cast<Platform*>(p)->exit(99);
          return G_SOURCE_REMOVE;
        },
        platform.get());
  }

  testing::TempDir data;
  std::shared_ptr<Platform> platform;
};

TEST_F(LinuxPlatformTest, PageCallsCommandsGetsEventsAndCannotLeave) {
  PageFiles page;
  std::mutex mutex;
  Json results;
  std::optional<std::string> after_navigation;
  std::vector<std::string> commands;

  platform->set_page_message_handler([&](std::string command, std::string args, PageReply reply) {
    {
      std::lock_guard lock(mutex);
      commands.push_back(command);
    }
    EXPECT_FALSE(gtk::on_main_thread()) << "commands run off the main thread";
    if (command == "echo") {
      reply(Json::parse(args));
    } else if (command == "fail") {
      reply(make_error("Item not found"));
    } else if (command == "emit_me") {
      std::thread([this] { platform->events().emit("ping", Json{{"x", 1}}); }).join();
      reply(Json(nullptr));
    } else if (command == "results") {
      std::lock_guard lock(mutex);
      results = Json::parse(args);
      reply(Json(nullptr));
    } else if (command == "still_here") {
      {
        std::lock_guard lock(mutex);
        after_navigation = Json::parse(args).value("href", "");
      }
      reply(Json(nullptr));
      platform->exit(0);
    } else {
      reply(make_error("Command " + command + " not found"));
    }
  });

  WebViewOptions web;
  web.files = page.files;
  web.data_dir = data.path() / "web-data";
  web.cache_dir = data.path() / "web-cache";
  guard(60);
  const int code = platform->run([&]() -> Status {
    auto w = platform->create_window(strip_window("page"), web);
    if (!w.ok()) return make_error(w.error());
    return (*w)->show();
  });
  ASSERT_EQ(code, 0) << "the page did not finish";

  std::lock_guard lock(mutex);
  // Compared as plain JSON: key order may change on the way through the page.
  EXPECT_EQ(nlohmann::json::parse(results["echo"].dump()),
            nlohmann::json::parse(R"({"ok": {"text": "grüße", "n": 1}})"));
  EXPECT_EQ(results["fail"], (Json{{"err", "Item not found"}}));
  EXPECT_NE(results["badToken"].get<std::string>().find("Refused"), std::string::npos);
  EXPECT_NE(results["notObject"].get<std::string>().find("Refused"), std::string::npos);
  EXPECT_EQ(results["tokenKept"], true);
  EXPECT_EQ(results["emitReply"], (Json{{"ok", nullptr}}));
  EXPECT_EQ(results["event"], (Json{{"event", "ping"}, {"payload", {{"x", 1}}}}));
  EXPECT_EQ(results["asset"], "hello from the table");
  EXPECT_EQ(results["missing"], "refused");
  EXPECT_EQ(results["secure"], true);
  EXPECT_TRUE(results["stored"].is_null());
  EXPECT_EQ(results["popup"], true);
  ASSERT_TRUE(after_navigation);
  EXPECT_EQ(*after_navigation, std::string(gtk::kUiOrigin) + "/index.html");
  // Calls with a wrong token or shape never reached the handler.
  EXPECT_EQ(commands,
            (std::vector<std::string>{"echo", "fail", "emit_me", "results", "still_here"}));
  // Web storage went to the folder given, so it survives the process.
  EXPECT_TRUE(std::filesystem::exists(web.data_dir / "localstorage"));
}

TEST_F(LinuxPlatformTest, WindowFromTheRecordBecomesAStripOnThePointerMonitor) {
  std::optional<std::string> failure;
  PhysicalSize size_seen;
  bool hidden_at_creation = false;
  std::shared_ptr<Window> window;
  guard(60);
  const int code = platform->run([&]() -> Status {
    auto w = platform->create_window(strip_window("strip"), WebViewOptions{});
    if (!w.ok()) return make_error(w.error());
    window = *w;
    hidden_at_creation = !window->is_visible().value_or(true);
    // The commands' road from another thread, like a command call.
    std::thread([&] {
      commands::reposition_to_cursor_monitor(*window, nullptr);
      commands::show_and_focus(*window);
      auto monitor = window->monitor_from_point(PhysicalPoint{5000, 5000});
      if (!monitor || !(*monitor == MonitorRect{0, 0, 1920, 1080})) failure = "nearest monitor";
      platform->exit(0);
    }).detach();
    return {};
  });
  ASSERT_EQ(code, 0);
  EXPECT_FALSE(failure) << *failure;
  EXPECT_TRUE(hidden_at_creation);
  EXPECT_EQ(platform->get_window("strip"), window);
  EXPECT_EQ(platform->get_window("other"), nullptr);

  GtkWindow* gtk_window = nullptr;
  for (GList* l = gtk_window_list_toplevels(); l; l = l->next) {
    if (gtk_widget_get_window(GTK_WIDGET(l->data)) &&
        GDK_WINDOW(gtk_widget_get_window(GTK_WIDGET(l->data))) &&
        std::string(gtk_window_get_role(GTK_WINDOW(l->data)) ?: "") == "strip") {
      gtk_window = GTK_WINDOW(l->data);
    }
  }
  ASSERT_NE(gtk_window, nullptr);
  EXPECT_FALSE(gtk_window_get_decorated(gtk_window));
  EXPECT_FALSE(gtk_window_get_resizable(gtk_window));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(gtk_window));
  EXPECT_NE(gtk_window_get_icon(gtk_window), nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(gtk_window)));
  GdkVisual* visual = gtk_widget_get_visual(GTK_WIDGET(gtk_window));
  EXPECT_EQ(gdk_visual_get_depth(visual), 32);
  int w = 0;
  int h = 0;
  int px = 0;
  int py = 0;
  gtk_window_get_size(gtk_window, &w, &h);
  gtk_window_get_position(gtk_window, &px, &py);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 356);
  EXPECT_EQ(px, 0);
  EXPECT_EQ(py, 724);
}

// The News tab reads the product service's list from our own page, whose
// origin no service names: only the allow-listed address is readable, and
// the settings of the build are there before the page's scripts run.
const char* kNewsPage = R"HTML(<!doctype html><html><body><script>
const ipc = window.__TANDRELL_IPC__;
const ch = window.webkit.messageHandlers.tandrell;
const call = (command, args) => ch.postMessage({token: ipc.token, command, args: JSON.stringify(args || {})});
const read = async (url) => { try { const r = await fetch(url); return {status: r.status, body: await r.json()}; } catch (e) { return {failed: String(e)}; } };
(async () => {
  const cfg = window.__TANDRELL_CONFIG__;
  const r = {config: cfg, frozen: Object.isFrozen(cfg)};
  r.news = await read(cfg.productServiceUrl + '/api/messages');
  r.other = await read(cfg.productServiceUrl + '/api/other');
  await call('results', r);
})();
</script></body></html>)HTML";

TEST_F(LinuxPlatformTest, OnlyTheAllowListedAddressIsReadAcrossOrigins) {
  httplib::Server server;
  std::mutex mutex;
  std::vector<std::string> origins;
  auto answer = [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      origins.push_back(req.get_header_value("Origin"));
    }
    res.set_content(
        R"({"messages":[{"id":1,"title":"Hi","body":"b","created_at":"2026-01-01T00:00:00Z"}]})",
        "application/json");
  };
  server.Get("/api/messages", answer);
  server.Get("/api/other", answer);
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  PageFiles page(kNewsPage);
  Json results;
  platform->set_page_message_handler([&](std::string command, std::string args, PageReply reply) {
    if (command == "results") {
      {
        std::lock_guard lock(mutex);
        results = Json::parse(args);
      }
      reply(Json(nullptr));
      platform->exit(0);
    } else {
      reply(make_error("Command " + command + " not found"));
    }
  });
  WebViewOptions web;
  web.files = page.files;
  web.page_config = Json{{"productServiceUrl", base}, {"contactEmail", "a@b.c"}};
  // As start-up writes it: the port is not part of the pattern.
  web.cors_allowlist = {"http://127.0.0.1/api/messages"};
  guard(60);
  const int code = platform->run([&]() -> Status {
    auto w = platform->create_window(strip_window("news"), web);
    return w.ok() ? Status{} : Status(make_error(w.error()));
  });
  server.stop();
  serving.join();
  ASSERT_EQ(code, 0) << "the page did not finish";

  std::lock_guard lock(mutex);
  EXPECT_EQ(results["config"]["productServiceUrl"], base);
  EXPECT_EQ(results["config"]["contactEmail"], "a@b.c");
  EXPECT_EQ(results["frozen"], true);
  EXPECT_EQ(results["news"]["status"], 200) << results.dump();
  EXPECT_EQ(results["news"]["body"]["messages"][0]["title"], "Hi");
  // The neighbour address reached the server but the page may not read it.
  EXPECT_TRUE(results["other"].contains("failed")) << results.dump();
  ASSERT_EQ(origins.size(), 2u);
  EXPECT_EQ(origins[1], "tandrell-ui://localhost");
}

TEST(WebViewHelpers, OnlyOurOriginCallsAndOnlyWebOrMailLinksLeave) {
  EXPECT_TRUE(gtk::is_own_page("tandrell-ui://localhost/index.html"));
  EXPECT_FALSE(gtk::is_own_page("tandrell-ui://localhost.evil/index.html"));
  EXPECT_FALSE(gtk::is_own_page("http://localhost/index.html"));
  EXPECT_FALSE(gtk::is_own_page("tandrell://localhost/"));
  EXPECT_TRUE(gtk::is_external_link("https://example.com"));
  EXPECT_TRUE(gtk::is_external_link("mailto:a@b.c"));
  EXPECT_FALSE(gtk::is_external_link("file:///etc/passwd"));
  EXPECT_FALSE(gtk::is_external_link("javascript:alert(1)"));
  // Event payloads cannot break out of the script.
  const std::string s =
      gtk::event_dispatch_script("x\"); alert(1); (\"", Json{{"t", "</script>\u2028"}});
  EXPECT_NE(s.find(R"({"event":"x\"); alert(1); (\"","payload":{"t":"</script>)"),
            std::string::npos)
      << s;
}

}  // namespace
}  // namespace tandrell::platform
