// Lanczos3 resampling for pictures that grow along an axis. The picture
// library enlarges with a bicubic interpolator only; thumbnails of small
// pictures and icons are enlarged here with the true three-lobe filter.
// Pictures that grow are small, so a plain separable filter is fast enough.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>
#include <vector>

#include "clipboard/images/image_formats.h"

namespace tandrell::images::detail {
namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) {
  return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

// Taps of one output position: the first source index and its weights.
struct Taps {
  size_t first = 0;
  std::vector<float> weights;
};

// Filter taps from `src` samples to `dst` samples along one axis; a
// shrinking axis widens the filter so every source sample contributes.
std::vector<Taps> taps_for(uint32_t src, uint32_t dst) {
  const double ratio = double(src) / dst;
  const double scale = std::max(ratio, 1.0);
  const double support = 3.0 * scale;
  std::vector<Taps> out(dst);
  for (uint32_t i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) * ratio;
    const auto lo = int64_t(std::max(0.0, std::floor(centre - support)));
    const auto hi = int64_t(std::min(double(src), std::ceil(centre + support)));
    Taps& t = out[i];
    t.first = size_t(lo);
    double sum = 0;
    for (int64_t k = lo; k < hi; ++k) {
      const double w = lanczos3((k + 0.5 - centre) / scale);
      t.weights.push_back(float(w));
      sum += w;
    }
    if (sum != 0) {
      for (float& w : t.weights) w = float(w / sum);
    }
  }
  return out;
}

template <class T>
float load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return float(v);
}

template <class T>
void store(uint8_t* p, float v) {
  T out;
  if constexpr (std::is_floating_point_v<T>) {
    out = v;
  } else {
    const float hi = float(std::numeric_limits<T>::max());
    out = T(std::lround(std::clamp(v, 0.0f, hi)));
  }
  std::memcpy(p, &out, sizeof out);
}

template <class T>
Picture resample(const Picture& in, uint32_t width, uint32_t height) {
  const size_t ch = size_t(layout_channels(in.layout));
  const auto htaps = taps_for(in.width, width);
  const auto vtaps = taps_for(in.height, height);
  // Horizontal pass into floats, then vertical pass into the layout's type.
  std::vector<float> mid(size_t(width) * in.height * ch);
  for (uint32_t y = 0; y < in.height; ++y) {
    const uint8_t* row = in.samples.data() + size_t(y) * in.row_bytes();
    float* out = &mid[size_t(y) * width * ch];
    for (uint32_t x = 0; x < width; ++x) {
      const Taps& t = htaps[x];
      for (size_t c = 0; c < ch; ++c) {
        float acc = 0;
        for (size_t k = 0; k < t.weights.size(); ++k) {
          acc += t.weights[k] * load<T>(row + ((t.first + k) * ch + c) * sizeof(T));
        }
        out[x * ch + c] = acc;
      }
    }
  }
  Picture result{width, height, in.layout, {}};
  result.samples.resize(result.expected_size());
  for (uint32_t y = 0; y < height; ++y) {
    const Taps& t = vtaps[y];
    uint8_t* out = result.samples.data() + size_t(y) * result.row_bytes();
    for (size_t i = 0; i < size_t(width) * ch; ++i) {
      float acc = 0;
      for (size_t k = 0; k < t.weights.size(); ++k) {
        acc += t.weights[k] * mid[(t.first + k) * width * ch + i];
      }
      store<T>(out + i * sizeof(T), acc);
    }
  }
  return result;
}

}  // namespace

Picture lanczos3_resample(const Picture& in, uint32_t width, uint32_t height) {
  switch (layout_sample_bytes(in.layout)) {
    case 1:
      return resample<uint8_t>(in, width, height);
    case 2:
      return resample<uint16_t>(in, width, height);
    default:
      return resample<float>(in, width, height);
  }
}

}  // namespace tandrell::images::detail
