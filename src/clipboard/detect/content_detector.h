// Content detection: classifies the text of a text item ("plain", "color:…",
// "json", "diff", "error_log", "terminal", "code:<syntax>") and makes the
// highlighted HTML that goes with the class.
//
// Everything here is safe to call from several threads at once: the compiled
// patterns are shared read-only and highlighting keeps its state per thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "database/records.h"

namespace tandrell {

// Texts longer than this (in bytes) are classified but get no new HTML.
inline constexpr std::size_t kMaxHighlightedBytes = 100000;

// The class word of a text (untrimmed, as captured).
std::string classify_content(std::string_view text);

struct ContentDetection {
  std::string subtype;
  // Whether `highlighted_html` replaces the item's HTML. It does not for
  // "plain" and colours, nor for texts above kMaxHighlightedBytes: those keep
  // whatever HTML the item held.
  bool replaces_html = false;
  // The new HTML when replaces_html; absent when the class has a producer
  // that yields nothing (e.g. a syntax the highlighter lacks).
  std::optional<std::string> highlighted_html;
};

// The class of `text` and, where the class has one, its highlighted HTML.
ContentDetection detect_content(std::string_view text);

// Stores a detection in the item's content_subtype and highlighted_html.
void apply_content_detection(ClipboardItem& item, ContentDetection detection);

// Classifies a text item in place. Items that are not of kind text, or have
// no or an empty content_text, are left untouched.
void detect_and_highlight(ClipboardItem& item);

}  // namespace tandrell
