// The compiled regular expressions of content detection and highlighting.
// Each is compiled once per process on first use; RE2 objects are immutable
// after construction and safe to match from any number of threads.
#pragma once

#include <string_view>

#include <re2/re2.h>

namespace tandrell::content_patterns {

// RE2's \d, \s and \w match ASCII only; the patterns below must also accept
// other scripts' digits, letters and blanks, so they spell the Unicode classes
// out. Alphabetic is approximated by letters, marks and letter numbers.
inline constexpr std::string_view kDigit = R"(\p{Nd})";
inline constexpr std::string_view kSpace =
    R"([\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";
inline constexpr std::string_view kWord = R"([\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}])";

const re2::RE2& hex_color();
const re2::RE2& rgb_color();
const re2::RE2& hsl_color();
const re2::RE2& log_level();
const re2::RE2& stack_frame();
const re2::RE2& shell_prompt();
const re2::RE2& shell_command();
// A unified-diff hunk header at the start of the subject.
const re2::RE2& diff_hunk();

// Search anywhere in the subject (patterns anchor themselves with ^ and $).
inline bool search(std::string_view subject, const re2::RE2& pattern) {
  return re2::RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), pattern);
}

}  // namespace tandrell::content_patterns
