// Rich text of about 1 MB, shaped like what word processors put on the
// clipboard: a font and colour table, then paragraphs with mixed emphasis,
// code-page bytes and Unicode escapes.
#include <benchmark/benchmark.h>

#include <string>

#include "clipboard/rtf/rtf_markdown.h"

namespace tandrell {
namespace {

// Repeats one paragraph until the string reaches target_bytes, so the result overshoots by up to
// one paragraph plus the closing brace; the benchmark therefore counts bytes from doc.size(), not
// from the target.
std::string document(size_t target_bytes) {
  std::string s =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
      "{\\f1\\froman\\fcharset204 Times;}}{\\colortbl;\\red255\\green0\\blue0;}"
      "{\\*\\generator Writer;}\\viewkind4\\uc1\n";
  int n = 0;
  while (s.size() < target_bytes) {
    s += "\\pard\\sa200\\sl276\\slmult1";
    // Every third paragraph (n = 0, 3, 6, …) is centred, so alignment changes through the
    // document.
    if (n % 3 == 0) s += "\\qc";
    s += "\\f0\\fs22 Paragraph " + std::to_string(n) +
         " has \\b bold\\b0 , \\i italic\\i0  and \\ul underlined\\ulnone  words, caf\\'e9 "
         "na\\'efve \\u8364?\\u8212? {\\f1 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2} and plain text that "
         "runs on for a while to fill the line like real prose does.\\par\n";
    ++n;
  }
  return s + "}";
}

void BM_RtfToMarkdown1MB(benchmark::State& state) {
  const std::string doc = document(1 << 20);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
  for (auto _ : state) {
    auto md = rtf_to_markdown(bytes);
    // DoNotOptimize on the result's data keeps the conversion from being optimised away.
    benchmark::DoNotOptimize(md->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_RtfToMarkdown1MB)->Unit(benchmark::kMillisecond);

// Feeds about 1 MB of HTML, with style blocks both in the head and inside paragraphs, through the
// same rtf_to_markdown entry point.
void BM_HtmlStyleStrip1MB(benchmark::State& state) {
  std::string html = "<html><head><style>p{margin:0}</style></head><body>";
  while (html.size() < (1 << 20)) html += "<p><b>Some</b> text <style>.x{}</style>more text</p>\n";
  html += "</body></html>";
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(html.data()), html.size());
  for (auto _ : state) benchmark::DoNotOptimize(rtf_to_markdown(bytes)->data());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(html.size()));
}
BENCHMARK(BM_HtmlStyleStrip1MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tandrell

BENCHMARK_MAIN();
