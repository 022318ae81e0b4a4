/*
 * Sorts clipboard text into a subtype string and, for code-like kinds, adds highlighted HTML.
 * classify_content tries the kinds in a fixed order on the trimmed text, and the first match wins.
 * The order is: a one-line colour, JSON, diff, log, shell, text without code punctuation, then a
 * language named by the syntax set, by first-line markers or by guess_language. detect_content
 * highlights only non-plain, non-colour kinds within kMaxHighlightedBytes. detect_and_highlight
 * writes the result onto a non-empty text item.
 */
#include "clipboard/detect/content_detector.h"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "clipboard/detect/content_patterns.h"
#include "clipboard/detect/highlighter.h"
#include "clipboard/detect/language_guess.h"
#include "clipboard/detect/syntax_set.h"
#include "common/text.h"

namespace tandrell {
namespace {

namespace pat = content_patterns;

// kScannedLines bounds the lines the diff, stack-frame and shell checks see; kGuessedLines bounds
// those the language checks see.
constexpr std::size_t kScannedLines = 20;
constexpr std::size_t kGuessedLines = 40;
constexpr int kMaxJsonDepth = 127;

// The lines of a text, at most `limit`: pieces between line feeds, a carriage
// return just before a line feed dropped, no further line after a final feed.
std::vector<std::string_view> split_lines(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size() && lines.size() < limit) {
    std::size_t feed = text.find('\n', pos);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, feed - pos);
    // "a\r\nb\n" gives "a" and "b"; "a\n\nb" keeps the empty middle line.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    pos = feed + 1;
  }
  return lines;
}

// Validates without building a tree. Refusing depth beyond the bound also
// keeps hostile input (thousands of '[') cheap.
class JsonValidator final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Opening the 128th nested object or array returns false, which stops the parse and makes
  // is_json false; 127 levels still pass.
  bool start_object(std::size_t) override { return ++depth_ <= kMaxJsonDepth; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_ <= kMaxJsonDepth; }
  bool end_array() override { return --depth_, true; }
  // Errors end the parse with false rather than an exception, so sax_parse simply returns false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  int depth_ = 0;
};

bool is_json(std::string_view t) {
  // The parser would skip a leading byte-order mark, which is no JSON.
  if (t.empty() || t.starts_with("\xEF\xBB\xBF")) return false;
  JsonValidator validator;
  // Strict parsing rejects anything after the value, so "{} x" is not JSON; a bare literal such as
  // true is.
  return nlohmann::json::sax_parse(t.begin(), t.end(), &validator,
                                   nlohmann::json::input_format_t::json, /*strict=*/true);
}

bool is_diff(const std::vector<std::string_view>& lines) {
  int changed = 0;
  for (std::string_view line : lines) {
    // A hunk header, a "diff --git" line, or a line starting "--- " or "+++ " decides at once.
    // Otherwise at least two lines starting with '+' or '-' are needed.
    if (pat::search(line, pat::Pattern::DiffHunk)) return true;
    if (line.empty()) continue;
    if (line[0] == '+' || line[0] == '-') ++changed;
    if (line.size() >= 10 && line.starts_with("diff --git")) return true;
    if (line.starts_with("--- ") || line.starts_with("+++ ")) return true;
  }
  return changed >= 2;
}

bool is_log(std::string_view t, const std::vector<std::string_view>& lines) {
  // A log level anywhere in the whole text is enough. Stack frames count only within the scanned
  // lines, and two are needed.
  if (pat::search(t, pat::Pattern::LogLevel)) return true;
  int frames = 0;
  for (std::string_view line : lines) {
    if (pat::search(line, pat::Pattern::StackFrame) && ++frames >= 2) return true;
  }
  return false;
}

bool looks_plain(std::string_view t) {
  // One of these characters is enough to go on to the code checks: "Hello, world." stays plain,
  // but "a = b" does not.
  return t.find_first_of("#$()/:;<=>@[\\]{|}") == std::string_view::npos;
}

// Upper-cases the start of a text (at least `bytes` bytes of output where the
// text allows). Besides ASCII, the few characters whose upper case is made of
// ASCII letters are mapped, so that e.g. a dotless i still reads as "I".
std::string upper_prefix(std::string_view text, std::size_t bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < bytes) {
    auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out += (b0 >= 'a' && b0 <= 'z') ? static_cast<char>(b0 - 'a' + 'A') : static_cast<char>(b0);
      ++i;
      continue;
    }
    // A continuation byte or stray byte counts as length 1. substr shortens a sequence that is cut
    // off by the end of the text.
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
    std::string_view ch = text.substr(i, len);
    if (ch == "\xC5\xBF") {  // U+017F long s
      out += 'S';
    } else if (ch == "\xC4\xB1") {  // U+0131 dotless i
      out += 'I';
    } else if (ch.size() == 3 && ch.starts_with("\xEF\xAC") &&
               static_cast<unsigned char>(ch[2]) <= 0x86) {  // U+FB00..FB06 Latin ligatures
      static constexpr std::string_view kLigatures[] = {"FF", "FI", "FL", "FFI", "FFL", "ST", "ST"};
      out += kLigatures[static_cast<unsigned char>(ch[2]) - 0x80];
    } else {
      out += ch;
    }
    i += ch.size();
  }
  return out;
}

bool looks_sql(std::string_view first) {
  // Twelve bytes cover the longest keyword, "CREATE TABLE". For example, "select * from" becomes
  // "SELECT * FRO", which matches "SELECT ".
  const std::string upper = upper_prefix(first, 12);
  for (std::string_view keyword :
       {"SELECT ", "INSERT ", "UPDATE ", "DELETE FROM", "CREATE TABLE", "ALTER TABLE", "DROP "}) {
    if (std::string_view(upper).starts_with(keyword)) return true;
  }
  return false;
}

std::optional<std::string> marker_language(std::string_view t,
                                           const std::vector<std::string_view>& trimmed) {
  // f is the first trimmed line. The include test searches the whole text for C++ hints, so
  // "#include <stdio.h>" alone gives "C".
  const std::string_view f = trimmed.empty() ? std::string_view() : trimmed.front();
  auto contains = [&](std::string_view needle) { return t.find(needle) != std::string_view::npos; };
  if (f.starts_with("<!DOCTYPE") || f.starts_with("<html")) return "HTML";
  if (f.starts_with("<?xml")) return "XML";
  if (f.starts_with("<?php")) return "PHP";
  if (f.starts_with("apiVersion:")) return "YAML";
  if (f.starts_with("[package]") || f.starts_with("[dependencies]")) return "TOML";
  if (f.starts_with("FROM ") && contains("RUN ")) return "Dockerfile";
  if (f.starts_with("#include")) {
    return contains("iostream") || contains("std::") || contains("namespace") ? "C++" : "C";
  }
  if (f.starts_with("#define ") || f.starts_with("#ifndef ") || f.starts_with("#pragma ")) {
    return "C";
  }
  // Only a line of exactly three dashes is meant here; a first line starting "--- " was already
  // taken as a diff.
  if (f == "---") return "YAML";
  if (looks_sql(f)) return "SQL";
  return std::nullopt;
}

std::optional<std::string> code_language(std::string_view t, std::string_view first_line) {
  // A first-line match naming "Plain Text" is treated as no match, so the marker and guess checks
  // still run.
  if (auto name = syntax_set::find_by_first_line(first_line); name && *name != "Plain Text") {
    return name;
  }
  std::vector<std::string_view> trimmed = split_lines(t, kGuessedLines);
  // The markers and the guesser see each line as trim_unicode returns it.
  for (std::string_view& line : trimmed) line = trim_unicode(line);
  if (auto name = marker_language(t, trimmed)) return name;
  return guess_language(trimmed);
}

std::optional<std::string> html_for_class(std::string_view subtype, std::string_view text) {
  if (subtype == "error_log") return highlight_log(text);
  if (subtype == "diff") return highlight_diff(text);
  if (subtype == "terminal") return highlight_with_syntax(text, "Bourne Again Shell (bash)");
  if (subtype == "json") return highlight_with_syntax(text, "JSON");
  // The rest of a "code:" subtype is passed as the syntax name, e.g. "Rust" from "code:Rust".
  if (subtype.starts_with("code:")) return highlight_with_syntax(text, subtype.substr(5));
  return std::nullopt;
}

}  // namespace

std::string classify_content(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  const bool single_line = t.find('\n') == std::string_view::npos;
  // Only single-line text can be a colour, and the subtype carries the trimmed text after
  // "color:".
  if (single_line &&
      (pat::search(t, pat::Pattern::HexColor) || pat::search(t, pat::Pattern::RgbColor) ||
       pat::search(t, pat::Pattern::HslColor))) {
    return "color:" + std::string(t);
  }
  if (is_json(t)) return "json";
  const std::vector<std::string_view> lines = split_lines(t, kScannedLines);
  if (is_diff(lines)) return "diff";
  if (is_log(t, lines)) return "error_log";
  const std::string_view first = lines.empty() ? std::string_view() : lines.front();
  if (pat::search(first, pat::Pattern::ShellPrompt) ||
      pat::search(first, pat::Pattern::ShellCommand)) {
    return "terminal";
  }
  if (looks_plain(t)) return "plain";
  // Code-looking text that no language check recognises falls back to "plain".
  if (auto language = code_language(t, first)) return "code:" + *language;
  return "plain";
}

ContentDetection detect_content(std::string_view text) {
  ContentDetection d;
  d.subtype = classify_content(text);
  if (d.subtype == "plain" || d.subtype.starts_with("color:")) return d;
  // Above kMaxHighlightedBytes the subtype is kept, but replaces_html stays false, so the item
  // keeps its existing highlight.
  if (text.size() > kMaxHighlightedBytes) return d;
  d.replaces_html = true;
  // A highlighter that returns nothing still clears the item's old HTML once this detection is
  // applied.
  d.highlighted_html = html_for_class(d.subtype, text);
  return d;
}

void apply_content_detection(ClipboardItem& item, ContentDetection detection) {
  item.content_subtype = std::move(detection.subtype);
  // When replaces_html is set, highlighted_html is overwritten even with an empty value.
  if (detection.replaces_html) item.highlighted_html = std::move(detection.highlighted_html);
}

void detect_and_highlight(ClipboardItem& item) {
  // Non-text items, and items with missing or empty text, keep their subtype and HTML as they
  // were.
  if (item.content_type != ContentType::Text || !item.content_text || item.content_text->empty()) {
    return;
  }
  apply_content_detection(item, detect_content(*item.content_text));
}

}  // namespace tandrell
