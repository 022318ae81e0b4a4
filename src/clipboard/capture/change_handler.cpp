/*
 * Turns one clipboard change into a stored history item. handle_clipboard_change reads the change
 * with read_clipboard_change, which drops our own writes, a flagged unknown change and empty
 * content, counts the bytes and arranges the owner lookup. store_clipboard_change then resolves
 * the owner and sends the content to process_text, process_rich_text, process_image or
 * process_files by kind. Each of these builds a ClipboardItem and hands it to save_and_emit, which
 * replaces an unpinned item with the same content, inserts the new row and emits a change event
 * when there is an app handle. Image paths write a file before the row and remove it when the row
 * fails; last_image_hash skips a repeat of the last stored picture.
 */
#include "clipboard/capture/change_handler.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "clipboard/capture/clipboard_io.h"
#include "clipboard/detect/content_detector.h"
#include "clipboard/images/image_codec.h"
#include "clipboard/capture/image_hash.h"
#include "clipboard/rtf/rtf_markdown.h"
#include "clipboard/capture/source_app.h"
#include "clipboard/og/link_preview_pool.h"
#include "clipboard/images/thumbnails.h"
#include "common/log.h"
#include "common/text.h"
#include "common/uuid.h"
#include "database/json_forms.h"

namespace tandrell {
namespace {

namespace fs = std::filesystem;

// Longest sides, in pixels, for picture thumbnails, file thumbnails and file icons.
constexpr std::uint32_t kImageThumbnailSize = 600;
constexpr std::uint32_t kFileThumbnailSize = 400;
constexpr std::uint32_t kFileIconSize = 32;

// Extensions are lower case and have no dot; matches_all compares them with lower-cased path
// texts.
constexpr const char* kAudioExtensions[] = {"mp3", "wav", "flac", "aac",  "ogg",
                                            "wma", "m4a", "aiff", "alac", "opus"};
constexpr const char* kDocumentExtensions[] = {"pdf",     "doc", "docx", "xls", "xlsx",  "ppt",
                                               "pptx",    "odt", "ods",  "odp", "pages", "numbers",
                                               "keynote", "rtf", "txt",  "csv"};

// The owner read with the change, or the clipboard's present owner.
SourceApp owner_source(const std::optional<SourceApp>& owner) {
  // A owner read along with the change wins; the present owner is detected only when there is
  // none.
  return owner ? *owner : detect_source_app();
}

// The older copy's source application when it had one, else the owner's.
SourceApp source_for(const Result<std::optional<ReplacedItem>>& prior,
                     const std::optional<SourceApp>& owner) {
  // The lookup must have succeeded, found an item, and that item must have a source_app. Its icon
  // is taken along even when it is empty.
  if (prior && *prior && (*prior)->source_app) {
    return {(*prior)->source_app, (*prior)->source_app_icon};
  }
  return owner_source(owner);
}

// Looks for an existing unpinned item with the same content before the new one is saved, so that a
// repeated copy keeps its first source application. A failure is logged and returned unchanged,
// and source_for then falls back to the owner.
Result<std::optional<ReplacedItem>> find_prior(Database& db, const std::string& content_text,
                                               const char* tag) {
  auto prior = db.find_unpinned_by_content(content_text);
  if (!prior) log_errf("[{}] delete_unpinned_by_content failed: {}", tag, prior.error());
  return prior;
}

// Native path bytes that are not UTF-8 are turned into valid UTF-8 text.
std::string path_text(const fs::path& path) {
  return to_valid_utf8(path.native());
}

// Errors are swallowed through the error_code overload, so a missing file neither throws nor gets
// logged.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Gives nullopt when no PNG thumbnail could be made, so the item is stored without one.
std::optional<std::string> picture_thumbnail(const images::Picture& picture) {
  auto png = make_png_thumbnail(picture, kImageThumbnailSize);
  if (!png) return std::nullopt;
  return images::base64_encode(*png);
}

void process_text(ClipboardMonitor& monitor, std::string text,
                  const std::optional<SourceApp>& owner) {
  // Text that is only whitespace is dropped before any database access.
  if (trim_unicode(text).empty()) return;
  auto prior = find_prior(*monitor.db, text, "process_text");
  SourceApp source = source_for(prior, owner);
  ClipboardItem item =
      new_text_item(std::move(text), std::move(source.name), std::move(source.icon));
  // Detection may change the content type, e.g. to Link, which decides whether a preview starts
  // below.
  detect_and_highlight(item);
  const bool stored = save_and_emit(monitor.app.get(), *monitor.db, item, "process_text");
  // Only a stored link has an item for its preview to land on.
  if (stored && item.content_type == ContentType::Link && monitor.start_link_preview) {
    monitor.start_link_preview(item.id, *item.content_text);
  }
}

void process_rich_text(ClipboardMonitor& monitor, std::string text, const std::string& rtf,
                       const std::optional<SourceApp>& owner) {
  // The same whitespace rule as for plain text applies here, judged on the plain text and not on
  // the RTF.
  if (trim_unicode(text).empty()) return;
  const std::span<const std::uint8_t> rtf_bytes(reinterpret_cast<const std::uint8_t*>(rtf.data()),
                                                rtf.size());
  std::optional<std::string> markdown;
  // A failed conversion only leaves the markdown cache empty; the item is still stored with its
  // RTF.
  if (auto md = rtf_to_markdown(rtf_bytes)) markdown = std::move(*md);
  std::string rtf_data = images::base64_encode(rtf_bytes);
  auto prior = find_prior(*monitor.db, text, "process_rich_text");
  SourceApp source = source_for(prior, owner);
  ClipboardItem item =
      new_text_item(std::move(text), std::move(source.name), std::move(source.icon));
  item.rtf_data = std::move(rtf_data);
  item.markdown_cache = std::move(markdown);
  detect_and_highlight(item);
  // A text detected with a "color:" subtype drops its RTF and markdown, so it is stored like plain
  // text.
  if (item.content_subtype && item.content_subtype->starts_with("color:")) {
    item.rtf_data.reset();
    item.markdown_cache.reset();
  }
  // Rich text starts no link preview, even for a link.
  (void)save_and_emit(monitor.app.get(), *monitor.db, item, "process_rich_text");
}

// What the header of a PNG that is stored as copied tells: the size and the
// layout its decoding gives (palette and transparency chunks expand, low bit
// depths widen to 8).
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  images::PixelLayout layout = images::PixelLayout::Rgba8;
};

// Reads a big-endian 32-bit value; the caller makes sure four bytes exist at the offset. For
// example, 00 00 00 0D gives 13.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
         std::uint32_t(b[at + 2]) << 8 | std::uint32_t(b[at + 3]);
}

// Maps a PNG colour type to its decoded layout: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6
// RGBA. A tRNS chunk adds alpha; depth 16 picks 16-bit layouts, and any lower depth widens to 8. A
// palette always decodes to 8 bits. Any other colour type gives nullopt.
std::optional<images::PixelLayout> png_layout(std::uint8_t colour_type, std::uint8_t depth,
                                              bool transparency) {
  using L = images::PixelLayout;
  const bool wide = depth == 16;
  switch (colour_type) {
    case 0:
      return transparency ? (wide ? L::La16 : L::La8) : (wide ? L::L16 : L::L8);
    case 2:
      return transparency ? (wide ? L::Rgba16 : L::Rgba8) : (wide ? L::Rgb16 : L::Rgb8);
    case 3:
      return transparency ? L::Rgba8 : L::Rgb8;
    case 4:
      return wide ? L::La16 : L::La8;
    case 6:
      return wide ? L::Rgba16 : L::Rgba8;
    default:
      return std::nullopt;
  }
}

// The header of a PNG whose chunks run whole from its header to its end,
// with image data and without an animation (whose later frames a stored
// copy would keep although the stored picture shows only the first). Such a
// PNG is stored as the owner copied it; anything else is decoded first.
std::optional<PngHeader> single_frame_png(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Anything shorter than the 8-byte signature, or without it, is not a PNG here.
  if (png.size() < 8 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) {
    return std::nullopt;
  }
  std::optional<PngHeader> header;
  bool transparency = false;
  bool data = false;
  std::uint8_t colour_type = 0;
  std::uint8_t depth = 0;
  std::size_t at = 8;
  // Each chunk has 12 bytes around its data: length, type and CRC. The loop ends once fewer than
  // 12 bytes remain.
  while (png.size() - at >= 12) {
    const std::uint32_t length = be32(png, at);
    // A length that runs past the end means the file is truncated. The subtraction cannot wrap,
    // because the loop guarantees at least 12 bytes remain.
    if (length > png.size() - at - 12) return std::nullopt;
    const std::string_view type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    if (!header) {
      // The first chunk must be a 13-byte IHDR; width, height, depth and colour type are read at
      // fixed offsets in its data.
      if (type != "IHDR" || length != 13) return std::nullopt;
      header = PngHeader{be32(png, at + 8), be32(png, at + 12)};
      depth = png[at + 16];
      colour_type = png[at + 17];
      if (header->width == 0 || header->height == 0) return std::nullopt;
    } else if (type == "acTL") {
      return std::nullopt;
    } else if (type == "tRNS") {
      transparency = true;
    } else if (type == "IDAT") {
      data = true;
    } else if (type == "IEND") {
      auto layout = png_layout(colour_type, depth, transparency);
      if (!data || !layout) return std::nullopt;
      header->layout = *layout;
      return header;
    }
    at += 12 + std::size_t(length);
  }
  return std::nullopt;  // cut short before its end
}

// The thumbnail of a picture whose row is already stored, decoded straight to
// its size, set on the row and announced to the page, which then shows the
// picture on the card. Decoding takes longer than storing the picture, so the
// row does not wait for it.
void add_stored_picture_thumbnail(ClipboardMonitor& monitor, const std::string& item_id,
                                  std::span<const std::uint8_t> png) {
  // The callback turns the full size into the thumbnail size, so decoding produces the small
  // picture directly, bounded by kMaxDecodedBytes.
  auto scaled = images::decode_image_scaled(
      png,
      [](std::uint32_t w, std::uint32_t h) { return thumbnail_size(w, h, kImageThumbnailSize); },
      images::kMaxDecodedBytes);
  if (!scaled) {
    log_err("[process_image] decode failed: " + scaled.error());
    return;
  }
  auto encoded = images::encode_png(scaled->picture);
  if (!encoded) return;  // a side of 0: no thumbnail, as for any picture
  const std::string thumbnail = images::base64_encode(*encoded);
  // Only the thumbnail column of the existing row changes; nullopt is passed for the second value.
  if (auto st = monitor.db->update_item_thumbnail(item_id, thumbnail, std::nullopt); !st) {
    log_errf("[process_image] thumbnail update failed for {}: {}", item_id, st.error());
    return;
  }
  // Without an app handle the thumbnail is stored but no event is sent.
  if (monitor.app == nullptr) return;
  try {
    monitor.app->events().emit(og::kThumbnailUpdatedEvent,
                               thumbnail_updated_payload(item_id, thumbnail, std::nullopt));
  } catch (const std::exception& e) {
    log_errf("[process_image] event emit failed for {}: {}", item_id, e.what());
  }
}

// A PNG stored as the owner copied it: the row is committed as soon as the
// file is durable, and the thumbnail follows.
void store_copied_png(ClipboardMonitor& monitor, const std::string& file_id,
                      const ClipboardImage& image, const PngHeader& header, std::uint64_t hash,
                      const std::optional<SourceApp>& owner) {
  // Saves the copied bytes with the size and layout read from the header. On failure it falls back
  // to a raw save, with no decode error to report.
  auto saved = save_png_bytes(monitor.storage, file_id, image.png_data, header.width, header.height,
                              header.layout);
  if (!saved) {
    log_err("[process_image] save_image failed: " + saved.error());
    save_raw_png_and_emit(monitor, file_id, image.png_data, std::nullopt, owner);
    return;
  }
  SourceApp source = owner_source(owner);
  ClipboardItem item = new_image_item(std::nullopt, path_text(*saved), std::move(source.name),
                                      std::move(source.icon), file_size_of(*saved));
  // A row that fails to store takes its file with it, and the hash is not recorded, so the same
  // picture can be captured again.
  if (!save_and_emit(monitor.app.get(), *monitor.db, item)) {
    remove_quietly(*saved);
    return;
  }
  // The row is stored and announced before its thumbnail exists; the thumbnail follows through its
  // own update and event.
  last_image_hash.store(hash);
  add_stored_picture_thumbnail(monitor, item.id, image.png_data);
}

void process_image(ClipboardMonitor& monitor, const ClipboardImage& image,
                   const std::optional<SourceApp>& owner) {
  const std::uint64_t hash = image_hash(image.png_data);
  // The same bytes as the last stored picture are skipped entirely, with nothing written.
  if (hash == last_image_hash.load()) return;
  const std::string file_id = new_uuid_v4();
  // A whole single-frame PNG holds exactly the pixels a re-encoding would
  // store, and re-encoding cost several times the decode: its own bytes are
  // stored.
  if (auto header = single_frame_png(image.png_data)) {
    store_copied_png(monitor, file_id, image, *header, hash, owner);
    return;
  }
  // Pictures that fail the single-frame check are decoded, given a thumbnail and re-encoded by
  // save_image.
  auto decoded = images::decode_image(image.png_data);
  if (!decoded) {
    log_err("[process_image] decode failed: " + decoded.error());
    // Even when decoding fails, the raw bytes are still stored, with the error logged.
    save_raw_png_and_emit(monitor, file_id, image.png_data, decoded.error(), owner);
    return;
  }
  std::optional<std::string> thumbnail = picture_thumbnail(*decoded);
  auto saved = save_image(monitor.storage, file_id, *decoded);
  if (!saved) {
    log_err("[process_image] save_image failed: " + saved.error());
    save_raw_png_and_emit(monitor, file_id, image.png_data, std::nullopt, owner);
    return;
  }
  SourceApp source = owner_source(owner);
  ClipboardItem item =
      new_image_item(std::move(thumbnail), path_text(*saved), std::move(source.name),
                     std::move(source.icon), file_size_of(*saved));
  if (save_and_emit(monitor.app.get(), *monitor.db, item)) {
    // Remembered only once stored, so a failed capture does not block the
    // same picture later.
    last_image_hash.store(hash);
  } else {
    remove_quietly(*saved);
  }
}

// True only if every path ends with "." plus one of the extensions; for example, "song.MP3" lowers
// to "song.mp3" and matches. An empty list gives true, but process_files returns before it could
// pass one.
bool matches_all(const std::vector<std::string>& lower_paths, std::span<const char* const> exts) {
  for (const auto& path : lower_paths) {
    bool hit = false;
    for (const char* ext : exts) {
      if (path.ends_with(std::string(".") + ext)) {
        hit = true;
        break;
      }
    }
    if (!hit) return false;
  }
  return true;
}

// The copy of the first file in the images folder, as the item's image_path.
std::optional<std::string> store_file_copy(const FileStorage& storage, const fs::path& first) {
  std::error_code ec;
  // Only a regular file is copied; a folder or a missing path leaves image_path unset.
  if (!fs::is_regular_file(first, ec)) return std::nullopt;
  // An extension that is not valid Unicode gives way to "bin".
  auto ext = path_extension(first);
  if (!ext || !is_valid_utf8(*ext)) ext = "bin";
  auto copy = copy_into_storage(storage, first, *ext);
  if (!copy) {
    log_err("[process_files] copy to storage failed: " + copy.error());
    return std::nullopt;
  }
  // A copy whose own path is not valid UTF-8 is deleted and not referenced.
  if (!is_valid_utf8(copy->native())) {
    remove_quietly(*copy);
    return std::nullopt;
  }
  return copy->native();
}

void process_files(ClipboardMonitor& monitor, const std::vector<fs::path>& paths) {
  if (paths.empty()) return;
  // Paths that are not UTF-8 are kept with replacement characters.
  std::vector<std::string> texts;
  for (const auto& path : paths) texts.push_back(path_text(path));
  // The content text is a JSON array of the path texts, e.g. ["/a/b.txt","/c"]. It is also the key
  // for finding an earlier identical copy.
  const std::string content_text = nlohmann::json(texts).dump();
  auto prior = find_prior(*monitor.db, content_text, "process_files");
  const fs::path& first = paths.front();

  std::optional<std::string> thumbnail;
  // A thumbnail larger than kMaxFileThumbnailBytes is dropped.
  if (auto bytes = file_thumbnail(first, kFileThumbnailSize);
      bytes && bytes->size() <= kMaxFileThumbnailBytes) {
    thumbnail = images::base64_encode(*bytes);
  }
  std::optional<std::string> image_path = store_file_copy(monitor.storage, first);

  SourceApp source;
  // With no earlier source, the name is the first file's extension in upper case ("pdf" becomes
  // "PDF"), or "File", and the icon is a 32-pixel thumbnail of that file.
  if (prior && *prior && (*prior)->source_app) {
    source = {(*prior)->source_app, (*prior)->source_app_icon};
  } else {
    auto ext = path_extension(first);
    source.name = ext && is_valid_utf8(*ext) ? upper_case(*ext) : "File";
    if (auto icon = file_thumbnail(first, kFileIconSize))
      source.icon = images::base64_encode(*icon);
  }

  // Folders count 0, as do paths whose size cannot be read.
  std::uint64_t total = 0;
  // File sizes are added up; only folders are skipped, not their contents.
  for (const auto& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) continue;
    total += file_size_of(path).value_or(0);
  }

  std::vector<std::string> lower;
  for (const auto& text : texts) lower.push_back(ascii_lower(text));
  ContentType kind = ContentType::Files;
  // Audio is tested before Documents, so a list matching both becomes Audio; anything else stays
  // Files.
  if (matches_all(lower, kAudioExtensions)) {
    kind = ContentType::Audio;
  } else if (matches_all(lower, kDocumentExtensions)) {
    kind = ContentType::Documents;
  }

  const std::string& first_text = texts.front();
  // The title is the first path's last component after '/' or '\', plus " +N" for the rest. For
  // example, "/h/x.pdf" and "/h/y.pdf" give "x.pdf +1".
  const size_t cut = first_text.find_last_of("/\\");
  std::string title = cut == std::string::npos ? first_text : first_text.substr(cut + 1);
  if (paths.size() > 1) title += " +" + std::to_string(paths.size() - 1);

  ClipboardItem item;
  item.id = new_uuid_v4();
  item.content_type = kind;
  item.content_text = content_text;
  item.thumbnail_base64 = std::move(thumbnail);
  item.image_path = image_path;
  item.source_app = std::move(source.name);
  item.source_app_icon = std::move(source.icon);
  item.created_at = now_utc();
  item.title = std::move(title);
  // file_size stays unset when the total is 0.
  if (total > 0) item.file_size = total;
  // If the row is not stored, the storage copy is removed.
  if (!save_and_emit(monitor.app.get(), *monitor.db, item, "process_files") && image_path) {
    remove_quietly(fs::path(*image_path));
  }
}

}  // namespace

// Replaces any unpinned item with the same content and inserts this one in a single database call.
// A removal error is only logged and does not stop the insert. Returns true exactly when the row
// was stored; a failed event emit does not change that.
bool save_and_emit(platform::AppHandle* app, Database& db, const ClipboardItem& item,
                   const char* branch) {
  std::string removal_error;
  auto replaced = db.replace_unpinned_and_insert(item, &removal_error);
  if (!removal_error.empty()) {
    log_errf("[{}] delete_unpinned_by_content failed: {}", branch, removal_error);
  }
  if (!replaced) {
    log_errf("[save_and_emit] DB insert failed for {}: {}", item.id, replaced.error());
    return false;
  }
  std::optional<std::string> replaced_id;
  // The id of the replaced item goes into the change payload alongside the new item.
  if (*replaced) replaced_id = (*replaced)->id;
  if (app == nullptr) return true;
  try {
    app->events().emit(kClipboardChangedEvent, clipboard_changed_payload(item, replaced_id));
  } catch (const std::exception& e) {
    log_errf("[save_and_emit] event emit failed for {}: {}", item.id, e.what());
  }
  return true;
}

// The fallback when a picture cannot be stored as decoded: writes the bytes unchanged and tries a
// second decode only to make a thumbnail. The file size is the byte count of the PNG. If the write
// fails, nothing is stored and the hash is left as it was.
void save_raw_png_and_emit(ClipboardMonitor& monitor, const std::string& file_id,
                           std::span<const std::uint8_t> png,
                           const std::optional<std::string>& decode_error,
                           const std::optional<SourceApp>& owner) {
  auto written = write_image_bytes(monitor.storage, file_id, png);
  if (!written) {
    log_errf("[save_raw_png_and_emit] CRITICAL: raw save failed for {}: {}", file_id,
             written.error());
    return;
  }
  if (decode_error) {
    log_errf("[save_raw_png_and_emit] decode error for {}: {}", file_id, *decode_error);
  }
  std::optional<std::string> thumbnail;
  if (auto picture = images::decode_image(png)) thumbnail = picture_thumbnail(*picture);
  SourceApp source = owner_source(owner);
  ClipboardItem item =
      new_image_item(std::move(thumbnail), path_text(*written), std::move(source.name),
                     std::move(source.icon), std::uint64_t(png.size()));
  if (save_and_emit(monitor.app.get(), *monitor.db, item)) {
    last_image_hash.store(image_hash(png));
  } else {
    remove_quietly(*written);
  }
}

std::optional<ReadChange> read_clipboard_change(platform::ClipboardChange change,
                                                std::shared_future<SourceApp> owner_lookup) {
  // The skip flag is cleared on every change, whatever its origin, so it is used up by the very
  // next change.
  const bool skip = skip_next_change.exchange(false);
  // Our own writes are known by their owner; the flag decides only where the
  // platform cannot tell, so a user's copy never takes the place of ours.
  if (change.origin == platform::ClipboardOrigin::Own) return std::nullopt;
  // Own writes are always skipped. The flag skips only an Unknown change; a Foreign change is read
  // even when the flag is set.
  if (skip && change.origin == platform::ClipboardOrigin::Unknown) return std::nullopt;

  // The clipboard is read once, here. The owner is asked only for non-blank text, rich text or
  // images; files never ask, since process_files takes its source from the extension instead.
  ReadChange read{read_clipboard_content(), std::nullopt, {}, 0};
  auto ask_owner = [&] {
    // A valid lookup future is kept, to be waited on in store_clipboard_change; otherwise the
    // owner is detected right away.
    if (owner_lookup.valid()) {
      read.owner_lookup = owner_lookup;
    } else {
      read.owner = detect_source_app();
    }
  };
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, clipboard_content::Text>) {
          read.bytes = c.text.size();
          if (!trim_unicode(c.text).empty()) ask_owner();
        } else if constexpr (std::is_same_v<T, clipboard_content::RichText>) {
          read.bytes = c.text.size() + c.rtf.size();
          if (!trim_unicode(c.text).empty()) ask_owner();
        } else if constexpr (std::is_same_v<T, clipboard_content::Image>) {
          read.bytes = c.image.png_data.size();
          ask_owner();
        } else if constexpr (std::is_same_v<T, clipboard_content::Files>) {
          for (const auto& path : c.paths) read.bytes += path.native().size();
        }
      },
      read.content);
  // An empty clipboard yields nothing to store.
  if (std::holds_alternative<clipboard_content::Empty>(read.content)) return std::nullopt;
  return read;
}

void store_clipboard_change(ClipboardMonitor& monitor, ReadChange change) {
  // The owner lookup is waited for only when no owner is known yet; get blocks until it finishes.
  if (!change.owner && change.owner_lookup.valid()) change.owner = change.owner_lookup.get();
  std::visit(
      [&](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, clipboard_content::Text>) {
          process_text(monitor, std::move(c.text), change.owner);
        } else if constexpr (std::is_same_v<T, clipboard_content::RichText>) {
          process_rich_text(monitor, std::move(c.text), c.rtf, change.owner);
        } else if constexpr (std::is_same_v<T, clipboard_content::Image>) {
          process_image(monitor, c.image, change.owner);
        } else if constexpr (std::is_same_v<T, clipboard_content::Files>) {
          process_files(monitor, c.paths);
        }
      },
      change.content);
}

void handle_clipboard_change(ClipboardMonitor& monitor, platform::ClipboardChange change) {
  // Reads and stores in a single call on the calling thread.
  if (auto read = read_clipboard_change(change)) store_clipboard_change(monitor, std::move(*read));
}

}  // namespace tandrell
