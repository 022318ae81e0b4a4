// The X11 clipboard: writes through GTK on the main thread, which serves our
// own offers (large ones in increments); reads on a connection of their own
// (x11_selection_reader.cpp), so a capture never waits for the main loop.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/main_thread.h"
#include "platform/linux/x11_clipboard.h"

namespace tandrell::platform::x11 {
namespace {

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
  X11Clipboard() : reader_(make_selection_reader()), owner_(make_owner_lookup()) {}

  Result<std::vector<std::string>> targets(std::chrono::milliseconds timeout) override {
    if (auto st = off_main(); !st) return st.take_error();
    return reader_->targets(timeout);
  }

  Result<std::vector<std::uint8_t>> read(const std::string& target,
                                         std::chrono::milliseconds timeout) override {
    if (auto st = off_main(); !st) return st.take_error();
    return reader_->read(target, timeout);
  }

  Status write(ClipboardOffer offer) override {
    auto done = gtk::run_on_main<Status>(
        [offer = std::move(offer)]() mutable { return write_on_main(std::move(offer)); },
        std::chrono::seconds(5));
    if (!done) return make_error("the main loop did not answer");
    return *done;
  }

  std::optional<ClipboardOwnerProgram> owner_program(std::uint64_t owner = 0) override {
    return owner_->owner_program(owner);
  }

  std::unique_ptr<ClipboardListener> make_listener() override { return make_xfixes_listener(); }

 private:
  // While we own the clipboard, the main loop serves our offer: a read
  // waiting on the main thread would wait for itself.
  static Status off_main() {
    if (gtk::on_main_thread()) return make_error("clipboard reads cannot run on the main thread");
    return ok_status();
  }

  std::unique_ptr<ClipboardReader> reader_;
  std::unique_ptr<ClipboardOwnerLookup> owner_;
};

}  // namespace
}  // namespace tandrell::platform::x11

namespace tandrell::platform {

std::shared_ptr<Clipboard> make_x11_clipboard() {
  return std::make_shared<x11::X11Clipboard>();
}

}  // namespace tandrell::platform
