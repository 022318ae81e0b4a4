// IPC round trip and throughput through the real road: a page in the
// WebKitGTK view calls `get_app_version` and `get_settings` over the script
// message channel, the worker thread runs the real dispatcher against a real
// database, and the reply travels back to the page. The page times itself
// with performance.now() and reports its figures with a last call.
#include <brotli/encode.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "database/database.h"
#include "ipc/command_table.h"
#include "ipc/store_commands.h"
#include "support/xvfb.h"
#include "platform/known_folders.h"
#include "platform/linux/linux_platform.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace tandrell;

// The page's content policy allows no inline script, so the page loads it.
const char* kPage = R"HTML(<!doctype html><meta charset="utf-8"><script src="/bench.js"></script>)HTML";

const char* kScript = R"JS(
const ipc = window.__TANDRELL_IPC__;
const pending = new Map();
let nextId = 1;
window.addEventListener('message', (e) => {
  const answer = e.data && e.data[ipc.replyKey];
  if (!answer || !pending.has(answer.id)) return;
  pending.get(answer.id)(answer.reply);
  pending.delete(answer.id);
});
// Calls go the way the UI's own go: posted to the window, carried to the
// core by the bridge's script world, answered the same way.
const call = (command, args) => new Promise((resolve) => {
  const id = nextId++;
  pending.set(id, resolve);
  window.postMessage({[ipc.callKey]: {id, command, args: JSON.stringify(args || {})}}, '*');
});
async function sequential(command, n) {
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await call(command);
  return (performance.now() - t0) / n;
}
async function parallel(command, n) {
  const t0 = performance.now();
  await Promise.all(Array.from({length: n}, () => call(command)));
  return (performance.now() - t0) / n;
}
(async () => {
  const n = 2000;
  await sequential('get_app_version', 200);  // warm-up
  const r = {
    n,
    seq_version_ms: await sequential('get_app_version', n),
    par_version_ms: await parallel('get_app_version', n),
    seq_settings_ms: await sequential('get_settings', n),
    par_settings_ms: await parallel('get_settings', n),
  };
  const big = 'x'.repeat(100000);
  const t0 = performance.now();
  for (let i = 0; i < 200; i++) await call('js_log_quiet', {level: 'info', msg: big});
  r.seq_100k_arg_ms = (performance.now() - t0) / 200;
  await call('bench_done', r);
})();
)JS";


// Compresses at quality 5. The buffer is sized to Brotli's worst case plus 64 bytes, and size is
// updated to the bytes actually written before the resize.
std::string brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 64, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                        reinterpret_cast<const uint8_t*>(in.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// Ends the web view's helper processes (our own children, by PID) so that
// nothing writes into the temporary folder after it is removed.
void stop_children() {
  // Looks at each numeric /proc entry and reads its stat line. The command name sits in
  // parentheses and may itself contain spaces or ')', so the fields are parsed after the last ')'.
  // For example, "123 (Web Content) S 456 …" gives state S and parent 456.
  const std::string me = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    FILE* f = std::fopen((entry.path() / "stat").c_str(), "r");
    if (!f) continue;
    char buf[512] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const std::string stat(buf, n);
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    int pid = 0;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str(), "%d", &pid) != 1) continue;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2) continue;
    // Only direct children of this process are stopped.
    if (std::to_string(ppid) != me) continue;
    kill(pid, SIGTERM);
    // Waits for each child so that it has exited before the temporary folder is removed.
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The virtual X server gives GTK and the web view a display to open.
  tandrell::testing::Xvfb x;
  if (!x.ok()) {
    std::cerr << "Xvfb did not start\n";
    return 1;
  }
  // Turns off the accessibility bridge, and points the session bus at a path that does not exist,
  // so the run reaches no real session bus.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandrell-bench-bus", 1);
  // mkdtemp replaces the XXXXXX. The known folders, the web data and the cache all live under this
  // root, which is removed at the end.
  char tmpl[] = "/tmp/tandrell-ipc-bench.XXXXXX";
  const std::filesystem::path root = mkdtemp(tmpl);
  platform::set_known_folders(platform::make_rooted_known_folders(root));

  auto db = init_database();
  if (!db.ok()) {
    std::cerr << db.error() << "\n";
    return 1;
  }
  auto state = std::make_shared<AppState>();
  state->db = *db;
  auto table = std::make_shared<ipc::CommandTable>();
  // The table holds the core commands plus js_log_quiet, which is added below.
  ipc::register_core_commands(*table);
  // A command of the same shape as js_log that does not print, so the
  // figure is the channel's and not the terminal's.
  table->add("js_log_quiet", ipc::params(ipc::text("level"), ipc::text("msg")),
             [](std::string, std::string) {});
  ipc::Dispatcher dispatcher(state, table);

  auto made = platform::make_linux_platform(&argc, &argv);
  if (!made.ok()) {
    std::cerr << made.error() << "\n";
    return 1;
  }
  auto app = *made;
  Json results;
  // bench_done is handled before the dispatcher sees it: its arguments become the results, it is
  // answered with null, and exit(0) ends the run loop with code 0.
  app->set_page_message_handler(
      [&](std::string command, std::string args, platform::PageReply reply) {
        if (command == "bench_done") {
          results = Json::parse(args);
          reply(Json(nullptr));
          app->exit(0);
          return;
        }
        // Every other command, including the measured ones, goes to the real dispatcher, which
        // answers through reply.
        dispatcher.handle_message(std::move(command), args, std::move(reply));
      });

  // Both files are served compressed. Each EmbeddedFile carries the compressed bytes, their size
  // and the uncompressed length from strlen.
  const std::string page = brotli(kPage);
  const std::string script = brotli(kScript);
  // Sorted by path, as the web view looks files up.
  std::vector<platform::EmbeddedFile> files = {
      {"/bench.js", "text/javascript; charset=utf-8",
       reinterpret_cast<const uint8_t*>(script.data()), script.size(), std::strlen(kScript)},
      {"/index.html", "text/html; charset=utf-8", reinterpret_cast<const uint8_t*>(page.data()),
       page.size(), std::strlen(kPage)}};
  platform::WebViewOptions web;
  web.files = files;
  web.data_dir = root / "web";
  web.cache_dir = root / "cache";
  // A 300-second watchdog exits the loop with code 2, so a page that never reports ends as "did
  // not finish" instead of hanging.
  g_timeout_add_seconds(
      300,
      [](gpointer p) -> gboolean {
        static_cast<platform::Platform*>(p)->exit(2);
        return G_SOURCE_REMOVE;
      },
      app.get());
  // run calls this once to open the visible "bench" window with the embedded files; an error from
  // create_window is returned as the run's status.
  const int code = app->run([&]() -> Status {
    platform::WindowOptions o;
    o.label = "bench";
    o.visible = true;
    auto w = app->create_window(o, web);
    if (!w.ok()) return make_error(w.error());
    return {};
  });
  // Helpers are stopped first, so that nothing still writes into root while remove_all runs.
  stop_children();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (code != 0) {
    std::cerr << "the page did not finish\n";
    return 1;
  }
  // Figures are milliseconds per call; calls per second is 1000 divided by the parallel figure,
  // e.g. 0.05 ms gives 20000 calls/s.
  const int n = results["n"].get<int>();
  std::printf("IPC through the web view, %d calls each (ms per call):\n", n);
  std::printf("  get_app_version  sequential round trip %.3f  parallel %.3f (%.0f calls/s)\n",
              results["seq_version_ms"].get<double>(), results["par_version_ms"].get<double>(),
              1000.0 / results["par_version_ms"].get<double>());
  std::printf("  get_settings     sequential round trip %.3f  parallel %.3f (%.0f calls/s)\n",
              results["seq_settings_ms"].get<double>(), results["par_settings_ms"].get<double>(),
              1000.0 / results["par_settings_ms"].get<double>());
  std::printf("  100 kB argument  sequential round trip %.3f\n",
              results["seq_100k_arg_ms"].get<double>());
  std::fflush(stdout);
  // _Exit runs no atexit handlers or static destructors and does not flush stdio, hence the fflush
  // just before it.
  std::_Exit(0);
}
