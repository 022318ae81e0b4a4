// Link previews: a picture for a copied web link (the page's Open Graph or
// Twitter Card picture, its icon, or a well-known icon file of the site) and,
// beside a full-size picture, the site's own icon. Blocking; runs on the
// caller's thread, never on the clipboard watcher's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "clipboard/og/preview_http.h"

namespace tandrell::og {

struct LinkPreview {
  // Base64 of a JPEG at most PREVIEW_MAX_WIDTH wide, or "icon:" and the
  // base64 of a PNG of at most ICON_MAX_SIDE on each side.
  std::string thumbnail;
  // "icon:" and the base64 of a PNG; only beside a JPEG thumbnail.
  std::optional<std::string> favicon;

  bool operator==(const LinkPreview&) const = default;
};

inline constexpr uint32_t PREVIEW_MAX_WIDTH = 400;
inline constexpr uint32_t ICON_MAX_SIDE = 256;
inline constexpr int kPreviewJpegQuality = 75;
inline constexpr std::array<const char*, 2> WELL_KNOWN_ICON_PATHS = {"/apple-touch-icon.png",
                                                                     "/favicon.ico"};

// Never fails otherwise: every failure writes its "[OG] " line to standard
// error and the result is nothing, or a preview without favicon.
std::optional<LinkPreview> fetch_link_preview(std::string_view url,
                                              const FetchOptions& options = {});

// Fetches a picture through the preview's client and gives its thumbnail form.
std::optional<std::string> fetch_image_base64(PreviewHttpClient& client, const std::string& url);

// The thumbnail form of a downloaded picture's bytes: what fetch_image_base64
// does once the body is read, with its "[OG] " lines.
std::optional<std::string> thumbnail_of_downloaded_image(std::span<const uint8_t> bytes);

// The icon form of the picture in `bytes`, at its own size; nothing (and no
// line) when it cannot be decoded or encoded.
std::optional<std::string> encode_icon_base64(std::span<const uint8_t> bytes);

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The size a picture wider than PREVIEW_MAX_WIDTH is scaled to: the target
// height in single precision, then an aspect fit into the target box.
PictureSize preview_size(uint32_t width, uint32_t height);

}  // namespace tandrell::og
