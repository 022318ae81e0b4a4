/*
 * Guesses a programming language from a few code lines by scoring them. A fixed table gives each
 * of thirteen languages a list of rules, and each rule is a line test with a point value.
 * guess_language runs every rule of every language over every line and sums the points that fire.
 * It keeps the language with the best total, provided that total is at least 3. The table is built
 * once on first use and is only read afterwards.
 */
#include "clipboard/detect/language_guess.h"

#include <array>
#include <initializer_list>
#include <vector>

namespace tandrell {
namespace {

using Line = std::string_view;

// True when the line starts with any of the prefixes; the first hit ends the search.
bool begins(Line l, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes) {
    if (l.starts_with(p)) return true;
  }
  return false;
}
// True when any needle occurs anywhere in the line, so has(l, {"."}) also fires on a dot inside a
// string or comment.
bool has(Line l, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (l.find(n) != std::string_view::npos) return true;
  }
  return false;
}
bool ends(Line l, std::string_view suffix) {
  return l.ends_with(suffix);
}

// One scoring test: every line that passes `test` adds `points` to its language, and several rules
// of one language may fire on the same line.
struct Rule {
  int points;
  bool (*test)(Line);
};

// The name is what guess_language returns when this language wins.
struct Language {
  std::string_view name;
  std::vector<Rule> rules;
};

// Tried in this order; a later language must score strictly higher to win.
const std::array<Language, 13>& languages() {
  // The lambdas capture nothing, so each converts to the plain function pointer that Rule holds;
  // the order of entries decides ties.
  static const std::array<Language, 13> table{{
      {"Java",
       {
           {3, [](Line l) { return begins(l, {"package "}) && has(l, {"."}) && ends(l, ";"); }},
           {2,
            [](Line l) {
              // The " from " exclusion keeps module imports such as "import x from 'y';" out of
              // Java; those score under TypeScript and JavaScript instead.
              return begins(l, {"import "}) && has(l, {"."}) && ends(l, ";") && !has(l, {" from "});
            }},
           {3,
            [](Line l) {
              // Three points, so one such declaration line reaches the threshold on its own.
              return begins(l, {"public class ", "public interface ", "public enum ",
                                "public abstract class "});
            }},
           {1,
            [](Line l) {
              // A line needs a parenthesis or an assignment as well; "private int x = 0;" earns
              // one point, too few on its own.
              return begins(l, {"private ", "protected "}) && has(l, {"(", " = "});
            }},
           {3,
            [](Line l) {
              // Annotations must start the line; "@Override" alone scores 3 for Java.
              return begins(l, {"@Override", "@Autowired", "@Service", "@Component", "@Bean",
                                "@RequestMapping", "@Entity", "@Id"});
            }},
           {2,
            [](Line l) {
              return has(l, {"System.out.", "System.err."});
            }},
           {2, [](Line l) { return has(l, {"throws "}) && has(l, {"Exception"}); }},
       }},
      {"TypeScript",
       {
           {2, [](Line l) { return begins(l, {"import "}) && has(l, {" from "}); }},
           {2, [](Line l) { return begins(l, {"export "}); }},
           {2,
            [](Line l) {
              // The blank after the colon is required, so "x: string" matches and "x:string" does
              // not.
              return has(l, {": string", ": number", ": boolean", ": Record<", ": Array<"});
            }},
           {3,
            [](Line l) {
              // Three points, so a lone "interface Props {" line is enough for TypeScript.
              return begins(l, {"interface ", "export interface "});
            }},
           {2,
            [](Line l) {
              // "type Id = string" scores 2. A Go line such as "type T struct {" lacks " = " and
              // never gets here.
              return begins(l, {"type "}) && has(l, {" = "}) && !has(l, {" struct "});
            }},
           {2,
            [](Line l) {
              return has(l, {"React.", "useState(", "useEffect("});
            }},
       }},
      {"JavaScript",
       {
           {2, [](Line l) { return begins(l, {"import "}) && has(l, {" from "}); }},
           {2,
            [](Line l) {
              // "export " is shared with TypeScript, so an export line adds 2 to both languages.
              return begins(l, {"export ", "module.exports"});
            }},
           {2,
            [](Line l) {
              return begins(l, {"function ", "async function "});
            }},
           {2, [](Line l) { return has(l, {"require("}); }},
           {2,
            [](Line l) {
              return has(l, {"console.log", "console.error"});
            }},
           {1,
            [](Line l) {
              // Arrow functions earn only one point, and only when followed by a brace or
              // parenthesis.
              return has(l, {"=> {", "=> ("});
            }},
           {1,
            [](Line l) {
              // TypeScript has no rule for these keywords, so a "const" line adds a point for
              // JavaScript alone.
              return begins(l, {"const ", "let "});
            }},
       }},
      {"Python",
       {
           {3, [](Line l) { return begins(l, {"def "}) && has(l, {"("}) && ends(l, ":"); }},
           {3, [](Line l) { return begins(l, {"class "}) && ends(l, ":"); }},
           {3, [](Line l) { return begins(l, {"from "}) && has(l, {" import "}); }},
           {1,
            [](Line l) {
              // A plain "import os" earns one point. Lines with a brace, a trailing semicolon or "
              // from " are left to the other import rules.
              return begins(l, {"import "}) && !has(l, {"{"}) && !ends(l, ";") &&
                     !has(l, {" from "});
            }},
           {3,
            [](Line l) {
              return begins(l, {"elif ", "except ", "except:", "finally:"});
            }},
           {2,
            [](Line l) {
              // "def f(self, x):" fires both this rule and the def rule, for 3 + 2 = 5.
              return has(l, {"self.", "self,"});
            }},
           {5, [](Line l) { return begins(l, {"if __name__"}); }},
           {3,
            [](Line l) {
              // Only decorators naming one of these four words count; a bare "@" line scores
              // nothing here.
              return begins(l, {"@"}) &&
                     has(l, {"property", "staticmethod", "classmethod", "dataclass"});
            }},
       }},
      {"Rust",
       {
           {3, [](Line l) { return begins(l, {"use "}) && has(l, {"::"}) && ends(l, ";"); }},
           {3,
            [](Line l) {
              // Any of these prefixes gives 3, so one Rust function header reaches the threshold.
              return begins(l, {"fn ", "pub fn ", "async fn ", "pub async fn "});
            }},
           {3, [](Line l) { return begins(l, {"let mut "}); }},
           {2,
            [](Line l) {
              return begins(l, {"struct ", "pub struct "});
            }},
           {3,
            [](Line l) {
              return begins(l, {"impl ", "impl<"});
            }},
           {2,
            [](Line l) {
              return begins(l, {"enum ", "pub enum "});
            }},
           {2, [](Line l) { return begins(l, {"#["}) && has(l, {"]"}); }},
           {2,
            [](Line l) {
              return begins(l, {"mod ", "pub mod "});
            }},
           {2,
            [](Line l) {
              return has(l, {"unwrap()", ".expect("});
            }},
           {2,
            [](Line l) {
              return has(l, {"Result<", "Option<"});
            }},
           {3,
            [](Line l) {
              // "pub fn get(&self) -> u32 {" scores 3 for the fn rule plus 3 here, 6 in all.
              return has(l, {"&self", "&mut self"});
            }},
       }},
      {"Go",
       {
           {3, [](Line l) { return begins(l, {"package "}) && !has(l, {"."}) && !ends(l, ";"); }},
           {3, [](Line l) { return begins(l, {"func "}) && !has(l, {"->"}); }},
           {3, [](Line l) { return l == "import ("; }},
           {2, [](Line l) { return has(l, {":= "}); }},
           {3,
            [](Line l) {
              // "type T struct {" scores 3; the TypeScript type rule needs " = " and so skips it.
              return begins(l, {"type "}) && has(l, {" struct {", " interface {"});
            }},
           {2, [](Line l) { return has(l, {"fmt."}); }},
           {3, [](Line l) { return begins(l, {"defer "}); }},
           {3, [](Line l) { return has(l, {"err != nil"}); }},
       }},
      {"Swift",
       {
           {5,
            [](Line l) {
              // Five points at once: one of these imports alone passes the threshold of 3.
              return begins(
                  l, {"import Foundation", "import UIKit", "import SwiftUI", "import Combine"});
            }},
           {3, [](Line l) { return begins(l, {"guard "}); }},
           {3,
            [](Line l) {
              // Property wrappers and attributes must open the line to count.
              return begins(l, {"@objc", "@IBOutlet", "@IBAction", "@Published", "@State",
                                "@Binding", "@Environment"});
            }},
           {2, [](Line l) { return begins(l, {"func "}) && has(l, {"->"}); }},
       }},
      {"CSS",
       {
           {2,
            [](Line l) {
              // A selector line such as ".card {" or ":root {" scores 2; it must end with the
              // opening brace.
              return begins(l, {".", "#", "@media", "@keyframes", ":root"}) && ends(l, "{");
            }},
           {2,
            [](Line l) {
              // A declaration such as "margin: 0 auto;" scores 2. The property words are matched
              // as substrings, so "background-color: red;" matches as well.
              return ends(l, ";") && has(l, {": "}) &&
                     has(l,
                         {"color",          "background", "margin",     "padding",    "display",
                          "flex",           "grid",       "font",       "border",     "width",
                          "height",         "position",   "z-index",    "opacity",    "transform",
                          "transition",     "overflow",   "text-align", "box-shadow", "align-items",
                          "justify-content"});
            }},
           {2,
            [](Line l) {
              return begins(l, {"@import", "@tailwind"});
            }},
       }},
      {"C#",
       {
           {2,
            [](Line l) {
              // Lines holding "::", such as "using std::string;", score nothing; "using
              // System.Text;" scores 2.
              return begins(l, {"using "}) && has(l, {"."}) && ends(l, ";") && !has(l, {"::"});
            }},
           {3, [](Line l) { return begins(l, {"namespace "}) && has(l, {"."}); }},
           {3,
            [](Line l) {
              return has(
                  l, {"[Serializable]", "[HttpGet]", "[HttpPost]", "[Route(", "[ApiController]"});
            }},
           {2,
            [](Line l) {
              return has(l, {"async Task<", "IEnumerable<"});
            }},
       }},
      {"Ruby",
       {
           {3,
            [](Line l) {
              // Only require forms with a quote or require_relative count; JavaScript's "require("
              // is scored separately.
              return begins(l, {"require '", "require \"", "require_relative "});
            }},
           {2, [](Line l) { return begins(l, {"module "}); }},
           {3, [](Line l) { return begins(l, {"class "}) && has(l, {" < "}); }},
           {2, [](Line l) { return begins(l, {"def "}) && !ends(l, ":"); }},
           {3,
            [](Line l) {
              // Attribute macros at line start give 3 each.
              return begins(l, {"attr_reader", "attr_accessor", "attr_writer"});
            }},
           {1, [](Line l) { return l == "end"; }},
           {2, [](Line l) { return has(l, {" do |"}); }},
       }},
      {"Kotlin",
       {
           {2, [](Line l) { return begins(l, {"fun "}) && !has(l, {":="}); }},
           {1,
            [](Line l) {
              // val and var give one point each, so they add weight but need other rules to win.
              return begins(l, {"val ", "var "});
            }},
           {3,
            [](Line l) {
              // Three points for Kotlin-only declaration starts.
              return begins(l, {"data class ", "sealed class ", "object "});
            }},
           {3,
            [](Line l) {
              // Safe-call scope functions give 3 wherever they appear in the line.
              return has(l, {"?.let", "?.run", "?.also"});
            }},
           {3, [](Line l) { return begins(l, {"suspend fun"}); }},
           {2,
            [](Line l) {
              return has(l, {"listOf(", "mapOf("});
            }},
       }},
      {"PHP",
       {
           {3, [](Line l) { return begins(l, {"namespace "}) && ends(l, ";") && has(l, {"\\"}); }},
           {2, [](Line l) { return begins(l, {"use "}) && has(l, {"\\"}) && ends(l, ";"); }},
           {3,
            [](Line l) {
              // "$this->" or "$self->" anywhere in a line gives 3.
              return has(l, {"$this->", "$self->"});
            }},
           {2, [](Line l) { return begins(l, {"function "}) && has(l, {"$"}); }},
           {3,
            [](Line l) {
              // Method declarations with a visibility word start the line and give 3.
              return begins(l, {"public function ", "private function ", "protected function "});
            }},
       }},
      {"Bourne Again Shell (bash)",
       {
           {3, [](Line l) { return ends(l, "; then") || ends(l, "; do"); }},
           {2, [](Line l) { return l == "done" || l == "esac" || l == "fi"; }},
           {2,
            [](Line l) {
              // Test brackets at line start; the rules for "fi", "done" and "esac" need the whole
              // line to be exactly the word.
              return begins(l, {"if [", "elif ["});
            }},
           {3, [](Line l) { return begins(l, {"case "}) && ends(l, " in"); }},
           {2, [](Line l) { return begins(l, {"export "}) && has(l, {"="}); }},
       }},
  }};
  return table;
}

}  // namespace

// Each language's score is the sum, over all lines, of the points of every rule that fires.
std::optional<std::string> guess_language(const std::vector<std::string_view>& lines) {
  std::optional<std::string_view> best;
  // Starting at 0 means the first language that reaches 3 always takes the lead.
  int best_score = 0;
  for (const Language& language : languages()) {
    int score = 0;
    for (Line line : lines) {
      for (const Rule& rule : language.rules) {
        if (rule.test(line)) score += rule.points;
      }
    }
    // Example: for "import React from 'react';" and "export default App;", TypeScript and
    // JavaScript each score 2 + 2 = 4. JavaScript does not beat 4, so TypeScript, tried first,
    // wins. "package main" alone gives Go exactly 3, enough to win.
    if (score >= 3 && score > best_score) {
      best = language.name;
      best_score = score;
    }
  }
  // No language reached 3; an empty list of lines always ends here.
  if (!best) return std::nullopt;
  return std::string(*best);
}

}  // namespace tandrell
