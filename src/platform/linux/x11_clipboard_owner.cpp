// Who owns the clipboard: the owner window's client process (X-Resource,
// else _NET_WM_PID), its program file (/proc/PID/exe), the name of its desktop
// entry and an icon (_NET_WM_ICON, else the icon theme).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <set>
#include <string>
#include <utility>

#include "platform/linux/pixbuf_pixels.h"
#include "platform/linux/x11_clipboard.h"

namespace tandrell::platform::x11 {
namespace {

// --- protocol errors of our own connections ----------------------------------

std::mutex g_errors_mutex;
std::map<Display*, bool> g_errors;  // our connections and whether one failed
XErrorHandler g_previous_handler = nullptr;

int record_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_errors_mutex);
    auto it = g_errors.find(display);
    if (it != g_errors.end()) {
      it->second = true;
      return 0;
    }
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous_handler = XSetErrorHandler(record_error); });
}

// --- owner program ---------------------------------------------------------------

constexpr int kIconSize = 32;

template <class T>
struct GRef {
  T* p = nullptr;
  explicit GRef(T* v = nullptr) : p(v) {}
  ~GRef() {
    if (p != nullptr) g_object_unref(p);
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
};

std::optional<std::filesystem::path> program_of(pid_t pid) {
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string path(buf, size_t(n));
  // A program file replaced since the process started.
  if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
  return std::filesystem::path(path);
}


// The _NET_WM_ICON entry closest to 32 pixels (larger ones preferred).
std::optional<IconPixels> net_wm_icon(Display* d, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom atom = XInternAtom(d, "_NET_WM_ICON", False);
  const bool ok = without_errors(d, [&] {
    XGetWindowProperty(d, w, atom, 0, 4 * 1024 * 1024, False, XA_CARDINAL, &type, &format, &count,
                       &after, &data);
  });
  if (!ok || data == nullptr || format != 32) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  // Format-32 properties come as longs.
  const auto* v = reinterpret_cast<const unsigned long*>(data);
  size_t best = SIZE_MAX;
  unsigned long best_w = 0, best_h = 0;
  for (size_t i = 0; i + 2 <= count;) {
    const unsigned long iw = v[i], ih = v[i + 1];
    if (iw == 0 || ih == 0 || iw > 1024 || ih > 1024 || i + 2 + iw * ih > count) break;
    const bool better = best == SIZE_MAX ||
                        (iw >= kIconSize && (best_w < kIconSize || iw < best_w)) ||
                        (best_w < kIconSize && iw > best_w);
    if (better) best = i, best_w = iw, best_h = ih;
    i += 2 + iw * ih;
  }
  std::optional<IconPixels> icon;
  if (best != SIZE_MAX) {
    icon = IconPixels{uint32_t(best_w), uint32_t(best_h), {}};
    icon->rgba.resize(best_w * best_h * 4);
    for (size_t p = 0; p < best_w * best_h; ++p) {
      const unsigned long argb = v[best + 2 + p];
      icon->rgba[p * 4 + 0] = uint8_t(argb >> 16);
      icon->rgba[p * 4 + 1] = uint8_t(argb >> 8);
      icon->rgba[p * 4 + 2] = uint8_t(argb);
      icon->rgba[p * 4 + 3] = uint8_t(argb >> 24);
    }
  }
  XFree(data);
  return icon;
}

// Installed programs by their resolved program file, with the id of the
// first desktop entry whose command runs it, and the icon theme with its
// index read. Reading every desktop entry and the theme takes tens of
// milliseconds, which the first copy from each program not seen before used
// to pay; both are made once, on a thread of their own, when the clipboard
// is set up.
class DesktopIndex {
 public:
  DesktopIndex() : thread_([this] { build(); }) {}
  ~DesktopIndex() {
    thread_.join();
    if (theme_ != nullptr) g_object_unref(theme_);
  }
  DesktopIndex(const DesktopIndex&) = delete;
  DesktopIndex& operator=(const DesktopIndex&) = delete;

  std::optional<std::string> entry_for(const std::filesystem::path& program) {
    std::error_code ec;
    const auto target = std::filesystem::weakly_canonical(program, ec);
    std::unique_lock lock(mutex_);
    built_.wait(lock, [&] { return ready_; });
    auto it = by_program_.find(target);
    if (it == by_program_.end()) return std::nullopt;
    return it->second;
  }

  // The theme; used under the owner lookup's lock only.
  GtkIconTheme* theme() {
    std::unique_lock lock(mutex_);
    built_.wait(lock, [&] { return ready_; });
    return theme_;
  }

 private:
  void build() {
    GtkIconTheme* theme = gtk_icon_theme_new();
    (void)gtk_icon_theme_has_icon(theme, "application-x-executable");
    std::map<std::filesystem::path, std::string> index;
    GList* all = g_app_info_get_all();
    for (GList* l = all; l != nullptr; l = l->next) {
      auto* info = G_APP_INFO(l->data);
      const char* id = g_app_info_get_id(info);
      const char* exec = g_app_info_get_executable(info);
      if (id == nullptr || exec == nullptr || *exec == '\0' || !G_IS_DESKTOP_APP_INFO(info)) {
        continue;
      }
      char* resolved = g_find_program_in_path(exec);
      if (resolved == nullptr) continue;
      std::error_code ec;
      const auto candidate = std::filesystem::weakly_canonical(resolved, ec);
      g_free(resolved);
      // The first entry for a program wins, as the scan in entry order found it.
      if (!ec) index.emplace(candidate, id);
    }
    g_list_free_full(all, g_object_unref);
    std::lock_guard lock(mutex_);
    by_program_ = std::move(index);
    theme_ = theme;
    ready_ = true;
    built_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable built_;
  bool ready_ = false;
  std::map<std::filesystem::path, std::string> by_program_;
  GtkIconTheme* theme_ = nullptr;
  std::thread thread_;  // last: starts once everything above exists
};

// The desktop entry of a program: the one named after it, else one whose
// command runs that very file.
GDesktopAppInfo* desktop_entry_of(const std::filesystem::path& program, DesktopIndex& index) {
  const std::string stem = program.filename().string();
  if (auto* info = g_desktop_app_info_new((stem + ".desktop").c_str())) return info;
  if (auto id = index.entry_for(program)) return g_desktop_app_info_new(id->c_str());
  return nullptr;
}

struct DesktopFacts {
  std::optional<std::string> name;
  std::optional<IconPixels> icon;
};

class X11OwnerLookup final : public ClipboardOwnerLookup {
 public:
  ~X11OwnerLookup() override {
    if (display_ != nullptr) close_private_display(display_);
  }

  std::optional<ClipboardOwnerProgram> owner_program(std::uint64_t named) override {
    std::lock_guard lock(mutex_);
    if (display_ == nullptr) display_ = open_private_display();
    if (display_ == nullptr) return std::nullopt;
    const Window owner =
        named != 0 ? Window(named)
                   : XGetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False));
    if (owner == None) return std::nullopt;

    // Programs that fork after connecting leave a dead PID with X-Resource;
    // their window may still name the live one.
    std::optional<std::filesystem::path> program;
    for (auto pid : {client_pid(display_, owner), net_wm_pid(display_, owner)}) {
      if (pid && *pid > 0 && (program = program_of(*pid))) break;
    }
    if (!program) return std::nullopt;

    ClipboardOwnerProgram result{*program, std::nullopt, net_wm_icon(display_, owner)};
    const DesktopFacts& facts = desktop_facts(*program);
    result.desktop_name = facts.name;
    if (!result.icon) result.icon = facts.icon;
    return result;
  }

 private:
  // Desktop entries and themes change rarely; each program is looked up once.
  const DesktopFacts& desktop_facts(const std::filesystem::path& program) {
    auto it = facts_.find(program);
    if (it != facts_.end()) return it->second;
    DesktopFacts facts;
    GRef<GDesktopAppInfo> entry(desktop_entry_of(program, index_));
    GIcon* gicon = nullptr;
    if (entry.p != nullptr) {
      if (const char* name = g_app_info_get_name(G_APP_INFO(entry.p))) facts.name = name;
      gicon = g_app_info_get_icon(G_APP_INFO(entry.p));  // owned by the entry
    }
    GtkIconTheme* theme = index_.theme();
    GtkIconInfo* found =
        gicon != nullptr
            ? gtk_icon_theme_lookup_by_gicon(theme, gicon, kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE)
            : gtk_icon_theme_lookup_icon(theme, program.filename().c_str(), kIconSize,
                                         GTK_ICON_LOOKUP_FORCE_SIZE);
    if (found != nullptr) {
      GRef<GtkIconInfo> found_ref(found);
      GRef<GdkPixbuf> pixbuf(gtk_icon_info_load_icon(found, nullptr));
      if (pixbuf.p != nullptr) facts.icon = gtk::pixbuf_pixels(pixbuf.p);
    }
    return facts_.emplace(program, std::move(facts)).first->second;
  }

  DesktopIndex index_;
  std::mutex mutex_;
  Display* display_ = nullptr;
  std::map<std::filesystem::path, DesktopFacts> facts_;
};

}  // namespace

Display* open_private_display() {
  install_error_handler();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  std::lock_guard lock(g_errors_mutex);
  g_errors[display] = false;
  return display;
}

void close_private_display(Display* display) {
  {
    std::lock_guard lock(g_errors_mutex);
    g_errors.erase(display);
  }
  XCloseDisplay(display);
}

bool consume_error(Display* display) {
  std::lock_guard lock(g_errors_mutex);
  auto it = g_errors.find(display);
  if (it == g_errors.end()) return false;
  return std::exchange(it->second, false);
}

std::optional<pid_t> client_pid(Display* display, Window window) {
  int event_base = 0, error_base = 0;
  if (!XResQueryExtension(display, &event_base, &error_base)) return std::nullopt;
  XResClientIdSpec client_id{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  std::optional<pid_t> pid;
  const bool ok = without_errors(display, [&] {
    if (XResQueryClientIds(display, 1, &client_id, &count, &ids) != Success) count = 0;
  });
  for (long i = 0; ok && i < count && !pid; ++i) {
    const pid_t p = XResGetClientPid(&ids[i]);
    if (p > 0) pid = p;
  }
  if (ids != nullptr) XResClientIdsDestroy(count, ids);
  return pid;
}

std::optional<pid_t> net_wm_pid(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom atom = XInternAtom(display, "_NET_WM_PID", False);
  const bool ok = without_errors(display, [&] {
    XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                       &after, &data);
  });
  std::optional<pid_t> pid;
  if (ok && data != nullptr && format == 32 && count == 1) {
    pid = pid_t(*reinterpret_cast<const unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return pid;
}

std::unique_ptr<ClipboardOwnerLookup> make_owner_lookup() {
  install_error_handler();
  return std::make_unique<X11OwnerLookup>();
}

}  // namespace tandrell::platform::x11
