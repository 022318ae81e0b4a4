// A bounded mutation run over content detection: random edits of typical
// clipboard texts (including invalid UTF-8 and deep nesting) must never crash
// and must always give a class and, when present, a well-formed fragment.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clipboard/detect/content_detector.h"

namespace tandrell {
namespace {

// Built once on first use and shared by the test's choice of start text and by the splice edit in
// mutate. With 14 seeds and 6000 runs, each seed is the start text of about 428 runs.
const std::vector<std::string>& seeds() {
  static const std::vector<std::string> s = {
      "#fff",
      "rgb(1, 2, 3)",
      "{\"a\": [1, {\"b\": \"c\"}]}",
      "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n",
      "[ERROR] x\n    at f (a.js:1:2)\n",
      "$ git status",
      "SELECT a FROM b WHERE c = 1",
      "#!/bin/bash\nif [ -f x ]; then\n  echo y\nfi\n",
      "<?xml version=\"1.0\"?>\n<a>&amp;</a>",
      "#include <iostream>\nint main() { /* c */ return 0; }",
      "def f(self):\n    pass\n",
      "<!DOCTYPE html><html><body>\"'</body></html>",
      "\xff\xfe\xc3(\xe2\x82",
      "\u3000\u00a0\r\n",
  };
  return s;
}

// Applies 1 to 8 random edits, since rng() % 8 gives 0 to 7. Each edit picks a spot and one of six
// operations.
std::string mutate(std::string text, std::mt19937& rng) {
  static const std::string kBytes = "{}[]()<>\"'\\:;,-+@#$/\n\r\t x0a\xc3\xa9\xe2\x80\xa8\xff";
  std::uniform_int_distribution<int> op(0, 5);
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    // The spot may equal text.size(), so an insert can append. Erase and overwrite need a byte at
    // the spot, hence their guards.
    const size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    switch (op(rng)) {
      case 0:
        text.insert(at, 1, kBytes[rng() % kBytes.size()]);
        break;
      case 1:
        if (at < text.size()) text.erase(at, 1 + rng() % 4);
        break;
      case 2:
        if (at < text.size()) text[at] = static_cast<char>(rng() & 0xff);
        break;
      case 3:
        text.insert(at, seeds()[rng() % seeds().size()]);
        break;
      case 4:
        // A run of 1 to 300 copies of one of four characters builds deep bracket nesting, or long
        // runs of line feeds or dashes.
        text.insert(at, std::string(1 + rng() % 300, "[{\n-"[rng() % 4]));
        break;
      default:
        // Appends a prefix shorter than the text. The empty check keeps rng() % 0 from dividing by
        // zero.
        if (!text.empty()) text += text.substr(0, rng() % text.size());
        break;
    }
  }
  return text;
}

TEST(ContentDetectionFuzz, RandomTextsNeverBreakDetection) {
  // A fixed seed makes every run the same, so the index streamed with each assertion names the
  // failing case.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 6000; ++i) {
    const std::string text = mutate(seeds()[i % seeds().size()], rng);
    ContentDetection d = detect_content(text);
    ASSERT_FALSE(d.subtype.empty()) << i;
    if (d.highlighted_html) {
      ASSERT_TRUE(d.highlighted_html->starts_with("<pre class=\"syntax-highlight\"><code>")) << i;
      ASSERT_TRUE(d.highlighted_html->ends_with("</code></pre>")) << i;
    }
    ASSERT_EQ(classify_content(text), d.subtype) << i;  // same text, same class
  }
}

}  // namespace
}  // namespace tandrell
