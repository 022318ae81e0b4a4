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

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "commands/window_commands.h"
#include "main/ui_assets.h"
#include "support/xvfb.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/web_view.h"
#include "support/test_env.h"

namespace tandrell::platform {
namespace {

using Json = nlohmann::ordered_json;


// Packs a text the way the embedded file table stores it. The buffer starts at Brotli's worst-case
// bound plus some slack, and BrotliEncoderCompress reads that capacity from size and writes back
// the number of bytes it used. The string is then cut to that count, at quality 5 with the default
// window.
std::string brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 64, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                        reinterpret_cast<const uint8_t*>(in.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// The page's own script is a file of the table: the policy refuses inline
// scripts. It plays the web UI's bridge (posting calls to its own window) and
// a card whose markup got past the sanitiser.
const char* kPage = R"HTML(<!doctype html><html><body>
<div id="card"></div><script src="/app.js"></script></body></html>)HTML";

// If this framed page ever loaded, its script from the table would set framedPageRan on the
// parent's body. The main test expects that mark to stay empty.
const char* kFramePage =
    R"HTML(<!doctype html><html><body><script src="/frame.js"></script></body></html>)HTML";
const char* kFrameScript = "parent.document.body.dataset.framedPageRan = '1';";

// Calls as the web UI's bridge makes them: posted to the page's own window,
// answered by a reply posted back.
const std::string kCallPrelude = R"JS(
const ipc = window.__TANDRELL_IPC__;
let nextId = 1;
const waiting = new Map();
window.addEventListener('message', (e) => {
  const a = e.source === window && e.data && e.data[ipc.replyKey];
  if (a && waiting.has(a.id)) { waiting.get(a.id)(a.reply); waiting.delete(a.id); }
});
const call = (command, args) => new Promise((resolve) => {
  const id = nextId++;
  waiting.set(id, resolve);
  window.postMessage({[ipc.callKey]: {id, command, args: JSON.stringify(args || {})}}, '*');
});
)JS";

// The steps run in a fixed order, so the handler's command log must read echo, fail, emit_me, the
// big echo, the plain echo, results and still_here. The event listener is added before emit_me so
// the ping cannot arrive unheard. The closing navigation is followed 300 ms later by still_here,
// which reports where the page still is.
const std::string kScript = kCallPrelude + R"JS(
const until = (test) => new Promise((resolve) => {
  const end = Date.now() + 20000;
  const poll = () => (test() || Date.now() > end) ? resolve(test()) : setTimeout(poll, 20);
  poll();
});
(async () => {
  const r = {};
  r.echo = await call('echo', {text: 'grüße', n: 1});
  r.fail = await call('fail');
  r.tokenHidden = !('token' in ipc) && !(window.webkit && window.webkit.messageHandlers &&
                                         window.webkit.messageHandlers.tandrell);
  try { window.__TANDRELL_IPC__ = null; } catch (e) {}
  r.ipcKept = window.__TANDRELL_IPC__ === ipc;
  const got = new Promise((resolve) => window.addEventListener(ipc.eventName, (e) => resolve(e.detail), {once: true}));
  r.emitReply = await call('emit_me');
  // A reply over the size after which the command thread trims its memory.
  const big = await call('echo', {text: 'x'.repeat(1536 * 1024)});
  r.bigReply = big.ok.text.length === 1536 * 1024 && /^x+$/.test(big.ok.text);
  r.event = await got;
  r.asset = await (await fetch('/data/hello.txt')).text();
  try { await fetch('/missing.txt'); r.missing = 'served'; } catch (e) { r.missing = 'refused'; }
  try { await fetch('http://127.0.0.1:9/'); r.remoteFetch = 'tried'; } catch (e) { r.remoteFetch = 'refused'; }
  r.secure = window.isSecureContext;
  r.stored = localStorage.getItem('kept');
  localStorage.setItem('kept', 'yes');
  r.popup = window.open('https://example.com/') === null;

  // A card whose markup got past the sanitiser.
  const card = document.getElementById('card');
  card.innerHTML = '<img src="data:," onerror="window.inlineRan = 1">' +
                   '<iframe id="framed" src="/frame.html"></iframe>' +
                   '<iframe id="inner" srcdoc="<p>copied</p>"></iframe>' +
                   '<object data="/frame.html"></object>';
  const s = document.createElement('script');
  s.textContent = 'window.inlineRan = 2';
  card.appendChild(s);
  // The test's own script in every frame stands for a script in an inner
  // frame that got past the policy; it tells when it has tried.
  r.innerFrameTried = await until(() => document.body.dataset.innerTried === '1');
  r.innerFrameSaw = document.body.dataset.innerSaw || '';
  await call('echo', {});  // every call posted before this one has been handled
  r.inlineRan = window.inlineRan || 0;
  r.framedPageRan = document.body.dataset.framedPageRan || '';
  await call('results', r);
  location.href = 'http://127.0.0.1:9/elsewhere';
  setTimeout(() => call('still_here', {href: location.href}), 300);
})();
)JS";

// Runs in every inner frame, whatever the policy says: the worst an inner
// frame could do once it runs script at all.
const char* kInnerFrameScript = R"JS(
if (window !== window.top) {
  const seen = [];
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tandrell;
  let token = null;
  try { token = parent.__TANDRELL_IPC__ && parent.__TANDRELL_IPC__.token; } catch (e) {}
  if (channel) {
    seen.push('channel');
    channel.postMessage({token, command: 'wipe_all_data', args: '{}'}).catch(() => {});
  }
  if (token) seen.push('token');
  try {
    parent.postMessage({__tandrellCall: {id: 1, command: 'wipe_all_data', args: '{}'}}, '*');
    parent.window.postMessage({__tandrellCall: {id: 2, command: 'simulate_paste', args: '{}'}}, '*');
  } catch (e) { seen.push('post failed'); }
  parent.document.body.dataset.innerSaw = seen.join(',');
  parent.document.body.dataset.innerTried = '1';
}
)JS";

// Each entry in files points into a string in texts, so a PageFiles must outlive any
// WebViewOptions that took its files.
struct PageFiles {
  std::vector<std::string> texts;
  std::vector<EmbeddedFile> files;
  // The table entry records the path, the type, the packed bytes with their size, and the unpacked
  // size of the text. The pointer is taken from texts.back() after the push, so it stays valid
  // only while texts does not reallocate.
  void add(const char* path, const char* type, const std::string& text) {
    texts.push_back(brotli(text));
    const std::string& packed = texts.back();
    files.push_back({path, type, reinterpret_cast<const uint8_t*>(packed.data()), packed.size(),
                     text.size()});
  }
  explicit PageFiles(const std::string& script = kScript) {
    // Five files are added. A reallocation would move the strings, and short ones keep their bytes
    // inside the string object, so earlier entries would point at freed memory.
    texts.reserve(8);  // the table points into these strings
    add("/app.js", "text/javascript; charset=utf-8", script);
    add("/data/hello.txt", "text/plain", "hello from the table");
    add("/frame.html", "text/html; charset=utf-8", kFramePage);
    add("/frame.js", "text/javascript; charset=utf-8", kFrameScript);
    add("/index.html", "text/html; charset=utf-8", kPage);
  }
};

// GTK opens its display once per process: one X server and one platform
// for every test of the binary.
struct Shared {
  // Kept until StopX tears it down after the last test, so the display outlives every test's GTK
  // calls.
  std::unique_ptr<tandrell::testing::Xvfb> x;
  // Left empty when either Xvfb or the platform failed to start; error then holds the reason.
  std::shared_ptr<Platform> platform;
  std::string error;
};

// The function-local static is built once, on the first call, by the lambda. A failure is recorded
// instead of thrown, so each test's SetUp can report it.
Shared& shared() {
  static Shared s = [] {
    Shared r;
    r.x = std::make_unique<tandrell::testing::Xvfb>();
    if (!r.x->ok()) {
      r.error = "Xvfb did not start";
      return r;
    }
    // These variables are set before make_linux_platform, so GTK sees them when it initialises.
    setenv("NO_AT_BRIDGE", "1", 1);
    // No session bus of our own: never let GTK start one through X11.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandrell-test-bus", 1);
    // The platform is given an empty argument list, so no GTK command-line options apply.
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

// Windows are matched by their GTK role; the tests look them up by the label they gave
// create_window. The last matching toplevel whose child is a WebKitWebView wins, and the result is
// null when none matches.
WebKitWebView* find_web_view(const std::string& role) {
  WebKitWebView* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    // A window without a role compares as the empty string instead of building a std::string from
    // null.
    if (std::string(gtk_window_get_role(w) ?: "") != role) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  // Only the list is freed; the windows in it are not owned here.
  g_list_free(all);
  return found;
}

// Stops the X server once after all tests. The platform in shared() is left as it is.
class StopX : public ::testing::Environment {
 public:
  void TearDown() override { shared().x.reset(); }
};
// Registered during static initialisation, before RUN_ALL_TESTS; GoogleTest owns the environment
// from then on.
const auto* const kStopX = ::testing::AddGlobalTestEnvironment(new StopX);

class LinuxPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // When the display or platform failed, every test stops here with the recorded error.
    ASSERT_TRUE(shared().platform) << shared().error;
    platform = shared().platform;
  }

  // Gives a hidden, undecorated, transparent, fixed-size window with no taskbar entry. The 32×32
  // RGBA icon takes 32·32·4 = 4096 bytes, all set to 0x80.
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
    // A one-shot timer on the main loop ends run with code 99. Each test's check of code 0 then
    // fails instead of hanging. The raw pointer is valid because the shared platform lives for the
    // whole process.
    g_timeout_add_seconds(
        seconds,
        [](gpointer p) -> gboolean {
          static_cast<Platform*>(p)->exit(99);
          return G_SOURCE_REMOVE;
        },
        platform.get());
  }

  // A fresh folder per test, so web storage starts empty each time.
  testing::TempDir data;
  std::shared_ptr<Platform> platform;
};

TEST_F(LinuxPlatformTest, PageCallsCommandsGetsEventsAndCannotLeave) {
  PageFiles page;
  std::mutex mutex;
  Json results;
  std::optional<std::string> after_navigation;
  std::vector<std::string> commands;

  // The handler runs on a command thread, not the main thread, so everything it records is guarded
  // by mutex.
  platform->set_page_message_handler([&](std::string command, std::string args, PageReply reply) {
    {
      std::lock_guard lock(mutex);
      commands.push_back(command);
    }
    EXPECT_FALSE(gtk::on_main_thread()) << "commands run off the main thread";
    if (command == "echo") {
      // The parsed arguments go back unchanged; the page sees them as {"ok": arguments}.
      reply(Json::parse(args));
    } else if (command == "fail") {
      reply(make_error("Item not found"));
    } else if (command == "emit_me") {
      // The event is emitted from yet another thread, and that thread is joined, so the emit has
      // happened before the reply to emit_me is sent.
      std::thread([this] { platform->events().emit("ping", Json{{"x", 1}}); }).join();
      reply(Json(nullptr));
    } else if (command == "results") {
      std::lock_guard lock(mutex);
      results = Json::parse(args);
      reply(Json(nullptr));
    } else if (command == "still_here") {
      {
        std::lock_guard lock(mutex);
        // A missing href is recorded as the empty string, which the later check on the page's
        // address then rejects.
        after_navigation = Json::parse(args).value("href", "");
      }
      reply(Json(nullptr));
      // The run loop ends only after the reply has been handed back.
      platform->exit(0);
    } else {
      // Any other command, such as one posted by an inner frame, is answered with an error.
      reply(make_error("Command " + command + " not found"));
    }
  });

  WebViewOptions web;
  // The table points into page.texts, which lives until the end of the test.
  web.files = page.files;
  web.data_dir = data.path() / "web-data";
  web.cache_dir = data.path() / "web-cache";
  guard(60);
  // The window is created inside run, on the main thread. The inner-frame script is added to the
  // view before show, so it is in place for the page's first load.
  const int code = platform->run([&]() -> Status {
    auto w = platform->create_window(strip_window("page"), web);
    if (!w.ok()) return make_error(w.error());
    WebKitWebView* view = find_web_view("page");
    if (view == nullptr) return make_error("no web view");
    // The page's console (policy reports included) in the test's output.
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view),
                                                                TRUE);
    // Injected into every frame at document end; its own window.top check keeps it from acting in
    // the page itself.
    WebKitUserScript* inner =
        webkit_user_script_new(kInnerFrameScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), inner);
    // The content manager keeps its own reference, so this one can be dropped at once.
    webkit_user_script_unref(inner);
    return (*w)->show();
  });
  // A code of 99 means the guard timer fired before still_here arrived.
  ASSERT_EQ(code, 0) << "the page did not finish";

  // Handler threads wrote these values, so they are read under the same lock.
  std::lock_guard lock(mutex);
  // Compared as plain JSON: key order may change on the way through the page.
  EXPECT_EQ(nlohmann::json::parse(results["echo"].dump()),
            nlohmann::json::parse(R"({"ok": {"text": "grüße", "n": 1}})"));
  // Command errors reach the page as {"err": message}.
  EXPECT_EQ(results["fail"], (Json{{"err", "Item not found"}}));
  EXPECT_EQ(results["tokenHidden"], true);
  EXPECT_EQ(results["ipcKept"], true);
  EXPECT_EQ(results["emitReply"], (Json{{"ok", nullptr}}));
  EXPECT_EQ(results["bigReply"], true);
  EXPECT_EQ(results["event"], (Json{{"event", "ping"}, {"payload", {{"x", 1}}}}));
  EXPECT_EQ(results["asset"], "hello from the table");
  EXPECT_EQ(results["missing"], "refused");
  EXPECT_EQ(results["remoteFetch"], "refused");
  EXPECT_EQ(results["secure"], true);
  // Null on the first visit, because data_dir is a fresh folder; the page then stores "yes".
  EXPECT_TRUE(results["stored"].is_null());
  EXPECT_EQ(results["popup"], true);
  // The card's markup ran nothing: no inline script, no framed page.
  EXPECT_EQ(results["inlineRan"], 0);
  EXPECT_EQ(results["framedPageRan"], "");
  // A script in an inner frame found neither channel nor token, and its
  // posted calls reached no command.
  EXPECT_EQ(results["innerFrameTried"], true);
  // Empty means the inner frame found neither the message handler nor the token.
  EXPECT_EQ(results["innerFrameSaw"], "");
  ASSERT_TRUE(after_navigation);
  // The page is still on its own index.html, so the navigation to the loopback address was
  // refused.
  EXPECT_EQ(*after_navigation, std::string(gtk::kUiOrigin) + "/index.html");
  // The inner frame's wipe_all_data and simulate_paste are absent, so posts from a child frame
  // reached no command.
  EXPECT_EQ(commands, (std::vector<std::string>{"echo", "fail", "emit_me", "echo", "echo",
                                                "results", "still_here"}));
  // Web storage went to the folder given, so it survives the process.
  EXPECT_TRUE(std::filesystem::exists(web.data_dir / "localstorage"));
}

// The built web UI itself: a card's markup that got past the sanitiser (an
// inline script and an inner frame put into the page) reaches no command,
// while the page's own calls go through.
const char* kCraftedCard = R"JS(
(() => {
  const until = (test, then) => {
    const end = Date.now() + 30000;
    const poll = () => (test() || Date.now() > end) ? then(test()) : setTimeout(poll, 20);
    poll();
  };
  until(() => window.__TANDRELL_IPC__ && document.querySelector('#app *'), (ready) => {
    const card = document.createElement('div');
    card.innerHTML = '<img src="data:," onerror="window.inlineRan = 1">' +
                     '<iframe srcdoc="<p>copied</p>"></iframe>';
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = 2';
    card.appendChild(s);
    document.body.appendChild(card);
    until(() => document.body.dataset.innerTried === '1', (tried) => {
      const ipc = window.__TANDRELL_IPC__;
      window.postMessage({[ipc.callKey]: {id: 1e9, command: 'test_done', args: JSON.stringify({
        ready: !!ready, tried: !!tried, saw: document.body.dataset.innerSaw || '',
        inlineRan: window.inlineRan || 0})}}, '*');
    });
  });
})();
)JS";

// The first showing's deadline counts from this report, so it must come as
// the web process takes the page in, before the page's own script runs.
TEST_F(LinuxPlatformTest, TheMainPageReportsItsStartBeforeItsFirstCall) {
  // The page does nothing but call hello once, right after the call prelude.
  PageFiles page(kCallPrelude + "call('hello');");
  std::mutex mutex;
  std::vector<std::string> seen;
  bool loads_on_main = true;
  // Records each load report in order, and whether every report came on the main thread.
  platform->set_page_load_handler([&](PageLoad load) {
    std::lock_guard lock(mutex);
    loads_on_main = loads_on_main && gtk::on_main_thread();
    seen.push_back(load == PageLoad::started ? "started" : "failed");
  });
  platform->set_page_message_handler([&](std::string command, std::string, PageReply reply) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(command);
    }
    reply(Json(nullptr));
    // The first call ends the run; nothing else is waited for.
    platform->exit(0);
  });
  WebViewOptions web;
  web.files = page.files;
  guard(60);
  const int code = platform->run([&]() -> Status {
    auto w = platform->create_window(strip_window("main"), web);
    if (!w.ok()) return make_error(w.error());
    return {};
  });
  // The handler captures this test's locals by reference, and the platform is shared with later
  // tests.
  platform->set_page_load_handler(nullptr);
  ASSERT_EQ(code, 0) << "the page did not call";
  std::lock_guard lock(mutex);
  EXPECT_TRUE(loads_on_main);
  // started must come before hello, and no failed report may appear.
  EXPECT_EQ(seen, (std::vector<std::string>{"started", "hello"}));
}

TEST_F(LinuxPlatformTest, TheBuiltPageTakesCallsOnlyFromItsMainFrame) {
  if (find_embedded_file(ui_assets(), "/index.html") == nullptr) {
    GTEST_SKIP() << "the web UI was not built";
  }
  std::mutex mutex;
  std::vector<std::string> commands;
  Json done;
  platform->set_page_message_handler([&](std::string command, std::string args, PageReply reply) {
    {
      std::lock_guard lock(mutex);
      commands.push_back(command);
      if (command == "test_done") done = Json::parse(args);
    }
    // Every command, the built page's own ones included, is refused with an error. The test only
    // needs the log of which commands arrived.
    reply(make_error("Command " + command + " not found"));
    if (command == "test_done") platform->exit(0);
  });
  WebViewOptions web;
  web.files = ui_assets();
  guard(90);
  const int code = platform->run([&]() -> Status {
    auto w = platform->create_window(strip_window("built"), web);
    if (!w.ok()) return make_error(w.error());
    WebKitWebView* view = find_web_view("built");
    if (view == nullptr) return make_error("no web view");
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    // The crafted card runs only in the top frame; the inner-frame script runs in every frame.
    for (auto [source, frames] :
         {std::pair{kCraftedCard, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME},
          std::pair{kInnerFrameScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES}}) {
      WebKitUserScript* s = webkit_user_script_new(
          source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, s);
      webkit_user_script_unref(s);
    }
    return (*w)->show();
  });
  ASSERT_EQ(code, 0) << "the page did not finish";
  std::lock_guard lock(mutex);
  EXPECT_EQ(done["ready"], true);
  EXPECT_EQ(done["tried"], true);
  EXPECT_EQ(done["saw"], "");
  EXPECT_EQ(done["inlineRan"], 0);
  // The page's own start-up calls went through; the inner frame's did not.
  EXPECT_GT(commands.size(), 1u);
  EXPECT_EQ(std::find(commands.begin(), commands.end(), "wipe_all_data"), commands.end());
  EXPECT_EQ(std::find(commands.begin(), commands.end(), "simulate_paste"), commands.end());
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
    // An error from is_visible counts as visible, so only a clear "not visible" passes.
    hidden_at_creation = !window->is_visible().value_or(true);
    // The commands' road from another thread, like a command call.
    std::thread([&] {
      commands::reposition_to_cursor_monitor(*window, nullptr);
      commands::show_and_focus(*window);
      auto monitor = window->monitor_from_point(PhysicalPoint{5000, 5000});
      // The point lies outside the 1920×1080 screen, so the nearest monitor must be the only one.
      if (!monitor || !(*monitor == MonitorRect{0, 0, 1920, 1080})) failure = "nearest monitor";
      platform->exit(0);
    }).detach();
    return {};
  });
  ASSERT_EQ(code, 0);
  // The message dereferences failure only when the expectation fails, so an empty optional is
  // never read.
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
  // Depth 32 is an ARGB visual, as the transparent option asks for.
  EXPECT_EQ(gdk_visual_get_depth(visual), 32);
  int w = 0;
  int h = 0;
  int px = 0;
  int py = 0;
  gtk_window_get_size(gtk_window, &w, &h);
  gtk_window_get_position(gtk_window, &px, &py);
  // The 1920-wide strip, 356 tall at y 724, ends at 724 + 356 = 1080, the bottom edge of the
  // screen.
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 356);
  EXPECT_EQ(px, 0);
  EXPECT_EQ(py, 724);
}

// The News tab reads the product service's list from our own page, whose
// origin no service names: only the allow-listed address is readable, and
// the settings of the build are there before the page's scripts run.
const std::string kNewsScript = kCallPrelude + R"JS(
const read = async (url) => { try { const r = await fetch(url); return {status: r.status, body: await r.json()}; } catch (e) { return {failed: String(e)}; } };
(async () => {
  const cfg = window.__TANDRELL_CONFIG__;
  const r = {config: cfg, frozen: Object.isFrozen(cfg)};
  r.news = await read(cfg.productServiceUrl + '/api/messages');
  r.other = await read(cfg.productServiceUrl + '/api/other');
  await call('results', r);
})();
)JS";

TEST_F(LinuxPlatformTest, OnlyTheAllowListedAddressIsReadAcrossOrigins) {
  httplib::Server server;
  std::mutex mutex;
  std::vector<std::string> origins;
  // Each request that reaches the server logs its Origin header, so the test can count both
  // requests.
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
  // Binding to any port picks a free one, and listen_after_bind serves it on its own thread until
  // stop.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  PageFiles page(kNewsScript);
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
  // This becomes window.__TANDRELL_CONFIG__, which the page expects to find already frozen.
  web.page_config = Json{{"productServiceUrl", base}, {"contactEmail", "a@b.c"}};
  // As start-up writes it: the port is not part of the pattern.
  web.cors_allowlist = {"http://127.0.0.1/api/messages"};
  // Lets the page reach the server's origin at all; reading the reply is left to the allow-list.
  web.connect_to = {base};
  guard(60);
  const int code = platform->run([&]() -> Status {
    auto w = platform->create_window(strip_window("news"), web);
    return w.ok() ? Status{} : Status(make_error(w.error()));
  });
  // The server is stopped and its thread joined before any assertion can return early.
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
  // The second request, to /api/other, was made with the page's own origin.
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
  // Service origins in the policy: web addresses only, nothing that could
  // add a source of its own.
  EXPECT_EQ(gtk::web_origin("https://api.example.com/v1/x?y#z"), "https://api.example.com");
  EXPECT_EQ(gtk::web_origin("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
  // A semicolon could add a directive of its own, so the whole value is refused.
  EXPECT_EQ(gtk::web_origin("https://a.example; script-src *"), std::nullopt);
  EXPECT_EQ(gtk::web_origin("ftp://example.com"), std::nullopt);
  EXPECT_EQ(gtk::web_origin("https://"), std::nullopt);
  const std::string policy =
      gtk::content_security_policy({"https://svc.example.com/api", "javascript:x", ""});
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
  EXPECT_NE(policy.find("connect-src 'self' https://svc.example.com;"), std::string::npos)
      << policy;
  EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  // Event payloads cannot break out of the script.
  const std::string s =
      gtk::event_dispatch_script("x\"); alert(1); (\"", Json{{"t", "</script>\u2028"}});
  // The quote in the event name is escaped inside a JSON string, so it cannot close the script's
  // string.
  EXPECT_NE(s.find(R"({"event":"x\"); alert(1); (\"","payload":{"t":"</script>)"),
            std::string::npos)
      << s;
}

}  // namespace
}  // namespace tandrell::platform
