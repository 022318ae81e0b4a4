// Diagnostic lines: plain text, one line per call, no time stamp. Components
// start their lines with a bracketed tag ("[OG] ", "[process_text] ").
//
// The log goes with every bug report, and the addresses users copy carry
// secrets in their query or fragment (a password-reset token, a sign-in
// code, a signed download) or in a user name and password before the host.
// So every line written here has each web address in it (a scheme followed
// by "://") shortened to its scheme, host and path; a line that names an
// address some other way (a relative redirect, a bare path with a query)
// passes it through url_for_log itself.
#pragma once

#include <string>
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

// An address as the log shows it: without its query, its fragment and any
// user name and password; absolute or relative.
std::string url_for_log(std::string_view url);

// `text` with every address in it (a scheme and "://", up to a blank, a
// quote or an angle bracket) shown as url_for_log shows it. Punctuation that
// ends a cut address ("…?t=1)." in a sentence) stays, for the sentence.
std::string urls_for_log(std::string_view text);

}  // namespace tandrell
