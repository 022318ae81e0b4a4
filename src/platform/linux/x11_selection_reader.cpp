// Reads of the CLIPBOARD selection on an X connection of the reader's own.
// Through GTK every read waited for the main loop, which draws the window and
// serves the page (11–14 ms a read on a loaded machine), so a burst of copies
// outran the watcher; here a read waits only for the owner.
#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/linux/x11_clipboard.h"

namespace tandrell::platform::x11 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr const char* kNoAnswer = "the clipboard owner did not answer in time";
// One transfer may not hold more than this in memory (the capture's own
// backlog holds no more either).
constexpr size_t kMaxTransferBytes = size_t(256) << 20;
// XGetWindowProperty takes its length in 32-bit units: 4 MiB a call.
constexpr long kPropertyChunk = 1L << 20;

class XSelectionReader final : public ClipboardReader {
 public:
  ~XSelectionReader() override { close(); }

  Result<std::vector<std::string>> targets(std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mutex_);
    Transfer t;
    if (auto st = convert("TARGETS", Clock::now() + timeout, t); !st) return st.take_error();
    if (t.format != 32 || t.type != XA_ATOM) {
      return make_error("the clipboard owner sent no target list");
    }
    std::vector<Atom> atoms;
    for (size_t at = 0; at + 4 <= t.bytes.size(); at += 4) {
      std::uint32_t v;
      std::memcpy(&v, t.bytes.data() + at, 4);
      if (v != None) atoms.push_back(Atom(v));
    }
    std::vector<std::string> names;
    if (atoms.empty()) return names;
    std::vector<char*> raw(atoms.size(), nullptr);
    // An atom the server does not know fails the whole call: fall back to
    // asking one at a time.
    if (without_errors(display_, [&] {
          XGetAtomNames(display_, atoms.data(), int(atoms.size()), raw.data());
        })) {
      for (char* name : raw) {
        if (name != nullptr) names.emplace_back(name);
        if (name != nullptr) XFree(name);
      }
      return names;
    }
    for (char* name : raw) {
      if (name != nullptr) XFree(name);
    }
    for (Atom atom : atoms) {
      char* name = nullptr;
      if (without_errors(display_, [&] { name = XGetAtomName(display_, atom); }) &&
          name != nullptr) {
        names.emplace_back(name);
      }
      if (name != nullptr) XFree(name);
    }
    return names;
  }

  Result<Bytes> read(const std::string& target, std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mutex_);
    Transfer t;
    if (auto st = convert(target, Clock::now() + timeout, t); !st) return st.take_error();
    return std::move(t.bytes);
  }

 private:
  struct Transfer {
    Atom type = None;
    int format = 0;
    Bytes bytes;
  };

  bool open() {
    if (display_ != nullptr) return true;
    display_ = open_private_display();
    if (display_ == nullptr) return false;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    // Selected before any request, so no increment of a large transfer is missed.
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    property_ = XInternAtom(display_, "TANDRELL_SELECTION", False);
    incr_ = XInternAtom(display_, "INCR", False);
    atoms_.clear();
    return true;
  }

  // After a failed or abandoned transfer the owner may still answer it; a
  // fresh connection and window cannot mix that answer into the next one.
  void close() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    close_private_display(display_);
    display_ = nullptr;
  }

  Atom atom(const std::string& name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    const Atom a = XInternAtom(display_, name.c_str(), False);
    atoms_.emplace(name, a);
    return a;
  }

  // Waits for the next event of `type` on our window that `accept` takes;
  // false at the deadline or when the connection broke.
  template <class Accept>
  bool wait_for(int type, Clock::time_point deadline, XEvent& event, Accept&& accept) {
    for (;;) {
      while (XPending(display_) > 0) {
        XNextEvent(display_, &event);
        if (event.type == type && event.xany.window == window_ && accept(event)) return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      const int n = poll(&p, 1, int(std::min<long long>(left, INT_MAX)));
      if (n < 0 && errno != EINTR) return false;
      if (n > 0 && (p.revents & (POLLERR | POLLHUP)) != 0) return false;
    }
  }

  // Appends the property's whole value to `t` and deletes the property.
  Status take_property(Transfer& t) {
    long offset = 0;
    for (;;) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, window_, property_, offset, kPropertyChunk, False,
                             AnyPropertyType, &type, &format, &count, &after, &data) != Success) {
        return make_error("the clipboard owner's answer could not be read");
      }
      t.type = type;
      t.format = format;
      const size_t wire = size_t(format) / 8;
      if (data != nullptr && wire > 0) {
        if (t.bytes.size() + count * wire > kMaxTransferBytes) {
          XFree(data);
          return make_error("the clipboard owner offered too much data");
        }
        if (format == 8) {
          t.bytes.insert(t.bytes.end(), data, data + count);
        } else {
          // Xlib hands 16- and 32-bit items as shorts and longs; the bytes
          // keep the items in their wire width.
          for (unsigned long i = 0; i < count; ++i) {
            if (format == 32) {
              const auto v = std::uint32_t(reinterpret_cast<const unsigned long*>(data)[i]);
              const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
              t.bytes.insert(t.bytes.end(), p, p + 4);
            } else {
              const auto v = std::uint16_t(reinterpret_cast<const unsigned short*>(data)[i]);
              const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
              t.bytes.insert(t.bytes.end(), p, p + 2);
            }
          }
        }
      }
      if (data != nullptr) XFree(data);
      if (after == 0 || wire == 0) break;
      offset += long(count * wire / 4);
    }
    XDeleteProperty(display_, window_, property_);
    XFlush(display_);
    return ok_status();
  }

  Status convert(const std::string& target, Clock::time_point deadline, Transfer& t) {
    if (!open()) return make_error("cannot open the X display");
    refused_ = false;
    auto st = convert_on(target, deadline, t);
    if (!st && !refused_) close();
    return st;
  }

  Status convert_on(const std::string& target, Clock::time_point deadline, Transfer& t) {
    // Without an owner the server itself answers with a refusal.
    const Atom wanted = atom(target);
    XConvertSelection(display_, clipboard_, wanted, property_, window_, CurrentTime);
    XFlush(display_);
    XEvent event;
    if (!wait_for(SelectionNotify, deadline, event, [&](const XEvent& e) {
          return e.xselection.selection == clipboard_ && e.xselection.target == wanted;
        })) {
      return make_error(kNoAnswer);
    }
    if (event.xselection.property == None) {
      refused_ = true;  // a whole answer: nothing of it can come later
      return make_error("the clipboard owner refused the request");
    }
    if (auto st = take_property(t); !st) return st;
    if (t.type != incr_) return ok_status();

    // A large transfer: the owner puts one increment after another into the
    // property, each after we deleted the one before; an empty one ends it.
    t.bytes.clear();
    Transfer part;
    for (;;) {
      if (!wait_for(PropertyNotify, deadline, event, [&](const XEvent& e) {
            return e.xproperty.atom == property_ && e.xproperty.state == PropertyNewValue;
          })) {
        return make_error(kNoAnswer);
      }
      part.bytes.clear();
      if (auto st = take_property(part); !st) return st;
      if (part.bytes.empty()) break;
      if (t.bytes.size() + part.bytes.size() > kMaxTransferBytes) {
        return make_error("the clipboard owner offered too much data");
      }
      if (t.bytes.empty()) t.bytes.reserve(part.bytes.size() * 4);
      t.bytes.insert(t.bytes.end(), part.bytes.begin(), part.bytes.end());
      t.type = part.type;
      t.format = part.format;
    }
    return ok_status();
  }

  std::mutex mutex_;
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = None;
  Atom property_ = None;
  Atom incr_ = None;
  std::map<std::string, Atom> atoms_;
  bool refused_ = false;
};

}  // namespace

std::unique_ptr<ClipboardReader> make_selection_reader() {
  return std::make_unique<XSelectionReader>();
}

}  // namespace tandrell::platform::x11
