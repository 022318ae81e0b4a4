#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tandrell {

// Standard base64 (RFC 4648 alphabet) with canonical "=" padding, no line
// breaks and nothing after the padding; anything else fails with a short reason.
Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace tandrell
