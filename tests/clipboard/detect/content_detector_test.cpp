/*
 * Checks content classification against tables of sample texts and their exact class strings, then
 * the item-level detection built on it. classify_content gives one string per text, such as
 * "plain", "json", "diff", "error_log", "terminal", "color:" plus the trimmed text, or "code:"
 * plus a language name. detect_and_highlight writes that class into a ClipboardItem and, depending
 * on the class, replaces the highlighted HTML, clears it or leaves it. Every item starts with the
 * HTML "old" so the three outcomes can be told apart. Items that are not text, or whose text is
 * empty or absent, stay unchanged.
 */
#include "clipboard/detect/content_detector.h"

#include <string>

#include <gtest/gtest.h>

namespace tandrell {
namespace {

// One table row: the input and the exact string classify_content must return for it.
struct ClassCase {
  std::string text;
  std::string expected;
};

// EXPECT rather than ASSERT lets every row run after a failure, and the text is streamed to name
// the failing row.
void expect_classes(const std::vector<ClassCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(classify_content(c.text), c.expected) << c.text;
}

TEST(ClassifyContent, Colours) {
  // The class keeps the text trimmed of blanks at both ends. Only the opening of a function form
  // is checked, its name must be in lower case, and a space may follow the name.
  expect_classes({
      {"#fff", "color:#fff"},
      {"#FFAA00", "color:#FFAA00"},
      {"#ffff", "plain"},  // four digits: on to the code tests, which find nothing
      {"  rgb(255, 0, 0)  ", "color:rgb(255, 0, 0)"},
      {"rgb(1 is a number", "color:rgb(1 is a number"},
      {"RGB(1,2,3)", "plain"},
      {"rgba (0,0,0,0.5)", "color:rgba (0,0,0,0.5)"},
      {"hsla(120, 50%, 50%, 1)", "color:hsla(120, 50%, 50%, 1)"},
      {"#fff\nbody", "plain"},  // a colour must be a single line
      // Digits and blanks of other scripts count, as do Unicode blanks at the ends.
      {"rgb(\u0663, 0, 0)", "color:rgb(\u0663, 0, 0)"},
      {"hsl(\u3000120", "color:hsl(\u3000120"},
      {"\u00a0#abc\u3000", "color:#abc"},
  });
}

TEST(ClassifyContent, Json) {
  // A bare scalar counts as JSON. Trailing text or a trailing comma sends the text on to the later
  // checks.
  expect_classes({
      {"42", "json"},
      {"true", "json"},
      {"null", "json"},
      {"\"word\"", "json"},
      {" {\"a\": [1, 2.5e3, false]}\n", "json"},
      {"{\"a\": 1} and more", "plain"},
      {"{\"a\": 1,}", "plain"},      // not JSON, and no code shape either
      {"\xEF\xBB\xBF[1]", "plain"},  // a byte-order mark is no JSON white space
  });
}

TEST(ClassifyContent, JsonNestingBound) {
  // Gives depth opening brackets then as many closing ones, e.g. nested(2) is "[[]]". 127 levels
  // pass and 128 fail, so the bound lies between them.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(classify_content(nested(127)), "json");
  EXPECT_NE(classify_content(nested(128)), "json");
  // Far deeper input is refused without recursion or a tree.
  EXPECT_NE(classify_content(nested(200000)), "json");
}

TEST(ClassifyContent, Diffs) {
  // Per these rows, a single line starting "- " is plain while two such lines are a diff. "---"
  // followed by keyed lines is YAML, while "---" followed by dash lines is a diff.
  expect_classes({
      {"- apples\n- pears", "diff"},
      {"- apples", "plain"},
      {"--- a/file\nsome text", "diff"},
      {"---\nname: demo\nkind: test", "code:YAML"},
      {"---\n- a\n- b", "diff"},
      {"intro\n@@ -1,2 +1,3 @@\n x", "diff"},
      {"diff --git a/x b/x", "diff"},
      {"+ one\n\n\n+ two", "diff"},  // empty lines are skipped, not counted
  });
}

TEST(ClassifyContent, Logs) {
  // A bracketed level tag anywhere in the text, in upper or lower case, marks a log. A stack trace
  // needs at least two "at" lines.
  expect_classes({
      {"[WARNING] low disk", "error_log"},
      {"Started worker\nthen something [debug] happened", "error_log"},
      {"TypeError: boom\n    at main (app.js:10:5)\n    at run (app.js:20:3)", "error_log"},
      {"TypeError: boom\n    at main (app.js:10:5)", "plain"},
  });
}

TEST(ClassifyContent, Terminal) {
  // A line starting with a prompt sign, or a command word followed by a blank, marks a terminal. A
  // lone "ls" has no blank after it and stays plain.
  expect_classes({
      {"$ npm install", "terminal"},
      {"git status", "terminal"},
      {"ls", "plain"},
      {"> hello", "terminal"},
      {"sudo\u00a0apt update", "terminal"},  // any Unicode blank after the word
  });
}

TEST(ClassifyContent, PlainAndSql) {
  // Empty or all-blank text is plain. SELECT with FROM alone stays plain, while adding WHERE makes
  // it SQL, in either letter case.
  expect_classes({
      {"Hello, world.", "plain"},
      {"", "plain"},
      {" \n\t ", "plain"},
      {"SELECT * FROM users", "plain"},
      {"SELECT id FROM users WHERE id = 1", "code:SQL"},
      {"select id from users where id = 1", "code:SQL"},
      // Unicode upper case: the long s and the dotless i read as S and I.
      {"\u017felect id from t where x = 1", "code:SQL"},
      {"\u0131nsert into t values (1)", "code:SQL"},
  });
}

TEST(ClassifyContent, FirstLinesAndMarkers) {
  // First-line markers and shebangs name the language directly. Per these rows, FROM needs a RUN
  // line to count as a Dockerfile.
  expect_classes({
      {"#!/bin/bash\necho hi", "code:Bourne Again Shell (bash)"},
      {"#!/usr/bin/env python3\nprint(1)", "code:Python"},
      {"#!/usr/bin/env node\nconsole.log(1)", "code:JavaScript"},
      {"<?xml version=\"1.0\"?>\n<a/>", "code:XML"},
      {"<?php\necho 1;", "code:PHP"},
      {"%YAML 1.2\n---\na: b", "code:YAML"},
      {"<!DOCTYPE html>\n<html></html>", "code:HTML"},
      {"apiVersion: v1\nkind: Pod", "code:YAML"},
      {"[package]\nname = \"x\"", "code:TOML"},
      {"FROM node:20\nRUN npm ci", "code:Dockerfile"},
      {"FROM node:20\nCOPY . .", "plain"},
      {"#include <stdio.h>\nint main(void) { return 0; }", "code:C"},
      {"#include <vector>\nstd::vector<int> v;", "code:C++"},
      {"#pragma once\nint f();", "code:C"},
  });
}

TEST(ClassifyContent, GuessedLanguages) {
  // Languages without a marker are guessed from keyword scores, and a best score of 2 is too low
  // to claim a language.
  expect_classes({
      {"package main\nimport (\nfunc main() {", "code:Go"},
      // Equal scores: the language tried first wins.
      {"public class A {\ninterface B {", "code:Java"},
      {"import a from 'b'\nexport const x = 1;", "code:TypeScript"},
      {"x := 5", "plain"},  // best score 2
      {"def run(self):\n    return self.x", "code:Python"},
      {"fn main() {\n    let mut x = 1;\n}", "code:Rust"},
      {"for f in *; do\n  echo $f\ndone", "code:Bourne Again Shell (bash)"},
      {"  .button {\n    color: red;\n  }", "code:CSS"},
      {"namespace App.Core;\nusing System.Text;", "code:C#"},
      {"class Dog < Animal\n  attr_reader :name\nend", "code:Ruby"},
      {"data class P(val x: Int)", "code:Kotlin"},
      {"import SwiftUI\nstruct V {}", "code:Swift"},
      {"public function go() { return $this->x; }", "code:PHP"},
  });
}

// Marks highlighted_html as "old" so each test can see whether detection replaced, cleared or kept
// it.
ClipboardItem text_item(std::string text) {
  ClipboardItem item;
  item.content_type = ContentType::Text;
  item.content_text = std::move(text);
  item.highlighted_html = "old";
  return item;
}

TEST(DetectAndHighlight, LeavesOtherItemsUntouched) {
  ClipboardItem link = text_item("https://example.com/a.json");
  link.content_type = ContentType::Link;
  ClipboardItem empty = text_item("");
  ClipboardItem absent = text_item("x");
  absent.content_text.reset();
  // Each item is copied into the loop variable, and the whole item, HTML included, must compare
  // equal afterwards.
  for (ClipboardItem item : {link, empty, absent}) {
    ClipboardItem before = item;
    detect_and_highlight(item);
    EXPECT_EQ(item, before);
  }
}

TEST(DetectAndHighlight, PlainAndColourKeepTheirHtml) {
  for (const char* text : {"Hello, world.", "#00ff00"}) {
    ClipboardItem item = text_item(text);
    detect_and_highlight(item);
    EXPECT_TRUE(item.content_subtype == "plain" || item.content_subtype->starts_with("color:"));
    EXPECT_EQ(item.highlighted_html, "old") << text;
  }
}

TEST(DetectAndHighlight, EachClassGetsItsProducer) {
  // html_part is a piece the produced HTML must contain. TypeScript and Dockerfile get no syntax
  // from highlight_with_syntax, so their stale HTML is cleared rather than kept.
  struct Case {
    const char* text;
    const char* subtype;
    const char* html_part;  // nullptr: the HTML becomes absent
  } cases[] = {
      {"[ERROR] boom", "error_log", "<span class=\"syn-log-error\">[ERROR] boom</span>"},
      {"- a\n+ b", "diff", "<span class=\"syn-diff-add\">+ b</span>"},
      {"$ ls -la", "terminal", "<pre class=\"syntax-highlight\"><code>"},
      {"{\"k\": 1}", "json", "syn-entity syn-name syn-tag syn-key"},
      {"#include <iostream>\nint main() { return 0; }", "code:C++", "syn-keyword syn-control"},
      {"import a from 'b'\nexport const x = 1;", "code:TypeScript", nullptr},
      {"FROM node:20\nRUN npm ci", "code:Dockerfile", nullptr},
  };
  for (const auto& c : cases) {
    ClipboardItem item = text_item(c.text);
    detect_and_highlight(item);
    EXPECT_EQ(item.content_subtype, c.subtype) << c.text;
    if (c.html_part == nullptr) {
      EXPECT_EQ(item.highlighted_html, std::nullopt) << c.text;
    } else {
      ASSERT_TRUE(item.highlighted_html.has_value()) << c.text;
      EXPECT_NE(item.highlighted_html->find(c.html_part), std::string::npos)
          << c.text << "\n"
          << *item.highlighted_html;
    }
  }
}

TEST(DetectAndHighlight, HtmlOnlyUpToTheSizeLimit) {
  // Pads a C snippet with x inside its line comment to exactly size bytes, so the class stays
  // code:C. size must be at least the snippet's own length.
  auto code_of_size = [](size_t size) {
    std::string text = "#include <stdio.h>\nint x = 1; // ";
    text.append(size - text.size(), 'x');
    return text;
  };
  ClipboardItem at_limit = text_item(code_of_size(kMaxHighlightedBytes));
  detect_and_highlight(at_limit);
  EXPECT_EQ(at_limit.content_subtype, "code:C");
  ASSERT_TRUE(at_limit.highlighted_html.has_value());
  EXPECT_NE(at_limit.highlighted_html, "old");

  // One byte over the limit, the class is still set but the old HTML is left as it was.
  ClipboardItem above = text_item(code_of_size(kMaxHighlightedBytes + 1));
  detect_and_highlight(above);
  EXPECT_EQ(above.content_subtype, "code:C");
  EXPECT_EQ(above.highlighted_html, "old");
}

// Two runs on one text give the same class and the same HTML, and replaces_html is set for a code
// class.
TEST(DetectContent, SameTextSameResult) {
  const std::string text = "def f(x):\n    return x\n";
  ContentDetection a = detect_content(text);
  ContentDetection b = detect_content(text);
  EXPECT_EQ(a.subtype, "code:Python");
  EXPECT_TRUE(a.replaces_html);
  EXPECT_EQ(a.highlighted_html, b.highlighted_html);
}

}  // namespace
}  // namespace tandrell
