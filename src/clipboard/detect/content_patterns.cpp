/*
 * Compiles the regular expressions of content detection on first use and matches them. Each source
 * is expanded first, so its {d}, {s} and {w} markers become the Unicode classes of
 * content_patterns.h. It is then compiled once into a function-local static. search maps a Pattern
 * to its compiled RE2 and runs an unanchored partial match over the subject.
 */
#include <re2/re2.h>

#include <string>

#include "clipboard/detect/content_patterns.h"

namespace tandrell::content_patterns {
namespace {

// Replaces the markers {d}, {s} and {w} by the Unicode classes.
std::string expand(std::string_view pattern) {
  // Only a three-character marker with d, s or w inside is replaced and the other braces stay, so
  // the repetition {3} in the hex-colour pattern survives while {d}+ becomes \p{Nd}+.
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
      char c = pattern[i + 1];
      if (c == 'd' || c == 's' || c == 'w') {
        out += c == 'd' ? kDigit : c == 's' ? kSpace : kWord;
        i += 2;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

re2::RE2::Options options() {
  re2::RE2::Options o;
  // Keeps RE2 from logging compile errors.
  o.set_log_errors(false);
  return o;
}

// Compiled on first use; the guard of a function-local static makes
// concurrent first callers wait for the one construction.
#define TANDRELL_PATTERN(fn, source)                           \
  const re2::RE2& fn##_re() {                                  \
    static const re2::RE2 compiled(expand(source), options()); \
    return compiled;                                           \
  }

TANDRELL_PATTERN(hex_color, "^#([0-9a-fA-F]{3}){1,2}$")
TANDRELL_PATTERN(rgb_color, R"(^rgba?{s}*\({s}*{d}+)")
TANDRELL_PATTERN(hsl_color, R"(^hsla?{s}*\({s}*{d}+)")
TANDRELL_PATTERN(log_level, R"((?i)\[(error|warn|warning|info|debug|fatal)\])")
TANDRELL_PATTERN(stack_frame, R"(at{s}+{w}+.*\(.*:{d}+:{d}+\))")
TANDRELL_PATTERN(shell_prompt, R"(^[$>]{s}+)")
TANDRELL_PATTERN(
    shell_command,
    R"(^(git|npm|npx|yarn|pnpm|docker|cargo|python|pip|brew|apt|yum|curl|wget|ssh|make|cd|ls|cat|echo|mkdir|rm|cp|mv|chmod|chown|sudo){s})")
TANDRELL_PATTERN(diff_hunk, R"(^@@{s}*-{d}+(?:,{d}+)?{s}*\+{d}+(?:,{d}+)?{s}*@@)")

#undef TANDRELL_PATTERN

const re2::RE2& compiled(Pattern pattern) {
  switch (pattern) {
    case Pattern::HexColor:
      return hex_color_re();
    case Pattern::RgbColor:
      return rgb_color_re();
    case Pattern::HslColor:
      return hsl_color_re();
    case Pattern::LogLevel:
      return log_level_re();
    case Pattern::StackFrame:
      return stack_frame_re();
    case Pattern::ShellPrompt:
      return shell_prompt_re();
    case Pattern::ShellCommand:
      return shell_command_re();
    case Pattern::DiffHunk:
      // DiffHunk shares the final return, which also serves any value outside the listed
      // enumerators.
      break;
  }
  return diff_hunk_re();
}

}  // namespace

bool search(std::string_view subject, Pattern pattern) {
  // PartialMatch accepts a match anywhere in the subject; only patterns that carry ^ or $ are tied
  // to its ends.
  return re2::RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()),
                                compiled(pattern));
}

}  // namespace tandrell::content_patterns
