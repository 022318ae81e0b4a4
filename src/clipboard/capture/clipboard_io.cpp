/*
 * Reads what the platform clipboard holds and writes history items back to it. Each read builds a
 * Session, which lists the offered targets once and then serves reads of single targets.
 * read_clipboard_content then takes the first kind that works: a password hint gives Empty, then
 * file lists, then a picture when no text is offered, then RTF with its plain text, then plain
 * text. The writers build one offer of optional plain text plus extra targets. When a write fails,
 * they lower skip_next_change.
 */
#include "clipboard/capture/clipboard_io.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "clipboard/images/image_codec.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/clipboard.h"
#include "shell/process_flags.h"

namespace tandrell {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kUtf8Text = "UTF8_STRING";
constexpr const char* kUtf8Plain = "text/plain;charset=utf-8";
constexpr const char* kRtf = "text/rtf";
constexpr const char* kHtml = "text/html";
constexpr const char* kPng = "image/png";
constexpr const char* kBmp = "image/bmp";
constexpr const char* kGnomeFiles = "x-special/gnome-copied-files";
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kPasswordHint = "x-kde-passwordManagerHint";

// The view points into `bytes` and is valid only while that vector lives.
std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The reads of one change. Once the owner has let a request run into its
// time limit, the rest of the change reads nothing more, so an owner that
// never answers holds the watcher up for one limit only.
class Session {
 public:
  explicit Session(std::shared_ptr<platform::Clipboard> board) : board_(std::move(board)) {
    if (!board_) {
      dead_ = "no clipboard";
      return;
    }
    // If the target list cannot be fetched, or there is no clipboard, dead_ is set, and every
    // later read of this session fails without asking the owner.
    auto names = timed([&] { return board_->targets(kTargetsTimeout); }, kTargetsTimeout);
    if (!names) {
      dead_ = names.error();
      return;
    }
    offered_ = std::move(*names);
  }

  bool offers(std::string_view target) const {
    return std::find(offered_.begin(), offered_.end(), target) != offered_.end();
  }

  Result<Bytes> read(const std::string& target) {
    if (dead_) return make_error(*dead_);
    // A target the owner did not list is refused here, without a round trip to the owner.
    if (!offers(target)) return make_error("target " + target + " is not offered");
    return timed([&] { return board_->read(target, kDataTimeout); }, kDataTimeout);
  }

 private:
  template <class F>
  auto timed(F&& request, std::chrono::milliseconds limit) -> decltype(request()) {
    const auto start = std::chrono::steady_clock::now();
    auto result = request();
    // Only a failure that used up the whole limit marks the owner as unresponsive. A read refused
    // after 10 ms leaves the session usable; one that failed after 5000 ms against kDataTimeout
    // ends it.
    if (!result && std::chrono::steady_clock::now() - start >= limit) dead_ = result.error();
    return result;
  }

  std::shared_ptr<platform::Clipboard> board_;
  std::vector<std::string> offered_;
  std::optional<std::string> dead_;
};

std::optional<std::string> read_text(Session& session) {
  // UTF8_STRING is preferred. When it is missing, text/plain;charset=utf-8 is tried, and if that
  // is not offered either, the read fails and gives nothing.
  const char* target = session.offers(kUtf8Text) ? kUtf8Text : kUtf8Plain;
  auto bytes = session.read(target);
  if (!bytes) return std::nullopt;
  std::string_view text = as_text(*bytes);
  // Text is cut at the first NUL, so owners that add a terminator give the same text as those that
  // don't.
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return std::nullopt;
  return to_valid_utf8(text);
}

bool marked_secret(Session& session) {
  if (!session.offers(kPasswordHint)) return false;
  auto hint = session.read(kPasswordHint);
  // The hint counts only when it reads exactly "secret" after trimming; a hint that cannot be read
  // does not hide the copy.
  return hint && trim_unicode(as_text(*hint)) == "secret";
}

std::optional<std::vector<std::filesystem::path>> read_files(Session& session) {
  // The GNOME list is tried first. A target whose data holds no local file URIs falls through to
  // the next target, and if neither yields a path the copy is not treated as files.
  for (const char* target : {kGnomeFiles, kUriList}) {
    if (!session.offers(target)) continue;
    auto bytes = session.read(target);
    if (!bytes) continue;
    auto paths = parse_file_list(target, as_text(*bytes));
    if (!paths.empty()) return paths;
  }
  return std::nullopt;
}

std::optional<ClipboardImage> read_png(Session& session) {
  auto bytes = session.read(kPng);
  if (!bytes) return std::nullopt;
  auto size = png_size(*bytes);
  // Data that does not carry a PNG header gives nothing here, which lets the caller try the BMP
  // target next.
  if (!size) return std::nullopt;
  return ClipboardImage{std::move(*bytes), size->first, size->second};
}

std::optional<ClipboardImage> read_bmp(Session& session) {
  auto bytes = session.read(kBmp);
  if (!bytes) return std::nullopt;
  // A BMP is re-encoded as PNG, so every captured picture holds PNG bytes with a width and height
  // that are already known.
  auto picture = images::decode_image_as(*bytes, images::ImageFormat::Bmp);
  if (!picture) return std::nullopt;
  auto png = images::encode_png(*picture);
  if (!png) return std::nullopt;
  return ClipboardImage{std::move(*png), picture->width, picture->height};
}

// The rich form is RTF only. Browsers offer HTML beside the text of every
// copy, links included; taken as the rich form it turned links into rich
// cards without a preview and ordinary web text into cards of markup.
Result<std::string> read_rich(Session& session) {
  if (!session.offers(kRtf)) return make_error("no rich text on the clipboard");
  auto bytes = session.read(kRtf);
  if (!bytes) return make_error(bytes.error());
  return to_valid_utf8(as_text(*bytes));
}

std::optional<ClipboardContent> read_rtf(Session& session) {
  log_err("[DEBUG read_rtf] Attempting to read RTF...");
  auto rtf = read_rich(session);
  if (!rtf) {
    log_err("[DEBUG read_rtf]   Error reading RTF: " + rtf.error());
    return std::nullopt;
  }
  // Empty RTF counts as no rich form, and the caller goes on to plain text.
  if (rtf->empty()) {
    log_err("[DEBUG read_rtf]   Got empty RTF data");
    return std::nullopt;
  }
  log_errf("[DEBUG read_rtf]   Got RTF data: {} bytes", rtf->size());
  std::string text;
  // Without plain text the rich item still keeps its RTF, with an empty text.
  if (auto plain = read_text(session)) {
    text = std::move(*plain);
  } else {
    log_err("[DEBUG read_rtf]   Warning: Got RTF but no plain text, using fallback");
  }
  log_errf("[DEBUG read_rtf]   Success: {} chars plain text, {} bytes RTF", utf8_length(text),
           rtf->size());
  return clipboard_content::RichText{std::move(text), std::move(*rtf)};
}

Status write_offer(platform::ClipboardOffer offer) {
  auto board = platform::system_clipboard();
  if (!board) return make_error("no clipboard");
  return board->write(std::move(offer));
}

// A write that failed leaves nothing for the watcher to drop.
template <class T>
T lower_skip_on_failure(T status) {
  // skip_next_change is cleared only on failure; a successful status passes through untouched.
  if (!status) skip_next_change.store(false);
  return status;
}

Bytes to_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// 8-bit RGBA rows of any decoded picture.
images::Picture to_rgba8(const images::Picture& in) {
  using images::PixelLayout;
  // Channel counts 1 and 2 are gray (with alpha), 3 and 4 are color (with alpha).
  const int channels = images::layout_channels(in.layout);
  const int sample_bytes = images::layout_sample_bytes(in.layout);
  const bool is_float = in.layout == PixelLayout::Rgb32F || in.layout == PixelLayout::Rgba32F;
  auto sample = [&](size_t index) -> std::uint8_t {
    const std::uint8_t* p = in.samples.data() + index * sample_bytes;
    if (is_float) {
      float f;
      std::memcpy(&f, p, 4);
      // Floats are clamped to 0..1 and rounded: 0.5 gives 0.5*255+0.5 = 128.
      return static_cast<std::uint8_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f);
    }
    if (sample_bytes == 2) {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      // 16-bit samples keep their high byte: 0xABCD gives 0xAB.
      return static_cast<std::uint8_t>(v >> 8);
    }
    return *p;
  };
  images::Picture out{in.width, in.height, PixelLayout::Rgba8, {}};
  // The product is computed in size_t so that large pictures do not overflow the int range.
  const size_t pixels = size_t(in.width) * in.height;
  out.samples.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const size_t base = i * channels;
    std::uint8_t* px = &out.samples[i * 4];
    if (channels <= 2) {
      px[0] = px[1] = px[2] = sample(base);
    } else {
      px[0] = sample(base);
      px[1] = sample(base + 1);
      px[2] = sample(base + 2);
    }
    // Alpha is the last channel of a 2- or 4-channel layout; other layouts come out fully opaque.
    px[3] = (channels == 2 || channels == 4) ? sample(base + channels - 1) : 255;
  }
  return out;
}

Result<images::Picture> open_picture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot open " + to_valid_utf8(path.native()));
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return make_error("cannot read " + to_valid_utf8(path.native()));
  // A recognised signature decides the format; the extension is only consulted when sniffing
  // fails.
  if (images::sniff_format(bytes)) return images::decode_image(bytes);
  // Formats without a signature (TGA) are known by the file's extension.
  if (auto ext = path_extension(path)) {
    if (auto format = images::format_from_extension(ascii_lower(*ext))) {
      return images::decode_image_as(bytes, *format);
    }
  }
  return make_error("unknown picture format");
}

}  // namespace

ClipboardContent read_clipboard_content() {
  Session session(platform::system_clipboard());
  // A copy marked secret is dropped before any of its content is read.
  if (marked_secret(session)) return clipboard_content::Empty{};

  const bool has_text = session.offers(kUtf8Text) || session.offers(kUtf8Plain);
  // File managers offer the paths as text too: the list comes first.
  if (auto paths = read_files(session)) return clipboard_content::Files{std::move(*paths)};
  // A picture is taken only when no text is offered, so a copy that offers both is kept as text.
  // If every picture read fails, the result is Empty, since there is no text to fall back on.
  if (!has_text && (session.offers(kPng) || session.offers(kBmp))) {
    std::optional<ClipboardImage> image;
    if (session.offers(kPng)) image = read_png(session);
    if (!image && session.offers(kBmp)) image = read_bmp(session);
    if (image) return clipboard_content::Image{std::move(*image)};
    return clipboard_content::Empty{};
  }
  // read_rtf reads the plain text itself, so this step covers both forms. The next line is reached
  // only when there is no usable RTF.
  if (auto rich = read_rtf(session)) return std::move(*rich);
  if (auto text = read_text(session)) return clipboard_content::Text{std::move(*text)};
  return clipboard_content::Empty{};
}

// Each call opens a fresh Session, so a timeout in an earlier read does not carry over.
std::optional<std::string> read_clipboard_text() {
  Session session(platform::system_clipboard());
  return read_text(session);
}

Status set_clipboard_text(const std::string& text) {
  return lower_skip_on_failure(write_offer({text, {}}));
}

Status set_clipboard_rich_text(const std::string& text, const std::string& rtf) {
  log_errf("[set_clipboard_rich_text] Setting RTF ({} bytes) and plain text ({} chars)", rtf.size(),
           utf8_length(text));
  // Items captured by earlier versions may hold HTML as their rich form; it
  // goes back as HTML.
  const char* target = rtf.starts_with('<') ? kHtml : kRtf;
  auto st = write_offer({text, {{target, to_bytes(rtf)}}});
  if (!st)
    return lower_skip_on_failure(Status(make_error("Failed to set plain text: " + st.error())));
  log_err("[set_clipboard_rich_text] Successfully set both formats");
  return ok_status();
}

Status set_clipboard_files(const std::vector<std::string>& paths) {
  std::string uri_list;
  std::string gnome = "copy";
  std::string text;
  for (const auto& path : paths) {
    const std::string uri = file_uri(path);
    uri_list += uri + "\r\n";
    gnome += "\n" + uri;
    if (!text.empty()) text += "\n";
    text += path;
  }
  auto st = write_offer({text, {{kGnomeFiles, to_bytes(gnome)}, {kUriList, to_bytes(uri_list)}}});
  if (!st)
    return lower_skip_on_failure(Status(make_error("Failed to open clipboard: " + st.error())));
  return ok_status();
}

Status set_clipboard_image(const std::filesystem::path& path) {
  auto picture = open_picture(path);
  if (!picture)
    return lower_skip_on_failure(Status(make_error("Failed to open image: " + picture.error())));
  // Every decoded layout is turned into 8-bit RGBA first, so the encoder always gets the same
  // pixel form.
  auto png = images::encode_png(to_rgba8(*picture));
  if (!png) {
    return lower_skip_on_failure(
        Status(make_error("Failed to set clipboard image: " + png.error())));
  }
  // A picture is offered as PNG only, with no text form.
  auto st = write_offer({std::nullopt, {{kPng, std::move(*png)}}});
  if (!st)
    return lower_skip_on_failure(
        Status(make_error("Failed to set clipboard image: " + st.error())));
  return ok_status();
}

}  // namespace tandrell
