// Content detection plus highlighted HTML of code texts of 1, 10 and 100 KB
// (decimal; 100,000 bytes is the largest text that still gets HTML).
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "clipboard/detect/content_detector.h"

namespace {

// A C++ sample repeated to fill each size, so the cut may fall in the middle of a line.
constexpr const char* kCpp = R"cpp(#include <iostream>
#include <vector>

                                   namespace demo {

                                   // Sums the even values of a list.
                                   template <class T>
                                   T sum_even(const std::vector<T>& values) {
                                     T total{};
                                     for (const T& v : values) {
                                       if (v % 2 == 0) total += v; /* even only */
                                     }
                                     return total;
                                   }

                                   }  // namespace demo

                                   int main(int argc, char** argv) {
                                     std::vector<int> v{1, 2, 3, 4, 5, 6};
                                     std::cout << "sum: " << demo::sum_even(v) << '\n';
                                     return argc > 1 ? 1 : 0;
                                   }
)cpp";

constexpr const char* kPython = R"py(import os
from dataclasses import dataclass


@dataclass
class Entry:
    name: str
    size: int = 0

    def describe(self) -> str:
        return f"{self.name} ({self.size} bytes)"


def scan(folder):
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            yield Entry(name, os.path.getsize(path))


if __name__ == "__main__":
    for entry in scan("."):
        print(entry.describe())
)py";

// Repeats unit until size is reached and cuts the last copy, so the result is exactly size bytes;
// for example, 1000 from a longer unit is its first 1000 bytes.
std::string text_of_size(const char* unit, size_t size) {
  std::string text;
  while (text.size() < size) text += unit;
  text.resize(size);
  return text;
}

void run(benchmark::State& state, const char* unit) {
  const std::string text = text_of_size(unit, static_cast<size_t>(state.range(0)));
  auto warm = tandrell::detect_content(text);  // this thread's highlighter is built once
  // A text that comes back without highlighted HTML marks this run with an error instead of timing
  // detection alone.
  if (!warm.highlighted_html) state.SkipWithError("no HTML");
  for (auto _ : state) {
    auto d = tandrell::detect_content(text);
    benchmark::DoNotOptimize(d);
  }
  // Throughput counts the input size once per call, so the figures compare across the three sizes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
  // The label shows the subtype that the warm-up call found.
  state.SetLabel(warm.subtype);
}

void BM_DetectAndHighlightCpp(benchmark::State& state) {
  run(state, kCpp);
}
void BM_DetectAndHighlightPython(benchmark::State& state) {
  run(state, kPython);
}

void BM_ClassifyOnlyCpp(benchmark::State& state) {
  const std::string text = text_of_size(kCpp, static_cast<size_t>(state.range(0)));
  // Classification alone, without HTML, separates its cost from that of highlighting.
  for (auto _ : state) benchmark::DoNotOptimize(tandrell::classify_content(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The first highlighting on a fresh thread also builds that thread's syntax
// repository (a command thread pays this once).
void BM_FirstCallOnNewThread(benchmark::State& state) {
  const std::string text = text_of_size(kCpp, 10000);
  for (auto _ : state) {
    // A new thread per iteration, so each call pays that thread's first-use setup, and joining
    // inside the loop keeps the thread's start and end in the timing.
    std::thread t([&] { benchmark::DoNotOptimize(tandrell::detect_content(text)); });
    t.join();
  }
}

BENCHMARK(BM_DetectAndHighlightCpp)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectAndHighlightPython)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassifyOnlyCpp)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
// Real time, since the work runs on the spawned thread rather than on the benchmark thread.
BENCHMARK(BM_FirstCallOnNewThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
