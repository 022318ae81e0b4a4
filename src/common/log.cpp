#include "common/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tandrell {
namespace {

void write_line(FILE* stream, std::string_view line) {
  std::string buf = urls_for_log(line);
  buf.push_back('\n');
  // stdio locks the stream for the whole call, which keeps a line in one piece.
  std::fwrite(buf.data(), 1, buf.size(), stream);
  std::fflush(stream);
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where an address written in running text ends: characters that no address
// holds unescaped.
bool ends_address(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7f) return true;
  return c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' || c == '\\';
}

bool is_closing_punctuation(char c) {
  return c == ')' || c == ']' || c == '}' || c == ',' || c == '.' || c == ';' || c == ':' ||
         c == '!';
}

}  // namespace

std::string url_for_log(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  std::string_view kept = url.substr(0, cut);
  // The authority follows the first "//": a user name and password end at
  // its last "@".
  const auto slashes = kept.find("//");
  if (slashes != std::string_view::npos) {
    const auto host = slashes + 2;
    const auto end = kept.find('/', host);
    const auto at = kept.substr(host, end == std::string_view::npos ? end : end - host).rfind('@');
    if (at != std::string_view::npos) {
      std::string out(kept.substr(0, host));
      out.append(kept.substr(host + at + 1));
      return out;
    }
  }
  return std::string(kept);
}

std::string urls_for_log(std::string_view text) {
  std::string out;
  std::size_t done = 0;
  std::size_t from = 0;
  while (true) {
    const auto mark = text.find("://", from);
    if (mark == std::string_view::npos) break;
    std::size_t start = mark;
    while (start > done && is_scheme_char(text[start - 1])) --start;
    // A scheme starts with a letter: skip digits or signs before one.
    while (start < mark && !is_letter(text[start])) ++start;
    if (start == mark) {
      from = mark + 3;
      continue;
    }
    std::size_t end = mark + 3;
    while (end < text.size() && !ends_address(text[end])) ++end;
    const std::string_view address = text.substr(start, end - start);
    std::string shown = url_for_log(address);
    if (const auto cut = address.find_first_of("?#"); cut != std::string_view::npos) {
      std::size_t tail = address.size();
      while (tail > cut + 1 && is_closing_punctuation(address[tail - 1])) --tail;
      shown.append(address.substr(tail));
    }
    out.append(text.substr(done, start - done));
    out.append(shown);
    done = from = end;
  }
  if (done == 0) return std::string(text);
  out.append(text.substr(done));
  return out;
}

void log_err(std::string_view line) { write_line(stderr, line); }
void log_out(std::string_view line) { write_line(stdout, line); }

}  // namespace tandrell
