// The system clipboard as the capture path and copy back see it: who owns it,
// which targets the owner offers, their bytes, taking it over with our own
// offer, and a listener that reports every change of owner. Targets are named
// as X11 names them ("UTF8_STRING", "text/rtf", "image/png", ...).
//
// Linux: XFixes notifications on a connection of the listener's own, reads on
// a connection of the reader's own, writes through GTK on the main thread,
// owner lookup through X-Resource.
// Headless: a scripted clipboard for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/file_icons.h"

namespace tandrell::platform {

// Who made a change, as far as the platform can tell.
enum class ClipboardOrigin {
  Foreign,  // another program (or nobody: the clipboard was emptied)
  Own,      // this process's own write
  Unknown,  // the platform cannot tell
};

struct ClipboardChange {
  ClipboardOrigin origin = ClipboardOrigin::Unknown;
  // The new owner as the platform names it (X11: its window), for asking
  // about that owner later; 0 when the platform cannot name it.
  std::uint64_t owner = 0;
};

class ClipboardReader {
 public:
  virtual ~ClipboardReader() = default;
  // The targets the current owner offers. An error when nobody owns the
  // clipboard or the owner did not answer within `timeout`.
  virtual Result<std::vector<std::string>> targets(std::chrono::milliseconds timeout) = 0;
  // The owner's bytes for one target; an error when it refuses the target or
  // does not answer within `timeout`.
  virtual Result<std::vector<std::uint8_t>> read(const std::string& target,
                                                 std::chrono::milliseconds timeout) = 0;
};

struct ClipboardFormat {
  std::string target;
  std::vector<std::uint8_t> bytes;
};

// What one write puts on the clipboard. `text` is offered under every text
// target the toolkit knows (UTF8_STRING, STRING, text/plain;charset=utf-8,
// ...); each format under exactly its own target.
struct ClipboardOffer {
  std::optional<std::string> text;
  std::vector<ClipboardFormat> formats;
};

class ClipboardWriter {
 public:
  virtual ~ClipboardWriter() = default;
  // Takes the clipboard over with the offer, as one change.
  virtual Status write(ClipboardOffer offer) = 0;
};

// The program behind the current owner of the clipboard.
struct ClipboardOwnerProgram {
  std::filesystem::path program;            // its program file
  std::optional<std::string> desktop_name;  // the name in its desktop entry
  std::optional<IconPixels> icon;           // its icon, at whatever size was found
};

class ClipboardOwnerLookup {
 public:
  virtual ~ClipboardOwnerLookup() = default;
  // The program behind `owner` as a change named it, or behind the present
  // owner when it is 0. Nothing when there is no such owner (any more) or
  // its program file cannot be found.
  virtual std::optional<ClipboardOwnerProgram> owner_program(std::uint64_t owner = 0) = 0;
};

class ClipboardListener {
 public:
  virtual ~ClipboardListener() = default;
  using ChangeCallback = std::function<void(ClipboardChange)>;
  using ErrorCallback = std::function<void(const std::string&)>;
  // Runs on the calling thread and calls `on_change` there for every change,
  // one after the other, and `on_error` for every failed wait (listening goes
  // on). Returns an error when listening cannot be set up, and success once
  // stop() was called.
  virtual Status listen(ChangeCallback on_change, ErrorCallback on_error) = 0;
  // Makes listen() return after the change it is handling; any thread.
  virtual void stop() = 0;
};

class Clipboard : public ClipboardReader, public ClipboardWriter, public ClipboardOwnerLookup {
 public:
  virtual std::unique_ptr<ClipboardListener> make_listener() = 0;
};

// The process-wide clipboard; null until the platform sets it.
std::shared_ptr<Clipboard> system_clipboard();
void set_system_clipboard(std::shared_ptr<Clipboard> clipboard);

// The X11 clipboard (Linux platform library). Writes need the GTK main loop
// to run; the reader, the listener and the owner lookup use connections of
// their own.
std::shared_ptr<Clipboard> make_x11_clipboard();

}  // namespace tandrell::platform
