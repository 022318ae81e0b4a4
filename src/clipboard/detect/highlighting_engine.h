// The highlighting engine: the syntax definitions of the KDE highlighting
// library (with its Qt) and the regular expressions of content detection
// (RE2 with its Abseil). Together ~20 libraries that no start of the program
// needs, so the program loads the engine from its own module
// (libtandrell-highlighting.so, built into the program) the first time a text
// is classified or highlighted; tests and benchmarks link it in. The functions
// of syntax_set.h and content_patterns.h call through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/detect/content_patterns.h"
#include "common/module_loader.h"

namespace tandrell {

// Changes whenever the table or a type crossing it changes.
inline constexpr uint32_t kHighlightingEngineAbi = 0x48490000u + 1;
inline constexpr const char* kHighlightingModuleName = "libtandrell-highlighting.so";
inline constexpr const char* kHighlightingModuleEntry = "tandrell_highlighting_module";

struct HighlightingEngine {
  ModuleTable header;
  std::optional<std::string> (*find_by_first_line)(std::string_view line);
  std::optional<std::string> (*highlight_body)(std::string_view text,
                                               std::string_view name_or_extension,
                                               std::size_t max_lines);
  bool (*search)(std::string_view subject, content_patterns::Pattern pattern);
};

// The engine, loaded on the first call where it is a module; nullptr when the
// module is missing or unusable (logged once).
const HighlightingEngine* highlighting_engine();

namespace syntax_set::engine {
std::optional<std::string> find_by_first_line(std::string_view line);
std::optional<std::string> highlight_body(std::string_view text, std::string_view name_or_extension,
                                          std::size_t max_lines);
}  // namespace syntax_set::engine

namespace content_patterns::engine {
bool search(std::string_view subject, Pattern pattern);
}  // namespace content_patterns::engine

// The engine's own table (in the module, or linked in).
const HighlightingEngine& highlighting_engine_table();

}  // namespace tandrell
