#include "common/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tandrell {
namespace {

void write_line(FILE* stream, std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  // stdio locks the stream for the whole call, which keeps a line in one piece.
  std::fwrite(buf.data(), 1, buf.size(), stream);
  std::fflush(stream);
}

}  // namespace

void log_err(std::string_view line) { write_line(stderr, line); }
void log_out(std::string_view line) { write_line(stdout, line); }

}  // namespace tandrell
