// Highlighted HTML of a text item: a class-based fragment that the web UI
// colours with its own style sheet. Every element's classes begin with
// "syn-"; the fragment never carries colours or inline styles.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandrell {

// Only this many lines of a text are given to the syntax highlighter.
inline constexpr std::size_t kMaxHighlightedLines = 100;

// Replaces & < > and " by their entities ('&' first, so nothing is escaped
// twice). The apostrophe is kept.
std::string escape_html(std::string_view text);

// One span per line, classed syn-diff-add / -del / -hunk / -header / -ctx.
std::optional<std::string> highlight_diff(std::string_view text);

// One span per line, classed by the level word between square brackets:
// syn-log-error / -warn / -info / -debug, otherwise syn-log-default.
std::optional<std::string> highlight_log(std::string_view text);

// The syntax highlighter's class-based HTML of the first 100 lines, or
// nothing when `syntax_name` is neither a known syntax name nor one of a known
// syntax's file extensions. Safe to call from several threads at once.
std::optional<std::string> highlight_with_syntax(std::string_view text,
                                                 std::string_view syntax_name);

}  // namespace tandrell
