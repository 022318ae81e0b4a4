// The X11 clipboard against real owners under a private Xvfb: xclip and a
// small helper that offers several targets at once (or never answers). GTK
// runs its main loop on a thread of its own, as the program's main thread.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/capture/change_handler.h"
#include "clipboard/capture/clipboard_io.h"
#include "clipboard/capture/clipboard_monitor.h"
#include "clipboard/images/image_codec.h"
#include "clipboard/capture/source_app.h"
#include "database/database.h"
#include "platform/clipboard.h"
#include "platform/headless/headless_platform.h"
#include "platform/linux/main_thread.h"
#include "support/test_env.h"
#include "support/xvfb.h"

namespace tandrell::testing {
namespace {

using namespace std::chrono_literals;
namespace cc = clipboard_content;
using platform::ClipboardOrigin;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A child process stopped by its PID at the end.
class Child {
 public:
  Child(std::vector<std::string> args, const std::string& input = {}, bool read_ready = false) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty()) (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    out_ = fdopen(out[0], "r");
    // Unbuffered, so poll() on the descriptor sees every line not yet read.
    if (out_ != nullptr) setvbuf(out_, nullptr, _IONBF, 0);
    if (read_ready && out_ != nullptr) {
      char line[64] = {};
      ready_ = std::fgets(line, sizeof line, out_) != nullptr && std::string(line) == "ready\n";
    }
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) std::fclose(out_);
  }
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

  // Reads the child's output lines until `line` comes (false at the deadline
  // or at the end of its output).
  bool wait_for_line(const std::string& line, std::chrono::milliseconds limit = 10s) {
    if (out_ == nullptr) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[256];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fileno(out_), POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) continue;
      if (std::fgets(buf, sizeof buf, out_) == nullptr) return false;
      if (line + "\n" == buf) return true;
    }
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  bool ready_ = false;
};

std::unique_ptr<Child> xclip(const std::string& data, const std::string& target = "UTF8_STRING") {
  return std::make_unique<Child>(
      std::vector<std::string>{"xclip", "-selection", "clipboard", "-quiet", "-t", target}, data);
}

std::unique_ptr<Child> helper(std::vector<std::string> args) {
  args.insert(args.begin(), CLIPBOARD_OWNER_HELPER);
  return std::make_unique<Child>(std::move(args), "", true);
}

// A watcher running on a thread of its own, stopped and joined when the test
// leaves its scope, whichever assertion ends it.
class Watching {
 public:
  Watching(platform::ClipboardListener& listener, std::function<void()> body)
      : listener_(listener), thread_(std::move(body)) {}
  ~Watching() {
    listener_.stop();
    thread_.join();
  }

 private:
  platform::ClipboardListener& listener_;
  std::thread thread_;
};

class X11ClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-tandrell-test-bus", 1);
    // An installed program whose desktop entry is not named after its file:
    // found by the index of entry commands, which is built when the
    // clipboard is set up.
    data_home_ = new TempDir();
    std::filesystem::create_directories(data_home_->path() / "applications");
    write_file(data_home_->path() / "applications" / "org.example.OwnerHelper.desktop",
               "[Desktop Entry]\nType=Application\nName=Owner Helper\nExec=" +
                   std::string(CLIPBOARD_OWNER_HELPER) + " %u\n");
    setenv("XDG_DATA_HOME", data_home_->path().c_str(), 1);
    xvfb_ = new Xvfb();
    if (!xvfb_->ok()) return;
    std::promise<bool> started;
    auto ready = started.get_future();
    gtk_thread_ = new std::thread([&started] {
      const bool ok = gtk_init_check(nullptr, nullptr);
      platform::gtk::mark_main_thread();
      started.set_value(ok);
      if (ok) gtk_main();
    });
    if (!ready.get()) return;
    board_ = *platform::gtk::run_on_main<std::shared_ptr<platform::Clipboard>>(
        [] { return platform::make_x11_clipboard(); });
  }
  static void TearDownTestSuite() {
    board_.reset();
    platform::set_system_clipboard(nullptr);
    if (gtk_thread_ != nullptr) {
      platform::gtk::post_to_main([] { gtk_main_quit(); });
      gtk_thread_->join();
      delete gtk_thread_;
    }
    delete xvfb_;
    delete data_home_;
  }
  void SetUp() override {
    ASSERT_TRUE(board_) << "no display or GTK";
    platform::set_system_clipboard(board_);
  }

  // Waits until the clipboard serves exactly `data` for `target`.
  bool serves(const std::string& target, const std::string& data) {
    return eventually([&] {
      auto got = board_->read(target, 1s);
      return got && std::string(got->begin(), got->end()) == data;
    });
  }

  // A real history captured into by the monitor from a thread of its own
  // until the test ends; `heard` says when the watcher has stored a copy, so
  // the test can copy until the listener, started on its own thread, hears.
  struct Capturing {
    ScopedKnownFolders folders;
    std::shared_ptr<Database> db;
    std::optional<ClipboardMonitor> monitor;
    std::unique_ptr<platform::ClipboardListener> listener;
    std::optional<Watching> watching;
  };
  void start_capturing(Capturing& c, const std::function<bool()>& heard) {
    auto db = init_database();
    ASSERT_TRUE(db.ok()) << db.error();
    c.db = *db;
    auto monitor =
        new_clipboard_monitor(std::make_shared<platform::headless::HeadlessPlatform>(), c.db);
    ASSERT_TRUE(monitor.ok());
    c.monitor.emplace(std::move(*monitor));
    c.listener = board_->make_listener();
    c.watching.emplace(*c.listener,
                       [&c] { (void)run_clipboard_listener(*c.monitor, *c.listener); });
    ASSERT_TRUE(eventually([&] {
      auto warm = helper({"UTF8_STRING=warming up"});
      return eventually(heard, 500ms);
    }));
  }

  static inline TempDir* data_home_ = nullptr;
  static inline Xvfb* xvfb_ = nullptr;
  static inline std::thread* gtk_thread_ = nullptr;
  static inline std::shared_ptr<platform::Clipboard> board_;
};

TEST_F(X11ClipboardTest, TextFromAnotherProgramAndItsSource) {
  const std::string text = "Gr\u00fc\u00dfe \u2713 from xclip";
  auto owner = xclip(text);
  ASSERT_TRUE(serves("UTF8_STRING", text));
  auto content = read_clipboard_content();
  ASSERT_TRUE(std::holds_alternative<cc::Text>(content));
  EXPECT_EQ(std::get<cc::Text>(content).text, text);
  EXPECT_EQ(read_clipboard_text(), text);

  auto program = board_->owner_program();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->program.filename(), "xclip");
  EXPECT_EQ(detect_source_app().name, "Xclip");
}

TEST_F(X11ClipboardTest, SeveralTargetsAtOnce) {
  {
    auto owner = helper({"UTF8_STRING=bold", "text/rtf={\\rtf1 {\\b bold}}"});
    ASSERT_TRUE(owner->ready());
    auto program = board_->owner_program();
    ASSERT_TRUE(program);
    EXPECT_EQ(program->desktop_name, "Owner Helper");
    auto content = read_clipboard_content();
    ASSERT_TRUE(std::holds_alternative<cc::RichText>(content));
    EXPECT_EQ(std::get<cc::RichText>(content).text, "bold");
    EXPECT_EQ(std::get<cc::RichText>(content).rtf, "{\\rtf1 {\\b bold}}");
  }
  {
    // A browser's copy: text and HTML, no RTF. The HTML is no rich form.
    auto owner = helper(
        {"UTF8_STRING=https://example.org/a", "text/html=<a href=\"https://example.org/a\">x</a>"});
    ASSERT_TRUE(owner->ready());
    auto content = read_clipboard_content();
    ASSERT_TRUE(std::holds_alternative<cc::Text>(content));
    EXPECT_EQ(std::get<cc::Text>(content).text, "https://example.org/a");
  }
  {
    auto owner = helper({"x-special/gnome-copied-files=copy\nfile:///tmp/a%20b.pdf\nfile:///c",
                         "UTF8_STRING=/tmp/a b.pdf\n/c"});
    ASSERT_TRUE(owner->ready());
    auto content = read_clipboard_content();
    ASSERT_TRUE(std::holds_alternative<cc::Files>(content));
    EXPECT_EQ(std::get<cc::Files>(content).paths,
              (std::vector<std::filesystem::path>{"/tmp/a b.pdf", "/c"}));
  }
}

TEST_F(X11ClipboardTest, PictureAndLargeTransfer) {
  TempDir dir;
  images::Picture pic{40, 30, images::PixelLayout::Rgb8, std::vector<uint8_t>(40 * 30 * 3, 90)};
  auto png = images::encode_png(pic);
  ASSERT_TRUE(png.ok());
  write_file(dir.path() / "p.png", std::string(png->begin(), png->end()));
  {
    auto owner = std::make_unique<Child>(
        std::vector<std::string>{"xclip", "-selection", "clipboard", "-quiet", "-t", "image/png",
                                 "-i", (dir.path() / "p.png").string()});
    ASSERT_TRUE(serves("image/png", std::string(png->begin(), png->end())));
    auto content = read_clipboard_content();
    ASSERT_TRUE(std::holds_alternative<cc::Image>(content));
    EXPECT_EQ(std::get<cc::Image>(content).image.png_data, *png);
    EXPECT_EQ(std::get<cc::Image>(content).image.width, 40u);
  }
  // Several megabytes go in increments (INCR).
  std::string big(6 * 1024 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = char('a' + (i / 1000) % 26);
  auto owner = xclip(big);
  ASSERT_TRUE(eventually([&] { return read_clipboard_text() == big; }, 20s));
}

TEST_F(X11ClipboardTest, ReadsDoNotWaitForABusyMainLoop) {
  // The main loop draws the window and serves the page; a capture that waited
  // for it fell behind a burst of copies on a loaded machine.
  const std::string text = "read while the main loop is busy";
  auto owner = xclip(text);
  ASSERT_TRUE(serves("UTF8_STRING", text));
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  platform::gtk::post_to_main([&entered, released] {
    entered.set_value();
    released.wait();
  });
  entered.get_future().wait();
  auto content = read_clipboard_content();
  release.set_value();
  ASSERT_TRUE(std::holds_alternative<cc::Text>(content));
  EXPECT_EQ(std::get<cc::Text>(content).text, text);
}

TEST_F(X11ClipboardTest, OwnerThatNeverAnswersHoldsUpOneTimeLimit) {
  {
    auto owner = helper({"--hang", "UTF8_STRING=never"});
    ASSERT_TRUE(owner->ready());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(std::holds_alternative<cc::Empty>(read_clipboard_content()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kTargetsTimeout + 2s);
  }
  // The next owner is read as usual.
  auto owner = xclip("after the hang");
  EXPECT_TRUE(serves("UTF8_STRING", "after the hang"));
}

TEST_F(X11ClipboardTest, WritesAreServedToOtherPrograms) {
  ASSERT_TRUE(set_clipboard_rich_text("plain \u00e4", "{\\rtf1 rich}").ok());
  EXPECT_EQ(run_output("xclip -selection clipboard -o -t UTF8_STRING"), "plain \u00e4");
  EXPECT_EQ(run_output("xclip -selection clipboard -o -t text/rtf"), "{\\rtf1 rich}");

  ASSERT_TRUE(set_clipboard_files({"/tmp/x y"}).ok());
  EXPECT_EQ(run_output("xclip -selection clipboard -o -t text/uri-list"), "file:///tmp/x%20y\r\n");

  TempDir dir;
  images::Picture pic{5, 6, images::PixelLayout::Rgb8, std::vector<uint8_t>(5 * 6 * 3, 10)};
  auto png = images::encode_png(pic);
  write_file(dir.path() / "q.png", std::string(png->begin(), png->end()));
  ASSERT_TRUE(set_clipboard_image(dir.path() / "q.png").ok());
  auto read_back = board_->read("image/png", 2s);
  ASSERT_TRUE(read_back.ok()) << read_back.error();
  auto decoded = images::decode_image(*read_back);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->height, 6u);
}

TEST_F(X11ClipboardTest, ListenerTellsOwnWritesFromOthers) {
  auto listener = board_->make_listener();
  std::mutex mutex;
  std::vector<ClipboardOrigin> seen;
  std::thread t([&] {
    (void)listener->listen(
        [&](platform::ClipboardChange c) {
          std::lock_guard lock(mutex);
          seen.push_back(c.origin);
        },
        [](const std::string&) {});
  });
  auto count = [&](ClipboardOrigin o) {
    std::lock_guard lock(mutex);
    return std::count(seen.begin(), seen.end(), o);
  };
  // Writes until the listener, which starts on its own thread, reports one.
  EXPECT_TRUE(eventually([&] {
    (void)set_clipboard_text("ours");
    return eventually([&] { return count(ClipboardOrigin::Own) > 0; }, 200ms);
  }));
  auto owner = xclip("theirs");
  EXPECT_TRUE(eventually([&] { return count(ClipboardOrigin::Foreign) > 0; }));
  listener->stop();
  t.join();
  EXPECT_EQ(count(ClipboardOrigin::Unknown), 0);
}

// While the watcher handles one change, several programs copy in turn: only
// the newest of those changes is reported, since the owners before it have
// lost the clipboard and nobody can read their copies any more.
TEST_F(X11ClipboardTest, ChangesMadeWhileOneIsHandledAreReportedAsTheNewestOnly) {
  auto listener = board_->make_listener();
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  int reported = 0;
  std::thread t([&] {
    (void)listener->listen(
        [&](platform::ClipboardChange) {
          std::unique_lock lock(mutex);
          ++reported;
          cv.wait(lock, [&] { return release; });
        },
        [](const std::string&) {});
  });
  auto count = [&] {
    std::lock_guard lock(mutex);
    return reported;
  };
  std::vector<std::unique_ptr<Child>> owners;
  // The listener starts on its own thread: copy until it hears (and holds).
  EXPECT_TRUE(eventually([&] {
    owners.push_back(helper({"UTF8_STRING=held"}));
    return eventually([&] { return count() > 0; }, 500ms);
  }));
  for (const char* text : {"UTF8_STRING=a", "UTF8_STRING=b", "UTF8_STRING=c"}) {
    owners.push_back(helper({text}));
    EXPECT_TRUE(owners.back()->ready());
  }
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(eventually([&] { return count() >= 2; }));
  // One more copy, once the three were handled, is heard on its own.
  owners.push_back(helper({"UTF8_STRING=after"}));
  EXPECT_TRUE(eventually([&] { return count() >= 3; }));
  listener->stop();
  t.join();
  EXPECT_EQ(count(), 3);
}

TEST_F(X11ClipboardTest, CaptureFromCopyToStoredItemAndEvent) {
  ScopedKnownFolders folders;
  auto db = init_database();
  ASSERT_TRUE(db.ok()) << db.error();
  auto app = std::make_shared<platform::headless::HeadlessPlatform>();
  auto monitor = new_clipboard_monitor(app, *db);
  ASSERT_TRUE(monitor.ok());
  auto listener = board_->make_listener();
  std::atomic<int> own_changes{0};
  Watching watching(*listener, [&] {
    (void)listener->listen(
        [&](platform::ClipboardChange change) {
          if (change.origin == ClipboardOrigin::Own) ++own_changes;
          handle_clipboard_change(*monitor, change);
        },
        [](const std::string&) {});
  });
  auto stored = [&] { return (*db)->get_clipboard_count().value_or(-1); };
  // The listener starts on its own thread: write until it hears our writes.
  ASSERT_TRUE(eventually([&] {
    (void)set_clipboard_text("warming up");
    return eventually([&] { return own_changes > 0; }, 200ms);
  }));
  EXPECT_EQ(stored(), 0) << "own writes are never captured";

  auto owner = xclip("captured \u00fc");
  ASSERT_TRUE(eventually([&] { return !app->recorded_events().events().empty(); }));
  EXPECT_EQ(stored(), 1);
  auto ev = app->recorded_events().events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().name, "clipboard-changed");
  EXPECT_EQ(ev.back().payload["item"]["content_text"], "captured \u00fc");
  EXPECT_EQ(ev.back().payload["item"]["source_app"], "Xclip");

  // Copy back: our own write is not captured; the next copy is.
  skip_next_change.store(true);
  ASSERT_TRUE(set_clipboard_text("written by us").ok());
  owner = xclip("next copy");
  ASSERT_TRUE(eventually([&] {
    return app->recorded_events().events().back().payload["item"]["content_text"] == "next copy";
  }));
  EXPECT_EQ(stored(), 2);
}

// A large rich-text copy takes far longer to store than to read. The copies
// that follow it must still be read while it is stored, each while its owner
// still offers it, and stored after it in copy order. The test holds the
// database while the copies come, so storing cannot finish before they are
// all read: reading that waits for the previous copy's storing never gets
// to the second copy.
TEST_F(X11ClipboardTest, CopiesDuringALargeRichTextCaptureAreCapturedInOrder) {
  Capturing c;
  auto& db = c.db;
  auto contents = [&] {
    std::vector<std::string> out;
    auto rows = db->get_pending_sync_items();  // newest first
    if (rows) {
      for (auto it = rows->rbegin(); it != rows->rend(); ++it) out.push_back(*it->content_text);
    }
    return out;
  };
  ASSERT_NO_FATAL_FAILURE(start_capturing(c, [&] { return !contents().empty(); }));

  TempDir dir;
  std::string rtf = "{\\rtf1\\ansi ";
  while (rtf.size() < 5u << 20) rtf += "{\\b bold} plain {\\i italic}\\par\n";
  rtf += "}";
  write_file(dir.path() / "big.rtf", rtf);
  std::unique_ptr<Child> rich, first, second;
  bool all_read = false;
  (void)db->with_lock([&](sql::Connection&) -> Status {
    rich = helper({"text/rtf=@" + (dir.path() / "big.rtf").string(), "UTF8_STRING=rich copy"});
    // The plain text is read after the RTF: then the whole copy is read.
    if (!rich->ready() || !rich->wait_for_line("served UTF8_STRING", 30s)) return ok_status();
    first = helper({"UTF8_STRING=first text"});
    if (!first->ready() || !first->wait_for_line("served UTF8_STRING")) return ok_status();
    second = helper({"UTF8_STRING=second text"});
    all_read = second->ready() && second->wait_for_line("served UTF8_STRING");
    return ok_status();
  });
  ASSERT_TRUE(all_read) << "a copy was not read while the one before it was being stored";
  const std::vector<std::string> expected = {"warming up", "rich copy", "first text",
                                             "second text"};
  ASSERT_TRUE(eventually([&] { return contents().size() >= expected.size(); }, 30s));
  EXPECT_EQ(contents(), expected);
  auto rich_item = db->get_pending_sync_items();
  ASSERT_TRUE(rich_item.ok());
  EXPECT_TRUE((*rich_item)[2].rtf_data.has_value());
}

// The watcher reads the next copy while the owner of the last one is still
// being looked up; the copy must still be credited to the program that made
// it, not to whoever owns the clipboard when it is stored. The test holds the
// database, so the copy waits behind the one before it while this process
// takes the clipboard over from the copy's owner.
TEST_F(X11ClipboardTest, ACopyIsCreditedToItsOwnerAfterAnotherTookTheClipboard) {
  Capturing c;
  auto& db = c.db;
  auto source_of = [&](const std::string& text) -> std::optional<std::string> {
    auto rows = db->get_pending_sync_items();
    if (!rows) return std::nullopt;
    for (const auto& item : *rows) {
      if (item.content_text == text) return item.source_app.value_or("(none)");
    }
    return std::nullopt;
  };
  ASSERT_NO_FATAL_FAILURE(start_capturing(c, [&] { return source_of("warming up").has_value(); }));

  std::unique_ptr<Child> blocker, owner;
  bool taken_over = false;
  (void)db->with_lock([&](sql::Connection&) -> Status {
    // Storing this copy waits for the database, so the next one waits to be
    // stored until after the take-over.
    blocker = helper({"UTF8_STRING=stored first"});
    if (!blocker->ready() || !blocker->wait_for_line("served UTF8_STRING")) return ok_status();
    owner = helper({"--stay", "UTF8_STRING=credited copy"});
    if (!owner->ready() || !owner->wait_for_line("served UTF8_STRING")) return ok_status();
    taken_over = set_clipboard_text("ours").ok();  // our own write: never captured
    return ok_status();
  });
  ASSERT_TRUE(taken_over);
  ASSERT_TRUE(eventually([&] { return source_of("credited copy").has_value(); }));
  EXPECT_EQ(source_of("credited copy"), friendly_app_name(CLIPBOARD_OWNER_HELPER));
}

}  // namespace
}  // namespace tandrell::testing
