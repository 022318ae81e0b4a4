// Cost of reading an outside page's metadata: a typical page, and the worst
// case the parse cut allows (nesting as deep as the cut page can hold).
#include <benchmark/benchmark.h>

#include <string>

#include "clipboard/og/html_meta.h"
#include "clipboard/og/url_resolve.h"

namespace {

std::string typical_page() {
  // The head holds the og:image and two icons. The body repeats one small block until the page
  // reaches 200 KiB (200 << 10 = 204,800 bytes).
  std::string page = R"(<!doctype html><html><head><title>An article</title>
    <meta property="og:image" content="/images/og.png">
    <link rel="icon" sizes="32x32" href="/32.png"><link rel="icon" sizes="192x192" href="/192.png">
    </head><body>)";
  while (page.size() < (200u << 10)) {
    page += "<div class=\"c\"><p>Some <b>text</b> with <a href=\"/x\">a link</a>.</p></div>\n";
  }
  return page + "</body></html>";
}

void BM_MetadataOfTypicalPage(benchmark::State& state) {
  const std::string page = typical_page();
  for (auto _ : state) {
    tandrell::og::HtmlDocument doc(page);
    benchmark::DoNotOptimize(tandrell::og::find_og_image(doc, "https://example.com/a"));
  }
  // Bytes processed is the page size times the iterations.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_DeepNestingAtTheCut(benchmark::State& state) {
  std::string page;
  while (page.size() < 2 * tandrell::og::kMaxParsedPageBytes) page += "<div>";
  for (auto _ : state) {
    tandrell::og::HtmlDocument doc(page);
    benchmark::DoNotOptimize(tandrell::og::meta_content(doc, "meta[name=\"x\"]"));
  }
}

void BM_ResolveUrl(benchmark::State& state) {
  for (auto _ : state) {
    // A relative path containing a space, resolved against a base with an upper-case host, a query
    // and a fragment.
    benchmark::DoNotOptimize(
        tandrell::og::resolve_url("../img/og image.png", "https://Example.com/a/b/c?q#f"));
  }
}

}  // namespace

BENCHMARK(BM_MetadataOfTypicalPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepNestingAtTheCut)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ResolveUrl)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
