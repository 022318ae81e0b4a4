/*
 * Builds a link preview for a URL. The page is fetched and parsed for an Open Graph or Twitter
 * picture, then for icons, and well-known icon paths are probed when the page gives nothing. One
 * PreviewHttpClient, created per link, carries every request. Downloaded pictures are decoded and
 * re-encoded under one process-wide mutex: small ones become an "icon:"-prefixed base64 PNG and
 * larger ones a base64 JPEG. The page path later checks that prefix to decide whether to look for
 * a separate favicon.
 */
#include "clipboard/og/og_fetcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "clipboard/og/html_meta.h"
#include "clipboard/images/image_codec.h"
#include "clipboard/og/url_resolve.h"
#include "common/log.h"

namespace tandrell::og {
namespace {

using images::Picture;
using images::PixelLayout;
using Method = PreviewHttpClient::Method;

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// Several previews run at once, and an outside picture may decode to
// hundreds of megabytes: decode one at a time so memory stays bounded by one
// picture whatever the number of previews.
std::mutex& picture_work_mutex() {
  // A function-local static is built on first use, and C++ makes that initialization thread-safe.
  static std::mutex m;
  return m;
}

// JPEG takes 8-bit samples only; 16-bit pictures (common in PNG) are
// narrowed rather than left without a preview.
Picture narrowed_to_8_bits(const Picture& picture) {
  PixelLayout layout = picture.layout;
  switch (picture.layout) {
    case PixelLayout::L16:
      layout = PixelLayout::L8;
      break;
    case PixelLayout::La16:
      layout = PixelLayout::La8;
      break;
    case PixelLayout::Rgb16:
      layout = PixelLayout::Rgb8;
      break;
    case PixelLayout::Rgba16:
      layout = PixelLayout::Rgba8;
      break;
    default:
      // Any layout other than the four 16-bit integer ones comes back unchanged.
      return picture;
  }
  Picture out;
  out.width = picture.width;
  out.height = picture.height;
  out.layout = layout;
  // Each 16-bit sample is read in the machine's byte order and scaled to the nearest 8-bit value:
  // 65535 gives 255, 32768 gives (32768*255+32767)/65535 = 128, and 0 gives 0.
  size_t count = picture.samples.size() / 2;
  out.samples.resize(count);
  for (size_t i = 0; i < count; ++i) {
    uint16_t v = 0;
    std::memcpy(&v, picture.samples.data() + 2 * i, 2);
    out.samples[i] = static_cast<uint8_t>((uint32_t{v} * 255 + 32767) / 65535);
  }
  return out;
}

std::string header_host(const std::optional<ParsedUrl>& link) {
  return link && !link->host.empty() ? link->host : "?";
}

std::optional<std::string> fetch_separate_favicon(PreviewHttpClient& client,
                                                  const HtmlDocument& doc, const std::string& url) {
  const auto max_bytes = client.options().max_image_bytes;
  if (auto icon = find_favicon(doc, url)) {
    log_errf("[OG] Fetching separate favicon: {}", url_for_log(*icon));
    // A transport failure or a body read error on the page's own icon ends the search. A non-2xx
    // status or an undecodable body falls through to the well-known paths.
    auto response = client.send(Method::Get, *icon, false, max_bytes);
    if (!response) return std::nullopt;
    if (is_success(response->status)) {
      if (response->body_error) return std::nullopt;
      const auto* data = reinterpret_cast<const uint8_t*>(response->body.data());
      if (auto encoded = encode_icon_base64({data, response->body.size()})) return encoded;
    }
  }
  auto link = parse_url(url);
  if (!link) {
    log_errf("[OG] No favicon found for {}", url_for_log(url));
    return std::nullopt;
  }
  // Each path is resolved against the page URL, and the first one that downloads and decodes wins.
  for (const char* path : WELL_KNOWN_ICON_PATHS) {
    auto resolved = resolve_reference(*link, path);
    if (!resolved) continue;
    auto response = client.send(Method::Get, resolved->href, false, max_bytes);
    if (!response || !is_success(response->status) || response->body_error) continue;
    const auto* data = reinterpret_cast<const uint8_t*>(response->body.data());
    if (auto encoded = encode_icon_base64({data, response->body.size()})) {
      log_errf("[OG] Found favicon via well-known {}", path);
      return encoded;
    }
  }
  log_errf("[OG] No favicon found for {}", url_for_log(url));
  return std::nullopt;
}

std::optional<LinkPreview> fetch_page_preview(PreviewHttpClient& client, const std::string& url) {
  auto response = client.send(Method::Get, url, true, client.options().max_page_bytes);
  if (!response) {
    log_errf("[OG] HTTP request failed for {}: {}", url_for_log(url), response.error());
    return std::nullopt;
  }
  if (!is_success(response->status)) {
    log_errf("[OG] HTTP {} for {}", status_text(response->status), url_for_log(url));
    return std::nullopt;
  }
  // A page longer than the cap is read up to it: the metadata sits in the
  // head, near the top.
  if (response->body_error && !response->truncated) {
    log_errf("[OG] Failed to read response body for {}: {}", url_for_log(url),
             *response->body_error);
    return std::nullopt;
  }
  HtmlDocument doc(response->body);
  // The document holds its own copy of the text, so the body is released before any picture is
  // downloaded.
  response->body = std::string();

  if (auto image = find_og_image(doc, url)) {
    log_errf("[OG] Found OG image URL: {}", url_for_log(*image));
    if (auto thumbnail = fetch_image_base64(client, *image)) {
      // An "icon:" result means the og picture was small enough to be encoded as an icon, and then
      // the favicon slot stays empty. A larger picture gets a separate favicon fetch, which may
      // also come back empty.
      if (thumbnail->rfind("icon:", 0) == 0) return LinkPreview{std::move(*thumbnail), {}};
      auto favicon = fetch_separate_favicon(client, doc, url);
      return LinkPreview{std::move(*thumbnail), std::move(favicon)};
    }
  }
  // When the page has no og picture, or fetching it fails, the page's icon becomes the thumbnail
  // instead.
  auto icon = find_favicon(doc, url);
  if (!icon) return std::nullopt;
  log_errf("[OG] Found icon URL: {}", url_for_log(*icon));
  auto thumbnail = fetch_image_base64(client, *icon);
  if (!thumbnail) return std::nullopt;
  return LinkPreview{std::move(*thumbnail), {}};
}

std::optional<std::string> probe_well_known_icon(PreviewHttpClient& client,
                                                 const std::string& url) {
  auto link = parse_url(url);
  if (!link) return std::nullopt;
  for (const char* path : WELL_KNOWN_ICON_PATHS) {
    auto resolved = resolve_reference(*link, path);
    if (!resolved) continue;
    // HEAD requests with a zero byte limit only test that the path exists; the first 2xx path is
    // returned without checking that it holds a picture.
    auto response = client.send(Method::Head, resolved->href, false, 0);
    if (response && is_success(response->status)) {
      log_errf("[OG] Found well-known {} for {}", path, header_host(link));
      return resolved->href;
    }
  }
  log_errf("[OG] No well-known icons found for {}", header_host(link));
  return std::nullopt;
}

}  // namespace

PictureSize preview_size(uint32_t width, uint32_t height) {
  // The height is first computed in single precision and truncated. The ratio used is the smaller
  // of the width ratio and that truncated height over the height. Both sides are rounded and kept
  // at least 1, so a very flat picture never gets a zero side.
  float quotient = static_cast<float>(PREVIEW_MAX_WIDTH) / static_cast<float>(width);
  auto target_height = static_cast<uint32_t>(static_cast<float>(height) * quotient);
  double ratio = std::min(static_cast<double>(PREVIEW_MAX_WIDTH) / width,
                          static_cast<double>(target_height) / height);
  auto scaled = [ratio](uint32_t side) {
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::round(side * ratio)));
  };
  return {scaled(width), scaled(height)};
}

std::optional<std::string> fetch_image_base64(PreviewHttpClient& client, const std::string& url) {
  auto response = client.send(Method::Get, url, false, client.options().max_image_bytes);
  if (!response) {
    log_errf("[OG] Failed to fetch image {}: {}", url_for_log(url), response.error());
    return std::nullopt;
  }
  if (!is_success(response->status)) {
    log_errf("[OG] Image HTTP {} for {}", status_text(response->status), url_for_log(url));
    return std::nullopt;
  }
  if (response->body_error) {
    log_errf("[OG] Failed to read image bytes from {}: {}", url_for_log(url),
             *response->body_error);
    return std::nullopt;
  }
  const std::string& body = response->body;
  log_errf("[OG] Downloaded image: {} bytes", body.size());
  return thumbnail_of_downloaded_image(
      {reinterpret_cast<const uint8_t*>(body.data()), body.size()});
}

std::optional<std::string> thumbnail_of_downloaded_image(std::span<const uint8_t> bytes) {
  // The lock covers both decode and encode, so concurrent previews pass through here one picture
  // at a time.
  std::lock_guard lock(picture_work_mutex());
  // Straight to the preview's size: a wide picture is never whole in memory
  // where its format allows, and what it would take decoded is bounded first.
  auto decoded = images::decode_image_scaled(
      bytes,
      [](uint32_t w, uint32_t h) {
        // Pictures no wider than PREVIEW_MAX_WIDTH keep their size even when tall; wider ones are
        // scaled to preview_size.
        if (w <= PREVIEW_MAX_WIDTH) return std::pair{w, h};
        const PictureSize size = preview_size(w, h);
        return std::pair{size.width, size.height};
      },
      images::kMaxWebDecodedBytes);
  if (!decoded) {
    log_errf("[OG] Failed to decode image: {}", decoded.error());
    return std::nullopt;
  }
  const uint32_t width = decoded->width;
  const uint32_t height = decoded->height;
  log_errf("[OG] Image dimensions: {}x{}", width, height);
  Picture picture = std::move(decoded->picture);

  // Only when both sides fit within ICON_MAX_SIDE does the picture stay a lossless PNG with the
  // "icon:" mark. Anything larger becomes a JPEG after its 16-bit samples are narrowed.
  if (width <= ICON_MAX_SIDE && height <= ICON_MAX_SIDE) {
    auto png = images::encode_png(picture);
    if (!png) {
      log_errf("[OG] Failed to encode PNG icon: {}", png.error());
      return std::nullopt;
    }
    log_errf("[OG] Icon encoded: {} bytes PNG ({}x{})", png->size(), width, height);
    return "icon:" + images::base64_encode(*png);
  }

  auto jpeg = images::encode_jpeg(narrowed_to_8_bits(picture), kPreviewJpegQuality);
  if (!jpeg) {
    log_errf("[OG] Failed to encode JPEG: {}", jpeg.error());
    return std::nullopt;
  }
  log_errf("[OG] Preview encoded: {} bytes JPEG", jpeg->size());
  return images::base64_encode(*jpeg);
}

std::optional<std::string> encode_icon_base64(std::span<const uint8_t> bytes) {
  std::lock_guard lock(picture_work_mutex());
  // Unlike the thumbnail path, this decodes at full size, bounded only by kMaxWebDecodedBytes, and
  // always yields an "icon:" PNG whatever the dimensions.
  auto decoded = images::decode_image(bytes, images::kMaxWebDecodedBytes);
  if (!decoded) return std::nullopt;
  auto png = images::encode_png(*decoded);
  if (!png) return std::nullopt;
  return "icon:" + images::base64_encode(*png);
}

std::optional<LinkPreview> fetch_link_preview(std::string_view url, const FetchOptions& options) {
  const std::string link(url);
  auto client = PreviewHttpClient::create(link, options);
  if (!client) return std::nullopt;
  // The well-known probe runs only when the page route gives no preview at all, whether from HTTP
  // failure, missing tags or failed downloads.
  if (auto preview = fetch_page_preview(*client, link)) return preview;
  log_errf("[OG] HTML parsing failed, trying well-known icon paths for {}", url_for_log(link));
  auto found = probe_well_known_icon(*client, link);
  if (!found) return std::nullopt;
  auto thumbnail = fetch_image_base64(*client, *found);
  if (!thumbnail) return std::nullopt;
  // The probed icon becomes the thumbnail with no favicon. fetch_image_base64 may still return a
  // JPEG or an "icon:" PNG, depending on the picture's size.
  return LinkPreview{std::move(*thumbnail), {}};
}

}  // namespace tandrell::og
