// From a change of the clipboard's owner to the stored item and its
// "clipboard-changed" event, for 1 KB and 1 MB of text and a 1920 x 1080
// picture.
//
// X11/*: the real path under a private Xvfb: another process (the owner
// helper) takes the clipboard; the clock starts once it owns it and stops
// when the event has been emitted. The watcher thread, the GTK reads on the
// main loop thread, the source lookup and the database all count.
// Headless/*: the same handler on the scripted clipboard, without X.
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "clipboard/capture/change_handler.h"
#include "clipboard/capture/clipboard_monitor.h"
#include "clipboard/images/image_codec.h"
#include "database/database.h"
#include "platform/app_handle.h"
#include "platform/clipboard.h"
#include "platform/headless/headless_clipboard.h"
#include "platform/linux/main_thread.h"
#include "support/test_env.h"
#include "support/xvfb.h"

namespace tandrell {
namespace {

using namespace std::chrono_literals;

// Counts events and wakes whoever waits for the next one.
class CountingApp final : public platform::AppHandle, public platform::EventSink {
 public:
  // Returns no window and hands back itself as the event sink, so every event the capture path
  // emits comes to emit below.
  std::shared_ptr<platform::Window> get_window(std::string_view) override { return nullptr; }
  platform::EventSink& events() override { return *this; }
  void exit(int) override {}
  // Every emitted event, whatever its name or payload, bumps the count under the mutex and wakes
  // all waiters, so wait_beyond sees it from any thread.
  void emit(std::string_view, const nlohmann::ordered_json&) override {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  long count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Returns true once the count exceeds seen and false if limit passes first. It returns at once
  // if the count is already above seen, and the predicate also covers spurious wakeups.
  bool wait_beyond(long seen, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return count_ > seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long count_ = 0;
};

// Builds exactly bytes bytes: the variant prefix makes each iteration's text differ, the sentence
// repeats, and resize cuts the last repeat, so 1024 gives 1024 bytes. A bytes smaller than the
// prefix cuts the prefix too.
std::string text_of(size_t bytes, long variant) {
  std::string text = "variant " + std::to_string(variant) + " ";
  while (text.size() < bytes) text += "the quick brown fox jumps over the lazy dog; ";
  text.resize(bytes);
  return text;
}

std::vector<std::uint8_t> photo_png() {
  // Noise compresses like a photograph, not like a flat screenshot.
  images::Picture pic{1920, 1080, images::PixelLayout::Rgb8, {}};
  pic.samples.resize(pic.expected_size());
  // Fixed seed, so every run encodes the same picture.
  std::mt19937 rng(7);
  for (size_t i = 0; i < pic.samples.size(); i += 3) {
    // Each pixel gets noise v in 0..63. Red follows the column (x / 8) and green the row (y / 5),
    // so column 1919 gives red 239 + v, and sums over 255 wrap modulo 256 in the uint8_t
    // conversion.
    const auto v = std::uint8_t(rng() & 0x3F);
    pic.samples[i] = std::uint8_t((i / 3 % 1920) / 8 + v);
    pic.samples[i + 1] = std::uint8_t((i / 3 / 1920) / 5 + v);
    pic.samples[i + 2] = v;
  }
  return images::encode_png(pic).value();
}

// A capture path with its own folders and database.
struct Capture {
  // Members are built in declaration order: the folders first, so the database opens inside them,
  // and the monitor last, since it takes the app and the database.
  testing::ScopedKnownFolders folders;
  std::shared_ptr<CountingApp> app = std::make_shared<CountingApp>();
  std::shared_ptr<Database> db = init_database().value();
  ClipboardMonitor monitor = new_clipboard_monitor(app, db).value();
  Capture() {
    // Link previews are replaced by a no-op, so any preview the handler asks for does no work.
    monitor.start_link_preview = [](std::string, std::string) {};
  }
};

// --- headless ----------------------------------------------------------------

void run_headless(benchmark::State& state, const std::string& target,
                  const std::function<std::vector<std::uint8_t>(long)>& data) {
  // The scripted clipboard becomes the system one for this run and is unset at the end.
  auto board = std::make_shared<platform::headless::HeadlessClipboard>();
  platform::set_system_clipboard(board);
  Capture capture;
  long variant = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Setup stays outside the timing, and each iteration offers fresh data under the one target.
    // The picture cases ignore the variant and offer the same bytes each time.
    board->set_contents({{target, data(++variant)}});
    // The last image hash is cleared to zero in every iteration, so the previous capture's value
    // does not carry into the next one.
    last_image_hash.store(0);
    const long seen = capture.app->count();
    state.ResumeTiming();
    // The handler runs synchronously on this thread, so comparing the count right after it tells
    // whether an event was emitted.
    handle_clipboard_change(capture.monitor, {platform::ClipboardOrigin::Foreign});
    if (capture.app->count() == seen) state.SkipWithError("nothing captured");
  }
  platform::set_system_clipboard(nullptr);
}

// --- X11 ---------------------------------------------------------------------

struct X11World {
  testing::Xvfb* xvfb = nullptr;
  std::thread gtk;
  std::shared_ptr<platform::Clipboard> board;

  // There is one world per process. It is built on first use, shared by all X11 benchmarks and
  // torn down at program exit.
  static X11World& get() {
    static X11World world;
    return world;
  }
  bool ok() const { return board != nullptr; }

 private:
  X11World() {
    // These keep GTK away from the accessibility bridge, stored settings and the session bus, and
    // they must be set before GTK starts.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-tandrell-bench-bus", 1);
    xvfb = new testing::Xvfb();
    if (!xvfb->ok()) return;
    std::promise<bool> started;
    auto ready = started.get_future();
    // GTK runs its main loop on its own thread. The promise reports whether gtk_init_check
    // succeeded once the thread is marked as main, and the constructor blocks on it.
    gtk = std::thread([&started] {
      const bool ok = gtk_init_check(nullptr, nullptr);
      platform::gtk::mark_main_thread();
      started.set_value(ok);
      if (ok) gtk_main();
    });
    if (!ready.get()) return;
    // The clipboard is made on the GTK thread, and the constructor waits for the value.
    board = *platform::gtk::run_on_main<std::shared_ptr<platform::Clipboard>>(
        [] { return platform::make_x11_clipboard(); });
  }
  ~X11World() {
    // Order matters: the clipboard is dropped before the loop quits, the GTK thread is joined, and
    // Xvfb goes last.
    board.reset();
    if (gtk.joinable()) {
      platform::gtk::post_to_main([] { gtk_main_quit(); });
      gtk.join();
    }
    delete xvfb;
  }
};

// The helper owns the clipboard once it prints "ready".
struct Owner {
  pid_t pid = -1;
  Owner(const std::string& target, const std::string& file) {
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    // In the child, stdout goes to the pipe and the helper is run with target=@file. If execl
    // fails, the child exits with 127.
    if (pid == 0) {
      dup2(out[1], 1);
      const std::string arg = target + "=@" + file;
      execl(CLIPBOARD_OWNER_HELPER, CLIPBOARD_OWNER_HELPER, arg.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Closing the write end here lets read return 0 if the helper exits without writing. The read
    // blocks until the helper's first output, which is taken as the sign that it owns the
    // clipboard.
    close(out[1]);
    char line[16] = {};
    if (read(out[0], line, sizeof line - 1) <= 0) pid = -1;
    close(out[0]);
  }
  ~Owner() {
    if (pid > 0) {
      // Stops the helper and reaps it, so the old owner is gone before the next one is started.
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

void run_x11(benchmark::State& state, const std::string& target,
             const std::function<std::vector<std::uint8_t>(long)>& data) {
  X11World& world = X11World::get();
  if (!world.ok()) {
    state.SkipWithError("no Xvfb or GTK");
    return;
  }
  platform::set_system_clipboard(world.board);
  Capture capture;
  // The listener runs on the watcher thread. Every change, own or foreign, goes to the handler
  // there, and own changes are counted for the warm-up below.
  auto listener = world.board->make_listener();
  std::atomic<int> own_changes{0};
  std::thread watcher([&] {
    (void)listener->listen(
        [&](platform::ClipboardChange change) {
          if (change.origin == platform::ClipboardOrigin::Own) ++own_changes;
          handle_clipboard_change(capture.monitor, change);
        },
        [](const std::string&) {});
  });
  // The listener starts on its own thread: write until it hears our writes.
  for (int i = 0; i < 500 && own_changes == 0; ++i) {
    (void)world.board->write({"warming up", {}});
    // Up to 500 tries 20 ms apart, about 10 s, before any timing begins.
    std::this_thread::sleep_for(20ms);
  }
  const auto file = capture.folders.root() / "offer.bin";
  long variant = 0;
  std::unique_ptr<Owner> owner;
  for (auto _ : state) {
    state.PauseTiming();
    const auto bytes = data(++variant);
    testing::write_file(file, std::string(bytes.begin(), bytes.end()));
    last_image_hash.store(0);
    const long seen = capture.app->count();
    // The previous helper is stopped before the next one takes the clipboard, while timing is
    // paused.
    owner.reset();
    owner = std::make_unique<Owner>(target, file.string());
    // Timing starts once the Owner constructor has returned, that is, after the helper has
    // printed. The wait below then covers the watcher, the handler and the emit.
    state.ResumeTiming();
    if (!capture.app->wait_beyond(seen, 30s)) {
      state.SkipWithError("no event within 30 s");
      break;
    }
  }
  owner.reset();
  // The listener is stopped before the join, so that the watcher's listen call can return.
  listener->stop();
  watcher.join();
  platform::set_system_clipboard(nullptr);
}

std::vector<std::uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

void BM_Headless_Text1KB(benchmark::State& s) {
  run_headless(s, "UTF8_STRING", [](long v) { return bytes(text_of(1024, v)); });
}
void BM_Headless_Text1MB(benchmark::State& s) {
  run_headless(s, "UTF8_STRING", [](long v) { return bytes(text_of(1 << 20, v)); });
}
void BM_Headless_Picture1920x1080(benchmark::State& s) {
  // Encoded once, outside any timing, and shared by every iteration.
  static const auto png = photo_png();
  run_headless(s, "image/png", [](long) { return png; });
}
void BM_X11_Text1KB(benchmark::State& s) {
  run_x11(s, "UTF8_STRING", [](long v) { return bytes(text_of(1024, v)); });
}
void BM_X11_Text1MB(benchmark::State& s) {
  run_x11(s, "UTF8_STRING", [](long v) { return bytes(text_of(1 << 20, v)); });
}
void BM_X11_Picture1920x1080(benchmark::State& s) {
  static const auto png = photo_png();
  run_x11(s, "image/png", [](long) { return png; });
}

BENCHMARK(BM_Headless_Text1KB)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Headless_Text1MB)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_Headless_Picture1920x1080)->Unit(benchmark::kMillisecond)->Iterations(10);
// X11 cases use real time because the work runs on the watcher and GTK threads, not on the
// benchmark thread.
BENCHMARK(BM_X11_Text1KB)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();
BENCHMARK(BM_X11_Text1MB)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(BM_X11_Picture1920x1080)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
}  // namespace tandrell

BENCHMARK_MAIN();
