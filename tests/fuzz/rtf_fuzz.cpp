// libFuzzer target: rich text of any bytes must give a text or an error,
// never a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <span>

#include "clipboard/rtf/rtf_markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = tandrell::rtf_to_markdown(std::span<const uint8_t>(data, size));
  if (r.ok() && r->size() > tandrell::kMaxMarkdownBytes) __builtin_trap();
  return 0;
}
