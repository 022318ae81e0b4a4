/*
 * Builds the HTML fragments of highlighted text, each wrapped in the syntax-highlight pre and code
 * elements. Diffs and logs are cut into lines, and each line becomes one escaped span whose class
 * comes from a per-line rule. Other syntaxes go through syntax_set::highlight_body. Logs try that
 * path first and fall back to the line rule when it yields nothing.
 */
#include "clipboard/detect/highlighter.h"

#include "clipboard/detect/content_patterns.h"
#include "clipboard/detect/syntax_set.h"
#include "common/text.h"

namespace tandrell {
namespace {

constexpr std::string_view kOpen = "<pre class=\"syntax-highlight\"><code>";
constexpr std::string_view kClose = "</code></pre>";

// Calls `emit` with each line of `text`: the text is cut after every line
// feed, and a line's text loses its trailing line feed and then the carriage
// returns left at its end.
template <class Emit>
void for_each_line(std::string_view text, Emit&& emit) {
  // For "a\r\nb\n" the calls get "a" and then "b": a final line feed adds no empty line, and empty
  // text produces no call at all.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t feed = text.find('\n', pos);
    size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    std::string_view line = text.substr(pos, next - pos);
    while (line.ends_with('\n')) line.remove_suffix(1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    emit(line);
    pos = next;
  }
}

void append_element(std::string& body, std::string_view cls, std::string_view line) {
  body += "<span class=\"";
  body += cls;
  body += "\">";
  body += escape_html(line);
  // The line feed after each span keeps one source line per visual line inside the pre element.
  body += "</span>\n";
}

std::string wrap(std::string_view body) {
  std::string out;
  out.reserve(kOpen.size() + body.size() + kClose.size());
  out += kOpen;
  out += body;
  out += kClose;
  return out;
}

// Order matters here. Lines starting with "+++" or "---" are kept out of add and del, and a hunk
// header must start the line. A line shorter than 4, such as "---" alone, is context, while "---
// a/f" is a header.
std::string_view diff_line_class(std::string_view line) {
  if (line.starts_with('+') && !line.starts_with("+++")) return "syn-diff-add";
  if (line.starts_with('-') && !line.starts_with("---")) return "syn-diff-del";
  if (content_patterns::search(line, content_patterns::Pattern::DiffHunk)) return "syn-diff-hunk";
  if (line.size() >= 10 && line.starts_with("diff --git")) return "syn-diff-header";
  if (line.size() < 4) return "syn-diff-ctx";
  if (line.starts_with("--- ") || line.starts_with("+++ ")) return "syn-diff-header";
  return "syn-diff-ctx";
}

std::string_view log_line_class(std::string_view line) {
  // Only ASCII letters lower-case to the ASCII level words, so an ASCII
  // lower-casing finds exactly what a full Unicode one would.
  const std::string lower = ascii_lower(line);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  // Error and fatal are tested first, so a line holding both [error] and [info] is an error line;
  // the "[warn" prefix covers both [warn] and [warning].
  if (has("[error]") || has("[fatal]")) return "syn-log-error";
  if (has("[warn")) return "syn-log-warn";
  if (has("[info]")) return "syn-log-info";
  if (has("[debug]")) return "syn-log-debug";
  return "syn-log-default";
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  // Reserves an eighth more than the input for the longer entities.
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> highlight_diff(std::string_view text) {
  std::string body;
  body.reserve(text.size() * 2);
  for_each_line(text,
                [&](std::string_view line) { append_element(body, diff_line_class(line), line); });
  // Always yields a fragment; empty text gives just the wrapper.
  return wrap(body);
}

std::optional<std::string> highlight_log(std::string_view text) {
  if (auto fragment = highlight_with_syntax(text, "log")) return fragment;
  std::string body;
  body.reserve(text.size() * 2);
  for_each_line(text,
                [&](std::string_view line) { append_element(body, log_line_class(line), line); });
  return wrap(body);
}

std::optional<std::string> highlight_with_syntax(std::string_view text,
                                                 std::string_view syntax_name) {
  // Only the first kMaxHighlightedLines lines reach the highlighter; when highlight_body gives
  // nothing, no fragment is made.
  auto body = syntax_set::highlight_body(text, syntax_name, kMaxHighlightedLines);
  if (!body) return std::nullopt;
  return wrap(*body);
}

}  // namespace tandrell
