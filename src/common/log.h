// Diagnostic lines: plain text, one line per call, no time stamp. Components
// start their lines with a bracketed tag ("[OG] ", "[process_text] ").
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace tandrell {

// Writes the line and a line feed to standard error in one write, so lines of
// different threads never mix.
void log_err(std::string_view line);
// The same on standard output (progress and success lines).
void log_out(std::string_view line);

template <class... Args>
void log_errf(fmt::format_string<Args...> f, Args&&... args) {
  log_err(fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void log_outf(fmt::format_string<Args...> f, Args&&... args) {
  log_out(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace tandrell
