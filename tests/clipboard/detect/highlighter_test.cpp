/*
 * Checks the HTML producers directly: escape_html, the per-line diff and log highlighters, and
 * highlight_with_syntax, which finds a syntax by display name or file extension. Every fragment is
 * wrapped in kOpen and kClose. The diff and log forms give one span per line, so line_classes
 * reads back their class sequence. Tests compare exact fragments where the form is simple and
 * search for known spans otherwise. The last test runs the syntax highlighter from eight threads
 * and checks each result against a single-threaded run.
 */
#include "clipboard/detect/highlighter.h"

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tandrell {
namespace {

constexpr std::string_view kOpen = "<pre class=\"syntax-highlight\"><code>";
constexpr std::string_view kClose = "</code></pre>";

std::string fragment(std::string_view body) {
  return std::string(kOpen) + std::string(body) + std::string(kClose);
}

// The class of every line element, in order.
std::vector<std::string> line_classes(const std::string& html) {
  // Collects the class attribute of each span in order. The search resumes just after the marker,
  // and the class ends at the next double quote.
  std::vector<std::string> out;
  const std::string marker = "<span class=\"";
  for (size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at)) {
    at += marker.size();
    out.push_back(html.substr(at, html.find('"', at) - at));
  }
  return out;
}

size_t count(const std::string& text, std::string_view needle) {
  size_t n = 0;
  // Resuming at at + 1 counts overlapping matches too.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(EscapeHtml, EscapesFourCharactersOnce) {
  // Only <, >, & and the double quote are escaped; the apostrophe is kept. An existing entity is
  // escaped again rather than left as it is.
  EXPECT_EQ(escape_html("a<b & \"c\" 'd' &lt;"), "a&lt;b &amp; &quot;c&quot; 'd' &amp;lt;");
  EXPECT_EQ(escape_html(""), "");
}

TEST(HighlightDiff, ClassesPerLine) {
  auto html = highlight_diff("--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-old\n+new\n same\n");
  ASSERT_TRUE(html);
  EXPECT_EQ(line_classes(*html),
            (std::vector<std::string>{"syn-diff-header", "syn-diff-header", "syn-diff-hunk",
                                      "syn-diff-del", "syn-diff-add", "syn-diff-ctx"}));
  // A bare "+++" or "---" is context, not a header, and a bare "+" is an addition. A hunk needs no
  // space after @@.
  EXPECT_EQ(line_classes(*highlight_diff("+++\n+\n\ndiff --git a/y b/y\n---\n@@-1 +2@@ x")),
            (std::vector<std::string>{"syn-diff-ctx", "syn-diff-add", "syn-diff-ctx",
                                      "syn-diff-header", "syn-diff-ctx", "syn-diff-hunk"}));
}

TEST(HighlightDiff, ExactFragment) {
  // Each line becomes one span followed by a line feed, and empty input gives the bare wrapper.
  EXPECT_EQ(highlight_diff("-a"), fragment("<span class=\"syn-diff-del\">-a</span>\n"));
  EXPECT_EQ(highlight_diff(""), fragment(""));
  // Line endings are dropped from the text (CR too); the text is escaped.
  EXPECT_EQ(highlight_diff("+<b>\r\n\r\n"),
            fragment("<span class=\"syn-diff-add\">+&lt;b&gt;</span>\n"
                     "<span class=\"syn-diff-ctx\"></span>\n"));
}

TEST(HighlightLog, ClassesPerLine) {
  // Level tags are read in any letter case, with FATAL counting as an error. A line with no tag
  // gets the default class.
  auto html = highlight_log(
      "2024-01-01 [ERROR] failed\n[Warning] slow\n[FATAL] gone\n[info] ok\n[Debug] x\n"
      "    at main (app.js:1:2)\n");
  ASSERT_TRUE(html);
  EXPECT_EQ(line_classes(*html),
            (std::vector<std::string>{"syn-log-error", "syn-log-warn", "syn-log-error",
                                      "syn-log-info", "syn-log-debug", "syn-log-default"}));
  // No element for the empty piece after the final line feed; original case kept.
  EXPECT_EQ(highlight_log("[Info] \"ok\"\n"),
            fragment("<span class=\"syn-log-info\">[Info] &quot;ok&quot;</span>\n"));
}

TEST(HighlightWithSyntax, KnownAndUnknownNames) {
  // Each display name here must find a syntax.
  for (const char* name :
       {"Bourne Again Shell (bash)", "JSON", "HTML", "XML", "PHP", "YAML", "C", "C++", "SQL",
        "Java", "JavaScript", "Python", "Rust", "Go", "CSS", "C#", "Ruby", "Diff", "Plain Text"}) {
    EXPECT_TRUE(highlight_with_syntax("x = 1\n", name).has_value()) << name;
  }
  // These find none: names with no syntax, a lower-case display name, or an empty name. Display
  // names must match exactly, unlike the extension below.
  for (const char* name :
       {"TypeScript", "Swift", "Kotlin", "TOML", "Dockerfile", "log", "python", ""}) {
    EXPECT_FALSE(highlight_with_syntax("x = 1\n", name).has_value()) << name;
  }
  // A file extension finds its syntax, regardless of ASCII letter case.
  EXPECT_EQ(highlight_with_syntax("def f(): pass\n", "PY"),
            highlight_with_syntax("def f(): pass\n", "Python"));
  // Empty text gives the bare wrapper, as in the diff form.
  EXPECT_EQ(highlight_with_syntax("", "C"), fragment(""));
}

TEST(HighlightWithSyntax, JsonScopesAndEscapes) {
  // In syntax highlighting the apostrophe is escaped as &#39;, unlike escape_html. The parts of a
  // scope are joined with spaces into one class.
  auto html = highlight_with_syntax("{\"key\": \"it's <b>\", \"n\": [1, true]}\n", "JSON");
  ASSERT_TRUE(html);
  const std::string& h = *html;
  EXPECT_TRUE(h.starts_with(kOpen) && h.ends_with(kClose)) << h;
  EXPECT_NE(h.find("<span class=\"syn-entity syn-name syn-tag syn-key\">&quot;key&quot;</span>"),
            std::string::npos)
      << h;
  EXPECT_NE(h.find("&quot;it&#39;s &lt;b&gt;&quot;"), std::string::npos) << h;
  EXPECT_NE(h.find("<span class=\"syn-punctuation syn-separator\">"), std::string::npos) << h;
  EXPECT_NE(h.find("<span class=\"syn-constant syn-numeric syn-integer\">1</span>"),
            std::string::npos)
      << h;
  // No span may carry an empty class or wrap empty text.
  EXPECT_EQ(h.find("<span class=\"\""), std::string::npos) << h;
  EXPECT_EQ(h.find("\"></span>"), std::string::npos) << h;  // no empty spans
}

TEST(HighlightWithSyntax, CodeScopesAndLineEndings) {
  // The text mixes CRLF and LF line endings and opens a block comment on one line that closes on
  // the next.
  auto html =
      highlight_with_syntax("int main() {\r\n  /* one\n     two */ return 0; // done\n}", "C++");
  ASSERT_TRUE(html);
  const std::string& h = *html;
  EXPECT_NE(h.find("<span class=\"syn-storage syn-type\">int</span>"), std::string::npos) << h;
  EXPECT_NE(h.find("<span class=\"syn-punctuation\">()</span>"), std::string::npos) << h;
  EXPECT_NE(h.find("<span class=\"syn-keyword syn-control\">return</span>"), std::string::npos)
      << h;
  // A block comment stays a block comment on its second line.
  EXPECT_NE(h.find("<span class=\"syn-comment syn-block\">/* one</span>\n"), std::string::npos)
      << h;
  EXPECT_NE(h.find("<span class=\"syn-comment syn-block\">     two */</span>"), std::string::npos)
      << h;
  EXPECT_NE(h.find("<span class=\"syn-comment syn-line\">// done</span>"), std::string::npos) << h;
  // Line endings are kept as they were, and no line feed is added at the end.
  EXPECT_NE(h.find("{</span>\r\n"), std::string::npos) << h;
  EXPECT_TRUE(h.ends_with("}</span>" + std::string(kClose))) << h;
}

TEST(HighlightWithSyntax, OnlyTheFirstHundredLines) {
  std::string text;
  // Each of the 150 lines carries its own line feed. With only 100 rendered, the output holds
  // exactly 100, since the wrapper adds none.
  for (int i = 1; i <= 150; ++i) text += "echo line" + std::to_string(i) + "\n";
  auto html = highlight_with_syntax(text, "Bourne Again Shell (bash)");
  ASSERT_TRUE(html);
  EXPECT_EQ(count(*html, "\n"), 100u);
  EXPECT_NE(html->find("line100"), std::string::npos);
  EXPECT_EQ(html->find("line101"), std::string::npos);
}

TEST(HighlightWithSyntax, EightThreadsAtOnce) {
  const std::vector<std::pair<std::string, std::string>> jobs = {
      {"C++", "#include <map>\nint main() { std::map<int, int> m; return m.size(); }\n"},
      {"Python", "def f(x):\n    return [i * 2 for i in x]  # twice\n"},
      {"JSON", "{\"a\": [1, 2, {\"b\": null}]}\n"},
      {"Bourne Again Shell (bash)", "for f in *; do echo \"$f\"; done\n"},
      {"Rust", "fn main() { let mut v = Vec::new(); v.push(1); }\n"},
      {"HTML", "<!DOCTYPE html>\n<p class=\"x\">Hi &amp; bye</p>\n"},
      {"PHP", "<?php\nfunction f($a) { return $a . 'x'; }\n"},
      {"YAML", "a: [1, 2]\nb: {c: \"d\"}\n"},
  };
  // The threads start together on definitions nobody has loaded yet, since a
  // warm start would hide unsafe sharing.
  constexpr int kThreads = 8;
  // One slot per thread and job. Each thread writes only its own row, so no lock is needed.
  std::vector<std::vector<std::optional<std::string>>> results(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // After counting itself in, each thread spins until all have arrived, so all begin at the
      // same moment.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      results[t].resize(jobs.size());
      for (int round = 0; round < 10; ++round) {
        for (size_t k = 0; k < jobs.size(); ++k) {
          // Each thread starts at a different job, offset by its index, so threads load different
          // syntaxes first.
          const size_t j = (k + t) % jobs.size();
          auto html = highlight_with_syntax(jobs[j].second, jobs[j].first);
          // Round 0 stores the result. Any later round that differs replaces it with "differs",
          // which can match no fragment.
          if (round == 0 || results[t][j] != html) results[t][j] = round == 0 ? html : "differs";
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t j = 0; j < jobs.size(); ++j) {
    // Computed after the threads finish, as the reference each thread's results must equal.
    const auto expected = highlight_with_syntax(jobs[j].second, jobs[j].first);
    ASSERT_TRUE(expected) << jobs[j].first;
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(results[t][j], expected) << jobs[j].first << " on thread " << t;
    }
  }
}

}  // namespace
}  // namespace tandrell
