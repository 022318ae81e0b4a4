// tandrell-core-host: the real core without a window, driven through pipes by
// the web UI's tests (ui/tests/doubles/coreHost.ts), which play the page and
// the user of one device. It is the program's own start (run_app) on the
// headless platform: the real command table, the history in a real SQLite
// file, the real capture path from a scripted clipboard. Built as a test
// target only; never installed, never part of the program.
//
// Folders come from the environment as in the program (HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME, TMPDIR...): starting again on the same folders is the same
// device, with its history, pictures and settings. The log goes where the
// program's goes when no terminal reads it: $XDG_DATA_HOME/com.tandrell.app/
// logs/tandrell.log.
//
// Protocol: one JSON object per line, on standard input and standard output.
//
//   in:  {"id": 7, "command": "get_clipboard_item", "args": {"id": "..."}}
//   out: {"id": 7, "ok": true, "value": {...}}
//        {"id": 7, "ok": false, "error": "Item not found"}
//        The page's call, with its camelCase arguments; the answer is the
//        value or the exact rejection text the page would get. Calls are
//        handed to the command table one at a time, in the order they came;
//        commands that run as tasks answer when they end, so answers may come
//        in another order.
//
//   out: {"event": "clipboard-changed", "payload": {...}}
//        Every event the core emits to the page, as it is emitted.
//
//   in:  {"id": 8, "control": "copy", "args": {...}}
//   out: {"id": 8, "ok": true, "value": "<item id>" | null}
//        Another program copies: the clipboard offers the content, owned by
//        `owner`, and the change goes to the watcher as on the desktop. The
//        answer comes once the change was stored (the stored item's id) or
//        dropped (null). Copies are played one after the other, beside the
//        page's calls. Arguments, one kind of content:
//          "text": "...", with "rtf": "{\rtf1 ...}" for rich text
//          "png": "<base64 of a PNG>"
//          "files": ["/absolute/path", ...] (what a file manager offers)
//        and "owner": {"program": "/usr/bin/gedit", "desktopName": "Text
//        Editor", "icon": true} (icon: a small picture of the program), or no
//        owner at all.
//
//   in:  {"id": 9, "control": "outbox"}
//   out: {"id": 9, "ok": true, "value": [{"id": ..., "kind": ..., "attempts": 1, ...}]}
//        Every row of the sync outbox, due or not, read by the outbox's own
//        query on a connection of its own (the page sees only those due).
//
//   in:  {"id": 10, "control": "quit"}
//   out: {"id": 10, "ok": true, "value": null}
//        The user quits from the tray menu: the program's own quit, which
//        stores the copies still waiting and ends the process.
//
// Closing standard input quits the same way; the page's quit_app ends it too.
// SIGKILL is a crash.
//
// `tandrell-core-host --starter SOCKET` starts devices faster: loaded once, it
// forks a device's program for each connection to SOCKET (see run_starter). A line that is no JSON object, or neither a call nor a
// control, is answered {"id": <its id or null>, "ok": false, "error": ...}.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "clipboard/capture/change_handler.h"
#include "clipboard/capture/clipboard_io.h"
#include "clipboard/capture/clipboard_monitor.h"
#include "common/base64.h"
#include "database/database.h"
#include "database/json_forms.h"
#include "main/startup.h"
#include "platform/clipboard.h"
#include "platform/file_icons.h"
#include "platform/headless/headless_clipboard.h"
#include "platform/headless/headless_platform.h"
#include "platform/known_folders.h"
#include "platform/tray.h"
#include "shell/shortcut.h"
#include "sync/outbox.h"

namespace {

using Json = nlohmann::ordered_json;
using tandrell::platform::headless::HeadlessClipboard;
using tandrell::platform::headless::HeadlessPlatform;

// How long a played copy may take from the change to its row.
constexpr auto kCopyDeadline = std::chrono::seconds(60);

// The protocol's output: whole lines from any thread.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}

  void line(const Json& value) {
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');
    std::lock_guard lock(mutex_);
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, at, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the tests went away; their closed input ends us
      at += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  void answer(const Json& id, tandrell::Result<Json> outcome) {
    Json out = Json::object();
    out["id"] = id;
    out["ok"] = outcome.ok();
    if (outcome.ok()) {
      out["value"] = std::move(outcome).value();
    } else {
      out["error"] = outcome.error();
    }
    line(out);
  }

 private:
  int fd_;
  std::mutex mutex_;
};

// The offer of another program, as the desktop's clipboard holds it.
struct Offer {
  std::map<std::string, std::vector<std::uint8_t>> targets;
  std::optional<tandrell::platform::ClipboardOwnerProgram> owner;
};

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

tandrell::Result<Offer> offer_from(const Json& args) {
  if (!args.is_object()) return tandrell::make_error("copy needs an object of arguments");
  Offer offer;
  const auto text = args.find("text");
  const auto png = args.find("png");
  const auto files = args.find("files");
  if ((text != args.end()) + (png != args.end()) + (files != args.end()) != 1) {
    return tandrell::make_error("copy needs exactly one of text, png and files");
  }
  if (text != args.end()) {
    if (!text->is_string()) return tandrell::make_error("text is not a string");
    const auto bytes = bytes_of(text->get<std::string>());
    offer.targets["UTF8_STRING"] = bytes;
    offer.targets["text/plain;charset=utf-8"] = bytes;
    if (auto rtf = args.find("rtf"); rtf != args.end()) {
      if (!rtf->is_string()) return tandrell::make_error("rtf is not a string");
      offer.targets["text/rtf"] = bytes_of(rtf->get<std::string>());
    }
  } else if (png != args.end()) {
    if (!png->is_string()) return tandrell::make_error("png is not a string");
    auto decoded = tandrell::base64_decode_strict(png->get<std::string>());
    if (!decoded.ok()) return tandrell::make_error("png is no base64: " + decoded.error());
    offer.targets["image/png"] = std::move(decoded).value();
  } else {
    if (!files->is_array() || files->empty()) return tandrell::make_error("files is no list of paths");
    std::string gnome = "copy";
    std::string uris;
    for (const auto& path : *files) {
      if (!path.is_string()) return tandrell::make_error("a file is not a string");
      const std::string uri = tandrell::file_uri(path.get<std::string>());
      gnome += "\n" + uri;
      uris += uri + "\r\n";
    }
    offer.targets["x-special/gnome-copied-files"] = bytes_of(gnome);
    offer.targets["text/uri-list"] = bytes_of(uris);
  }
  if (auto owner = args.find("owner"); owner != args.end() && !owner->is_null()) {
    const auto program = owner->find("program");
    if (program == owner->end() || !program->is_string()) {
      return tandrell::make_error("owner needs its program");
    }
    tandrell::platform::ClipboardOwnerProgram who;
    who.program = program->get<std::string>();
    if (auto name = owner->find("desktopName"); name != owner->end() && name->is_string()) {
      who.desktop_name = name->get<std::string>();
    }
    if (auto icon = owner->find("icon"); icon != owner->end() && icon->is_boolean() && *icon) {
      tandrell::platform::IconPixels pixels{4, 4, std::vector<std::uint8_t>(4 * 4 * 4)};
      for (std::size_t i = 0; i < pixels.rgba.size(); i += 4) {
        pixels.rgba[i] = 200;
        pixels.rgba[i + 1] = 60;
        pixels.rgba[i + 2] = 20;
        pixels.rgba[i + 3] = 255;
      }
      who.icon = std::move(pixels);
    }
    offer.owner = std::move(who);
  }
  return offer;
}

// The user copying in other programs: one copy at a time, each answered once
// the watcher has stored or dropped it.
class Copier {
 public:
  Copier(std::shared_ptr<HeadlessClipboard> board, Output& out)
      : board_(std::move(board)), out_(out), thread_([this] { run(); }) {}
  ~Copier() { finish(); }

  void submit(Json id, Offer offer) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({std::move(id), std::move(offer)});
    }
    wake_.notify_one();
  }

  // Plays what was asked for, then stops.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // Called for every "clipboard-changed": the capture's announcement of the
  // item it stored.
  void stored(const Json& payload) {
    std::lock_guard lock(mutex_);
    const auto item = payload.find("item");
    if (item == payload.end()) return;
    const auto id = item->find("id");
    if (id == item->end() || !id->is_string()) return;
    ++stored_;
    last_stored_ = id->get<std::string>();
  }

 private:
  struct Job {
    Json id;
    Offer offer;
  };

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      out_.answer(job.id, play(std::move(job.offer)));
    }
  }

  tandrell::Result<Json> play(Offer offer) {
    std::uint64_t before = 0;
    {
      std::lock_guard lock(mutex_);
      before = stored_;
    }
    board_->set_owner(std::move(offer.owner));
    board_->set_contents(std::move(offer.targets));
    board_->fire_change(tandrell::platform::ClipboardOrigin::Foreign);
    const auto until = std::chrono::steady_clock::now() + kCopyDeadline;
    // Read by the watcher, then stored or dropped by its capture thread.
    if (!board_->wait_until_idle(kCopyDeadline)) {
      return tandrell::make_error("the watcher did not read the copy in time");
    }
    while (tandrell::clipboard_changes_waiting() > 0) {
      if (std::chrono::steady_clock::now() > until) {
        return tandrell::make_error("the copy was not stored in time");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Only the watcher stores items, and it took nothing but this change.
    std::lock_guard lock(mutex_);
    return stored_ == before ? Json(nullptr) : Json(last_stored_);
  }

  std::shared_ptr<HeadlessClipboard> board_;
  Output& out_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::uint64_t stored_ = 0;
  std::string last_stored_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

// Every outbox row: the rows due at the end of time.
tandrell::Result<Json> outbox_rows() {
  static std::shared_ptr<tandrell::Database> db;
  if (!db) {
    auto opened = tandrell::init_database();
    if (!opened.ok()) return tandrell::make_error(opened.error());
    db = std::move(opened).value();
  }
  auto rows = tandrell::sync::dirty_queue_due_ops(
      *db, [] { return std::numeric_limits<std::int64_t>::max(); });
  if (!rows.ok()) return tandrell::make_error(rows.error());
  Json out = Json::array();
  for (const auto& row : *rows) out.push_back(tandrell::dirty_op_to_json(row));
  return out;
}

// The page and the user until the input ends or the program is told to quit.
void serve(HeadlessPlatform& platform, tandrell::platform::RecordingTrayIcons& trays,
           Copier& copier, Output& out) {
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.empty()) continue;
    Json line = Json::parse(text, nullptr, false);
    Json id = line.is_object() && line.contains("id") ? line["id"] : Json(nullptr);
    if (!line.is_object()) {
      out.answer(id, tandrell::make_error("not a JSON object"));
      continue;
    }
    const Json args = line.contains("args") ? line["args"] : Json::object();
    if (auto command = line.find("command"); command != line.end() && command->is_string()) {
      platform.send_page_message(
          command->get<std::string>(), args.dump(-1, ' ', false, Json::error_handler_t::replace),
          [&out, id](tandrell::Result<Json> reply) { out.answer(id, std::move(reply)); });
      if (platform.exit_code()) return;  // the page's quit_app
      continue;
    }
    const auto control = line.find("control");
    if (control == line.end() || !control->is_string()) {
      out.answer(id, tandrell::make_error("neither a command nor a control"));
      continue;
    }
    if (*control == "copy") {
      auto offer = offer_from(args);
      if (!offer.ok()) {
        out.answer(id, tandrell::make_error(offer.error()));
      } else {
        copier.submit(id, std::move(offer).value());
      }
    } else if (*control == "outbox") {
      out.answer(id, outbox_rows());
    } else if (*control == "quit") {
      if (auto tray = trays.recorded(tandrell::shell::kMainTrayId)) tray->choose("quit");
      out.answer(id, Json(nullptr));
      if (platform.exit_code()) return;
    } else {
      out.answer(id, tandrell::make_error("unknown control " + control->get<std::string>()));
    }
  }
}

// One device's program, on the standard input and output it was given.
[[noreturn]] void run_host(int argc, char** argv) {
  // The protocol keeps the standard output the tests read; the program's own
  // lines on standard output go to its log like everything it writes.
  const int protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol_fd < 0) {
    std::perror("tandrell-core-host: dup");
    std::_Exit(1);
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  Output out(protocol_fd);

  tandrell::platform::set_known_folders(tandrell::platform::make_xdg_known_folders());
  auto board = std::make_shared<HeadlessClipboard>();
  tandrell::platform::set_system_clipboard(board);
  tandrell::platform::set_file_icons(tandrell::platform::make_fixed_file_icons());

  auto platform = std::make_shared<HeadlessPlatform>();
  auto trays = std::make_shared<tandrell::platform::RecordingTrayIcons>();
  std::optional<Copier> copier;
  platform->set_event_listener([&out, &copier](std::string_view event, const Json& payload) {
    if (event == tandrell::kClipboardChangedEvent && copier) copier->stored(payload);
    Json line = Json::object();
    line["event"] = std::string(event);
    line["payload"] = payload;
    out.line(line);
  });
  platform->set_script([&](HeadlessPlatform& p) {
    serve(p, *trays, *copier, out);
    // Copies the user made before quitting are played before the quit.
    copier->finish();
    if (!p.exit_code()) {
      if (auto tray = trays->recorded(tandrell::shell::kMainTrayId)) tray->choose("quit");
    }
  });
  copier.emplace(board, out);

  tandrell::app::StartupOptions options;
  options.make_platform = [platform]() {
    return tandrell::Result<std::shared_ptr<tandrell::platform::Platform>>(platform);
  };
  options.make_tray_icons = [trays] { return trays; };
  // Tests of what the sync limits leave out set small ones: "<history>,<per pinboard>".
  if (const char* limits = std::getenv("TANDRELL_SYNC_LIMITS")) {
    long long history = 0, per_pinboard = 0;
    if (std::sscanf(limits, "%lld,%lld", &history, &per_pinboard) == 2 && history >= 0 && per_pinboard >= 0) {
      options.sync_limits = tandrell::SyncLimits{history, per_pinboard};
    }
  }
  // As the program: a start on a history a running program holds hands over
  // and ends, leaving that program's files alone.
  options.claim_instance = tandrell::app::claim_history_instance;
  const int code = tandrell::app::run_app(argc, argv, options);
  // As the program ends: the core's threads may still run.
  std::fflush(nullptr);
  std::_Exit(code);
}

// One line from `fd`, read a byte at a time so that nothing after it is taken.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < (1u << 16)) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

// The starter: loaded once, it forks a device's program for every connection
// to `socket_path`, so that a device starts without loading the program's
// hundred libraries again (most of a start's time). It stays single-threaded
// and starts nothing of the program itself: each child runs the program's
// whole start as run_host, with the connection as its standard input and
// output. A connection first sends {"folder": ..., "env": {...}} (the
// device's folder and its variables); the child answers {"pid": n}, then
// speaks the protocol above. The starter ends when its standard input does.
[[noreturn]] void run_starter(const char* socket_path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener < 0 || std::strlen(socket_path) >= sizeof address.sun_path) {
    std::fprintf(stderr, "tandrell-core-host: no socket for the starter\n");
    std::_Exit(1);
  }
  std::strcpy(address.sun_path, socket_path);
  ::unlink(socket_path);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0) {
    std::perror("tandrell-core-host: starter socket");
    std::_Exit(1);
  }
  // Children end on their own; none is waited for.
  ::signal(SIGCHLD, SIG_IGN);
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::_Exit(1);
    }
    if (fds[1].revents != 0) {
      char sink[256];
      if (::read(STDIN_FILENO, sink, sizeof sink) <= 0) std::_Exit(0);
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    const auto request = read_line(connection);
    Json asked = request ? Json::parse(*request, nullptr, false) : Json();
    if (!asked.is_object() || !asked["folder"].is_string() || !asked["env"].is_object()) {
      ::close(connection);
      continue;
    }
    const pid_t child = ::fork();
    if (child != 0) {
      ::close(connection);
      continue;
    }
    ::close(listener);
    ::signal(SIGCHLD, SIG_DFL);
    for (const auto& [name, value] : asked["env"].items()) {
      if (value.is_string()) ::setenv(name.c_str(), value.get<std::string>().c_str(), 1);
    }
    if (::chdir(asked["folder"].get<std::string>().c_str()) != 0 || ::dup2(connection, STDIN_FILENO) < 0 ||
        ::dup2(connection, STDOUT_FILENO) < 0) {
      std::_Exit(1);
    }
    ::close(connection);
    const std::string pid = "{\"pid\":" + std::to_string(::getpid()) + "}\n";
    if (::write(STDOUT_FILENO, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) std::_Exit(1);
    char name[] = "tandrell-core-host";
    char* args[] = {name, nullptr};
    run_host(1, args);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--starter") run_starter(argv[2]);
  run_host(argc, argv);
}
