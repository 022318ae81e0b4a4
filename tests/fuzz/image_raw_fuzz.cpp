// libFuzzer target: the picture decoders written here (TGA, farbfeld) must
// refuse any bytes they cannot read, without a crash or an oversized buffer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "clipboard/images/image_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the decoder.
  const std::span<const uint8_t> rest(data + 1, size - 1);
  namespace d = tandrell::images::detail;
  auto picture = (data[0] & 1) != 0 ? d::decode_tga(rest, tandrell::images::kMaxDecodedBytes)
                                    : d::decode_farbfeld(rest, tandrell::images::kMaxDecodedBytes);
  if (picture.ok() && picture->samples.size() != picture->expected_size()) __builtin_trap();
  return 0;
}
