// Reads and writes of the CLIPBOARD selection through GTK on the main thread.
// Callers on other threads wait for the answer with a time limit, so an owner
// that never answers holds up only its caller; GTK handles large (INCR)
// transfers and serves our own offers.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstring>
#include <future>

#include "platform/linux/main_thread.h"
#include "platform/linux/x11_clipboard.h"

namespace tandrell::platform::x11 {
namespace {

constexpr const char* kNoAnswer = "the clipboard owner did not answer in time";

template <class T>
Result<T> wait_for(std::future<Result<T>>& future, std::chrono::milliseconds timeout) {
  if (future.wait_for(timeout) != std::future_status::ready) return make_error(kNoAnswer);
  return future.get();
}

GtkClipboard* clipboard() {
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// What our offer holds while we own the clipboard; GTK frees it with
// clear_offer when another owner takes over.
struct Offer {
  ClipboardOffer offer;
};
constexpr guint kTextInfo = 1;
constexpr guint kFirstFormatInfo = 2;

void serve_offer(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto& offer = static_cast<Offer*>(data)->offer;
  if (info == kTextInfo && offer.text) {
    gtk_selection_data_set_text(selection, offer.text->data(), gint(offer.text->size()));
    return;
  }
  const size_t index = info - kFirstFormatInfo;
  if (info < kFirstFormatInfo || index >= offer.formats.size()) return;
  const auto& bytes = offer.formats[index].bytes;
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, bytes.data(),
                         gint(bytes.size()));
}

void clear_offer(GtkClipboard*, gpointer data) {
  delete static_cast<Offer*>(data);
}

Status write_on_main(ClipboardOffer offer) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  if (offer.text) gtk_target_list_add_text_targets(list, kTextInfo);
  for (size_t i = 0; i < offer.formats.size(); ++i) {
    gtk_target_list_add(list, gdk_atom_intern(offer.formats[i].target.c_str(), FALSE), 0,
                        guint(kFirstFormatInfo + i));
  }
  gint count = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* held = new Offer{std::move(offer)};
  const gboolean taken =
      gtk_clipboard_set_with_data(clipboard(), table, guint(count), serve_offer, clear_offer, held);
  gtk_target_table_free(table, count);
  if (!taken) {
    delete held;
    return make_error("could not take over the clipboard");
  }
  // The listener knows our writes by this window.
  GdkDisplay* display = gdk_display_get_default();
  if (GDK_IS_X11_DISPLAY(display)) {
    Display* xd = GDK_DISPLAY_XDISPLAY(display);
    own_owner_window.store(XGetSelectionOwner(xd, XInternAtom(xd, "CLIPBOARD", False)));
  }
  return ok_status();
}

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard() : owner_(make_owner_lookup()) {}

  Result<std::vector<std::string>> targets(std::chrono::milliseconds timeout) override {
    // Asked for as data: GTK's own target cache may still describe the
    // previous owner when the watcher asks right after a change.
    auto bytes = request("TARGETS", timeout, true);
    if (!bytes) return make_error(bytes.error());
    std::vector<std::string> names;
    const size_t count = bytes->size() / sizeof(GdkAtom);
    for (size_t i = 0; i < count; ++i) {
      GdkAtom atom;
      std::memcpy(&atom, bytes->data() + i * sizeof(GdkAtom), sizeof atom);
      gchar* name = gdk_atom_name(atom);
      if (name != nullptr) names.emplace_back(name);
      g_free(name);
    }
    return names;
  }

  Result<std::vector<std::uint8_t>> read(const std::string& target,
                                         std::chrono::milliseconds timeout) override {
    return request(target, timeout, false);
  }

  Status write(ClipboardOffer offer) override {
    auto done = gtk::run_on_main<Status>(
        [offer = std::move(offer)]() mutable { return write_on_main(std::move(offer)); },
        std::chrono::seconds(5));
    if (!done) return make_error("the main loop did not answer");
    return *done;
  }

  std::optional<ClipboardOwnerProgram> owner_program() override { return owner_->owner_program(); }

  std::unique_ptr<ClipboardListener> make_listener() override { return make_xfixes_listener(); }

 private:
  using Bytes = std::vector<std::uint8_t>;
  struct Request {
    std::promise<Result<Bytes>> promise;
    bool atoms = false;
  };

  static void received(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
    std::unique_ptr<std::shared_ptr<Request>> holder(static_cast<std::shared_ptr<Request>*>(data));
    Request& req = **holder;
    const gint length = selection != nullptr ? gtk_selection_data_get_length(selection) : -1;
    if (length < 0) {
      req.promise.set_value(make_error("the clipboard owner refused the request"));
      return;
    }
    if (req.atoms) {
      GdkAtom* atoms = nullptr;
      gint n = 0;
      if (!gtk_selection_data_get_targets(selection, &atoms, &n)) {
        req.promise.set_value(make_error("the clipboard owner sent no target list"));
        return;
      }
      Bytes out(sizeof(GdkAtom) * size_t(n));
      std::memcpy(out.data(), atoms, out.size());
      g_free(atoms);
      req.promise.set_value(std::move(out));
      return;
    }
    const guchar* bytes = gtk_selection_data_get_data(selection);
    req.promise.set_value(Bytes(bytes, bytes + length));
  }

  static Result<Bytes> request(const std::string& target, std::chrono::milliseconds timeout,
                               bool atoms) {
    // The answer arrives through the main loop, which must not be the one waiting.
    if (gtk::on_main_thread()) return make_error("clipboard reads cannot run on the main thread");
    auto req = std::make_shared<Request>();
    req->atoms = atoms;
    auto future = req->promise.get_future();
    gtk::post_to_main([req, target] {
      gtk_clipboard_request_contents(clipboard(), gdk_atom_intern(target.c_str(), FALSE), received,
                                     new std::shared_ptr<Request>(req));
    });
    // The request stays alive until GTK answers, even after we gave up.
    return wait_for(future, timeout);
  }

  std::unique_ptr<ClipboardOwnerLookup> owner_;
};

}  // namespace
}  // namespace tandrell::platform::x11

namespace tandrell::platform {

std::shared_ptr<Clipboard> make_x11_clipboard() {
  return std::make_shared<x11::X11Clipboard>();
}

}  // namespace tandrell::platform
