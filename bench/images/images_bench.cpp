// Thumbnails of 12-megapixel pictures, as the capture path and the file
// thumbnails make them.
#include <benchmark/benchmark.h>

#include <random>

#include "clipboard/images/file_storage.h"
#include "clipboard/images/thumbnails.h"
#include "database/database.h"
#include "support/test_env.h"

namespace tandrell {
namespace {

// A photo-like 4000 x 3000 picture: smooth gradients with some noise, so the
// encoders see neither a flat image nor pure noise.
const images::Picture& photo() {
  // Built once by an immediately invoked lambda and kept for the program's life, and the fixed
  // seed makes it the same on each run.
  static const images::Picture p = [] {
    images::Picture pic{4000, 3000, images::PixelLayout::Rgb8, {}};
    pic.samples.resize(pic.expected_size());
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (uint32_t y = 0; y < pic.height; ++y) {
      for (uint32_t x = 0; x < pic.width; ++x) {
        // Three bytes per pixel, row by row; the size_t cast keeps the offset arithmetic in
        // size_t.
        uint8_t* px = &pic.samples[(size_t(y) * pic.width + x) * 3];
        // Red rises with x and green with y; x = 2000 gives 2000 * 255 / 4000 = 127. Blue repeats
        // every 512 along x + y, and each channel gets noise in -6..6, clamped to 0..255.
        px[0] = uint8_t(std::clamp(int(x * 255 / 4000) + noise(rng), 0, 255));
        px[1] = uint8_t(std::clamp(int(y * 255 / 3000) + noise(rng), 0, 255));
        px[2] = uint8_t(std::clamp(int((x + y) % 512 / 2) + noise(rng), 0, 255));
      }
    }
    return pic;
  }();
  return p;
}

const std::vector<uint8_t>& photo_png() {
  // Encoded once on the first call, after which later calls return the same bytes.
  static const auto b = *images::encode_png(photo());
  return b;
}
const std::vector<uint8_t>& photo_jpeg() {
  // JPEG at quality 90, also made only once.
  static const auto b = *images::encode_jpeg(photo(), 90);
  return b;
}

// Capture path: PNG bytes decoded, then a 600-pixel PNG thumbnail.
void BM_PngCaptureThumbnail(benchmark::State& state) {
  photo_png();  // fixtures are made outside the timed loop
  for (auto _ : state) {
    auto pic = images::decode_image(photo_png());
    auto thumb = make_png_thumbnail(*pic, 600);
    benchmark::DoNotOptimize(thumb->data());
  }
}
// CPU time is measured over the whole process, so work on other threads counts, and wall time is
// used for the reported time.
BENCHMARK(BM_PngCaptureThumbnail)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A copied picture file: JPEG decoded, then a 400-pixel JPEG thumbnail.
void BM_JpegFileThumbnail(benchmark::State& state) {
  testing::TempDir dir;
  const auto path = dir.path() / "photo.jpg";
  // The file is written once before the loop, and each iteration reads and decodes it again.
  testing::write_file(path, std::string(photo_jpeg().begin(), photo_jpeg().end()));
  for (auto _ : state) {
    auto thumb = file_thumbnail(path, 400);
    benchmark::DoNotOptimize(thumb->data());
  }
}
BENCHMARK(BM_JpegFileThumbnail)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_PngFileThumbnail(benchmark::State& state) {
  testing::TempDir dir;
  const auto path = dir.path() / "photo.png";
  testing::write_file(path, std::string(photo_png().begin(), photo_png().end()));
  for (auto _ : state) {
    auto thumb = file_thumbnail(path, 400);
    benchmark::DoNotOptimize(thumb->data());
  }
}
BENCHMARK(BM_PngFileThumbnail)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The parts: decoding alone, and resampling plus encoding alone.
void BM_DecodeJpeg(benchmark::State& state) {
  // The encoded size is reported beside the time.
  state.counters["file_bytes"] = double(photo_jpeg().size());
  for (auto _ : state) benchmark::DoNotOptimize(images::decode_image(photo_jpeg())->samples.data());
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_DecodePng(benchmark::State& state) {
  state.counters["file_bytes"] = double(photo_png().size());
  for (auto _ : state) benchmark::DoNotOptimize(images::decode_image(photo_png())->samples.data());
}
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_PngThumbnailFromPicture(benchmark::State& state) {
  const auto& pic = photo();
  // Starts from the decoded picture, so only resampling and encoding are timed.
  for (auto _ : state) benchmark::DoNotOptimize(make_png_thumbnail(pic, 600)->data());
}
BENCHMARK(BM_PngThumbnailFromPicture)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_JpegThumbnailFromPicture(benchmark::State& state) {
  const auto& pic = photo();
  for (auto _ : state) benchmark::DoNotOptimize(make_jpeg_thumbnail(pic, 400)->data());
}
BENCHMARK(BM_JpegThumbnailFromPicture)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The stored full-size PNG of a capture.
void BM_SaveImage(benchmark::State& state) {
  testing::TempDir dir;
  auto history = init_database_at(dir.path() / "tandrell.db");
  // Without a database there is no storage, so the benchmark is skipped with the error text.
  if (!history) return state.SkipWithError(history.error().c_str());
  FileStorage storage{dir.path() / "images", history->get()};
  for (auto _ : state) {
    // Each iteration saves the same picture under the same name, and a failed save ends the run
    // with an error.
    if (!save_image(storage, "bench", photo())) return state.SkipWithError("not saved");
  }
}
BENCHMARK(BM_SaveImage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace tandrell

BENCHMARK_MAIN();
