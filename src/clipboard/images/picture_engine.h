// The picture engine: decoding, resampling and encoding through the picture
// library. The library and its ~100 dependencies are large to map and
// relocate, and no start of the program needs them, so the program loads the
// engine from its own module (libtandrell-pictures.so, built into the program)
// the first time a picture is decoded or encoded; tests and benchmarks link it
// in. The functions of image_codec.h that need the library call through here.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/images/image_codec.h"
#include "common/module_loader.h"

namespace tandrell::images {

// Changes whenever the table or a type crossing it changes.
inline constexpr uint32_t kPictureEngineAbi = 0x50490000u + 1;
inline constexpr const char* kPicturesModuleName = "libtandrell-pictures.so";
inline constexpr const char* kPicturesModuleEntry = "tandrell_pictures_module";

using SizeFor = std::function<std::pair<uint32_t, uint32_t>(uint32_t, uint32_t)>;

struct PictureEngine {
  ModuleTable header;
  Result<Picture> (*decode_image_as)(std::span<const uint8_t>, ImageFormat, uint64_t);
  Result<ScaledPicture> (*decode_image_scaled)(std::span<const uint8_t>, const SizeFor&, uint64_t);
  Result<Picture> (*resize_exact)(const Picture&, uint32_t, uint32_t);
  Result<std::vector<uint8_t>> (*encode_png)(const Picture&);
  Result<std::vector<uint8_t>> (*encode_jpeg)(const Picture&, int);
  void (*release_thread_resources)();
};

// The engine, loaded on the first call where it is a module; nullptr (with
// the reason in `error`) when the module is missing or unusable.
const PictureEngine* picture_engine(std::string* error);
// The engine if it is already in use, without loading it.
const PictureEngine* picture_engine_if_loaded();

// The engine's own implementation (in the module, or linked in).
namespace engine {
Result<Picture> decode_image_as(std::span<const uint8_t> bytes, ImageFormat format,
                                uint64_t max_bytes);
Result<ScaledPicture> decode_image_scaled(std::span<const uint8_t> bytes, const SizeFor& size_for,
                                          uint64_t max_bytes);
Result<Picture> resize_exact(const Picture& picture, uint32_t width, uint32_t height);
Result<std::vector<uint8_t>> encode_png(const Picture& picture);
Result<std::vector<uint8_t>> encode_jpeg(const Picture& picture, int quality);
void release_thread_resources();
const PictureEngine& table();
}  // namespace engine

}  // namespace tandrell::images
