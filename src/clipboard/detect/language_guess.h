// Scores code lines against thirteen languages' typical line shapes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrell {

// `lines` are the first 40 lines of a text, each trimmed at both ends. Returns
// the syntax name of the language with the highest score of at least 3 (ties
// go to the language tried first), or nothing.
std::optional<std::string> guess_language(const std::vector<std::string_view>& lines);

}  // namespace tandrell
