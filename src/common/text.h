// Small text helpers shared by the subsystems.
#pragma once

#include <string>
#include <string_view>

namespace tandrell {

// Trims characters with the Unicode White_Space property at both ends of a
// UTF-8 text. Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim_unicode(std::string_view text);

// Number of Unicode code points in a UTF-8 text (an invalid byte counts as one).
size_t utf8_length(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string to_valid_utf8(std::string_view text);

std::string ascii_lower(std::string_view text);

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

}  // namespace tandrell
