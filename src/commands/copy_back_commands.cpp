/*
 * Puts a stored history item back on the system clipboard in the form it was captured in, and
 * offers a command that sends the paste shortcut. copy_to_clipboard loads the item by id, raises
 * skip_next_change, and lets write_item choose the clipboard call by content type. Files, audio
 * and documents become a file list parsed from JSON; text and links become plain or rich text;
 * images are set from their stored path.
 */
#include "commands/copy_back_commands.h"

#include <nlohmann/json.hpp>

#include "clipboard/capture/clipboard_io.h"
#include "commands/clipboard_commands.h"
#include "common/base64.h"
#include "common/log.h"
#include "common/text.h"
#include "shell/process_flags.h"

namespace tandrell::commands {
namespace {

Status write_item(const ClipboardItem& item) {
  switch (item.content_type) {
    case ContentType::Files:
    case ContentType::Audio:
    case ContentType::Documents: {
      if (!item.content_text) return make_error("No file paths for item");
      std::vector<std::string> paths;
      try {
        // content_text must hold a JSON array of strings, such as ["/a.mp3", "/b.mp3"]. Any other
        // shape (an object, or a number among the elements) throws, and the copy fails with no
        // clipboard write at all.
        auto parsed = nlohmann::json::parse(*item.content_text);
        paths = parsed.get<std::vector<std::string>>();
      } catch (const nlohmann::json::exception& e) {
        return make_error(std::string("Failed to parse file paths: ") + e.what());
      }
      return set_clipboard_files(paths);
    }
    case ContentType::Text:
    case ContentType::Link: {
      if (!item.content_text) return make_error("No text content in item");
      const std::string& text = *item.content_text;
      // Without stored RTF, only plain text is set. Its size is logged in bytes, while the RTF
      // path below logs characters.
      if (!item.rtf_data) {
        log_outf("[copy_to_clipboard] Setting clipboard text (length: {})", text.size());
        if (auto st = set_clipboard_text(text); !st) {
          return make_error("Failed to set clipboard: " + st.error());
        }
        log_out("[copy_to_clipboard] Successfully set clipboard text");
        return {};
      }
      log_out("[copy_to_clipboard] Item has RTF data, restoring formatted text");
      // Strict decoding means malformed base64 fails the whole copy instead of writing damaged
      // formatting.
      auto rtf = base64_decode_strict(*item.rtf_data);
      if (!rtf) return make_error("Failed to decode RTF data: " + rtf.error());
      log_outf("[copy_to_clipboard] Setting clipboard with RTF ({} bytes) and plain text ({} chars)",
               rtf->size(), utf8_length(text));
      // The clipboard carries text: bytes that are not UTF-8 are replaced.
      std::string rtf_text = to_valid_utf8(std::string_view(
          reinterpret_cast<const char*>(rtf->data()), rtf->size()));
      // The error from set_clipboard_rich_text is returned as is; the plain-text path above
      // prefixes its error instead.
      if (auto st = set_clipboard_rich_text(text, rtf_text); !st) return st;
      log_out("[copy_to_clipboard] Successfully set rich text clipboard");
      return {};
    }
    case ContentType::Image:
      if (!item.image_path) return make_error("No image path for item");
      return set_clipboard_image(*item.image_path);
  }
  // This is reached only for a content_type value outside the enumerators handled above.
  return make_error("Unknown content type");
}

}  // namespace

Status copy_to_clipboard(Database& db, const std::string& id) {
  log_outf("[copy_to_clipboard] Called with id: {}", id);
  auto found = get_clipboard_item(db, id);
  if (!found) return found.take_error();
  // An unknown id is a successful lookup holding nullopt, so it is turned into an error here.
  if (!found->has_value()) return make_error("Item not found");
  const ClipboardItem& item = **found;
  log_outf("[copy_to_clipboard] Found item, type: {}", content_type_display_name(item.content_type));

  // The flag is raised before the write so it is already set when the resulting change reaches the
  // watcher. If it stayed raised after a failed write, the next genuine clipboard change would be
  // dropped instead.
  skip_next_change.store(true);
  Status st = write_item(item);
  if (!st) skip_next_change.store(false);
  return st;
}

void register_copy_back_commands(ipc::CommandTable& t) {
  using namespace ipc;
  t.add("copy_to_clipboard", params(S, text("id")),
        [](AppState& s, std::string id) { return copy_to_clipboard(*s.db, id); });
  t.add("simulate_paste", params(S), [](AppState& s) {
    // Without a key sender the command does nothing and still answers with success.
    if (s.keys) s.keys->send_paste();
  });
}

}  // namespace tandrell::commands
