// The syntaxes the highlighter knows, behind plain std types so that no Qt
// header reaches the rest of the program.
//
// Only a fixed list of syntax names is known; each maps to one definition of
// the KDE syntax-highlighting library. Names outside the list (TypeScript,
// Swift, Kotlin, TOML, Dockerfile, log) are unknown on purpose, even where the
// library has a definition, so that such items carry no highlighted HTML.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tandrell::syntax_set {

// The name of the syntax whose first-line pattern (a shebang naming bash,
// python, ruby or node, "<?php", "<?xml", "%YAML" or an html tag) matches
// `line`; nothing when none does.
std::optional<std::string> find_by_first_line(std::string_view line);

// Class-based HTML of the first `max_lines` lines of `text` (each line keeps
// its line ending; later lines are left out), or nothing when the syntax is
// unknown. A syntax is found by its exact name, else by one of its file
// extensions (ASCII case-insensitive). Every highlighted run is a span whose
// class lists the parts of its scope name, each with the prefix "syn-"; text
// is escaped (& < > " ').
// Safe to call from any thread: each thread uses its own library instance.
std::optional<std::string> highlight_body(std::string_view text, std::string_view name_or_extension,
                                          std::size_t max_lines);

}  // namespace tandrell::syntax_set
