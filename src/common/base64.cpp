#include "common/base64.h"

#include <sodium.h>

namespace tandrell {

Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return make_error("Invalid input length");
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 1);
  size_t len = 0;
  const char* end = nullptr;
  // libsodium reports success even when it stopped early, so the end pointer
  // must reach the end of the text.
  int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                             sodium_base64_VARIANT_ORIGINAL);
  if (rc != 0 || end != text.data() + text.size()) return make_error("Invalid base64 text");
  out.resize(len);
  return out;
}

}  // namespace tandrell
