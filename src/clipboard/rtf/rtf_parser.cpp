#include "clipboard/rtf/rtf_parser.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tandrell::rtf {

// The line spacing numbers are compared only when both kinds are Number; every other field must
// match exactly. This equality decides both when runs merge and where rtf_to_markdown inserts a
// line feed.
bool ParagraphProps::operator==(const ParagraphProps& o) const {
  const bool spacing_equal =
      line_spacing_kind == o.line_spacing_kind &&
      (line_spacing_kind != LineSpacingKind::Number || line_spacing == o.line_spacing);
  return alignment == o.alignment && space_before == o.space_before &&
         space_after == o.space_after && spacing_equal && line_multiplier == o.line_multiplier &&
         left_indent == o.left_indent && right_indent == o.right_indent &&
         first_line_indent == o.first_line_indent && tab_width == o.tab_width;
}

namespace {

// Used when \ansicpg has no positive value, for charset 2 fonts, and as the converter tried before
// falling back to Latin-1.
constexpr int kDefaultCodePage = 1252;

// Groups whose content is not part of the visible body.
bool is_skipped_destination(std::string_view w) {
  // Built once on the first call; names match exactly and case-sensitively.
  static const std::unordered_set<std::string_view> kWords = {"colortbl",
                                                              "stylesheet",
                                                              "info",
                                                              "pict",
                                                              "object",
                                                              "objdata",
                                                              "objclass",
                                                              "header",
                                                              "headerl",
                                                              "headerr",
                                                              "headerf",
                                                              "footer",
                                                              "footerl",
                                                              "footerr",
                                                              "footerf",
                                                              "footnote",
                                                              "listtable",
                                                              "listoverridetable",
                                                              "rsidtbl",
                                                              "generator",
                                                              "xmlnstbl",
                                                              "themedata",
                                                              "colorschememapping",
                                                              "latentstyles",
                                                              "datastore",
                                                              "fldinst",
                                                              "nonshppict",
                                                              "revtbl",
                                                              "filetbl",
                                                              "pgdsctbl",
                                                              "mmathPr",
                                                              "author",
                                                              "operator",
                                                              "title",
                                                              "subject",
                                                              "keywords",
                                                              "comment",
                                                              "company",
                                                              "doccomm",
                                                              "userprops",
                                                              "bkmkstart",
                                                              "bkmkend",
                                                              "annotation",
                                                              "atnid",
                                                              "atnauthor",
                                                              "txe",
                                                              "xe",
                                                              "tc",
                                                              "private",
                                                              "template",
                                                              "pn",
                                                              "wgrffmtfilter"};
  return kWords.count(w) != 0;
}

// Maps a font's \fcharset value to a code page number that iconv_name can turn into a converter
// name. Charsets 0 and 1, and any value not listed, use the document's code page.
int code_page_of_charset(int charset, int document_cp) {
  switch (charset) {
    case 0:
    case 1:
      return document_cp;
    case 2:
      return kDefaultCodePage;  // symbol fonts: best effort
    case 77:
      return 10000;
    case 128:
      return 932;
    case 129:
      return 949;
    case 130:
      return 1361;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    case 254:
      return 437;
    case 255:
      return 850;
    default:
      return document_cp;
  }
}

// Listed code pages have their own converter names. Numbers 28591 to 28599 become "ISO-8859-1" to
// "ISO-8859-9" (28595 gives "ISO-8859-5"). Any other number n becomes "CPn", so 1252 gives
// "CP1252".
std::string iconv_name(int cp) {
  switch (cp) {
    case 65001:
      return "UTF-8";
    case 10000:
      return "MACINTOSH";
    case 1361:
      return "JOHAB";
    case 20127:
      return "ASCII";
    case 20932:
      return "EUC-JP";
    default:
      break;
  }
  if (cp >= 28591 && cp <= 28599) return "ISO-8859-" + std::to_string(cp - 28590);
  return "CP" + std::to_string(cp);
}

// Encodes one code point as one to four UTF-8 bytes chosen by its range. Callers pass byte values,
// UTF-16 units, joined surrogate pairs or U+FFFD.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Written for undecodable bytes and for unpaired surrogates.
constexpr uint32_t kReplacement = 0xFFFD;

// Converts code-page bytes to UTF-8; converters are opened once per code page
// and call, and closed with the object.
class CodePages {
 public:
  // Closes only converters that opened; failed opens are cached as iconv_t(-1) and skipped here.
  ~CodePages() {
    for (auto& [cp, cd] : open_) {
      if (cd != iconv_t(-1)) iconv_close(cd);
    }
  }

  // Tries the requested code page, then kDefaultCodePage. If neither converter opens, each byte is
  // read as the code point of the same value.
  std::string decode(int cp, const std::string& bytes) {
    iconv_t cd = converter(cp);
    if (cd == iconv_t(-1)) cd = converter(kDefaultCodePage);
    std::string out;
    if (cd == iconv_t(-1)) {  // no converter at all: read as Latin-1
      for (unsigned char b : bytes) append_utf8(out, b);
      return out;
    }
    // Resets the shift state, since a cached converter may still hold state from an earlier call.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Output is collected one buffer at a time. When the buffer fills, iconv reports E2BIG, and
    // the loop appends what was written and reuses the buffer.
    std::string buf(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    while (in_left > 0) {
      char* o = buf.data();
      size_t o_left = buf.size();
      const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
      out.append(buf.data(), buf.size() - o_left);
      // Any result other than -1 means all input was converted.
      if (r != size_t(-1)) break;
      if (errno == E2BIG) continue;
      // An invalid or incomplete sequence: one replacement for its first byte.
      append_utf8(out, kReplacement);
      // EINVAL means the input ended inside a sequence: the remaining bytes are dropped after the
      // one replacement.
      if (errno == EINVAL) break;
      // For EILSEQ the bad byte is stepped over and the state reset, so decoding resumes at the
      // next byte.
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  // Caches every result, failures included, so a code page that iconv cannot open is tried only
  // once per CodePages object.
  iconv_t converter(int cp) {
    auto it = open_.find(cp);
    if (it != open_.end()) return it->second;
    iconv_t cd = iconv_open("UTF-8", iconv_name(cp).c_str());
    open_.emplace(cp, cd);
    return cd;
  }
  std::map<int, iconv_t> open_;
};

// Control words that stand for one character (or a line break) of text.
std::string_view special_text(std::string_view w) {
  // An empty view means "not one of these words", which word() relies on, so no entry may map to
  // empty text.
  static const std::unordered_map<std::string_view, std::string_view> kText = {
      {"line", "\n"},       {"row", "\n"},           {"tab", "\t"},           {"cell", "\t"},
      {"emdash", "\u2014"}, {"endash", "\u2013"},    {"bullet", "\u2022"},    {"lquote", "\u2018"},
      {"rquote", "\u2019"}, {"ldblquote", "\u201C"}, {"rdblquote", "\u201D"}, {"emspace", " "},
      {"enspace", " "},     {"qmspace", " "}};
  auto it = kText.find(w);
  return it == kText.end() ? std::string_view{} : it->second;
}

// Body text is shown. FontTable collects only \f and \fcharset. Skip ignores everything until its
// group closes.
enum class Dest { Body, FontTable, Skip };

// A copy of this state is pushed at each '{' and restored at the matching '}', so every field is
// scoped to its group.
struct State {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  // -1 means no \f has been seen in scope, so the \deff font is used.
  int font = -1;
  int uc = 1;  // characters that stand in for each \u character
  ParagraphProps paragraph;
  Dest dest = Dest::Body;
};

class Parser {
 public:
  // Buffered hex bytes are decoded before any token that is not another hex byte. A series of \'xx
  // escapes is therefore converted in one piece, which two-byte code pages need. It is also
  // converted under the font and group state it was written in, before a brace or word can change
  // that state.
  Result<std::vector<Run>> run(const std::vector<Token>& tokens) {
    for (const Token& t : tokens) {
      if (t.kind != TokenKind::HexByte) flush_bytes();
      if (t.kind == TokenKind::GroupOpen || t.kind == TokenKind::GroupClose) skip_ = 0;
      if (skip_ > 0 && consume_skipped(t)) continue;
      switch (t.kind) {
        case TokenKind::GroupOpen:
          if (int(stack_.size()) >= kMaxGroupDepth) return make_error("groups nested too deeply");
          stack_.push_back(state_);
          // group_start_ stays true only for the next token, which is how \* knows it is first in
          // the group; the continue skips the reset below.
          group_start_ = true;
          continue;
        case TokenKind::GroupClose:
          if (stack_.empty()) return make_error("unmatched closing brace");
          state_ = stack_.back();
          stack_.pop_back();
          break;
        case TokenKind::ControlSymbol:
          symbol(t.text[0]);
          break;
        case TokenKind::ControlWord:
          word(t.text, t.param);
          break;
        case TokenKind::HexByte:
          if (state_.dest == Dest::Body) bytes_ += char(t.byte);
          break;
        case TokenKind::Text:
          if (state_.dest == Dest::Body) emit(t.text);
          break;
        case TokenKind::LineBreak:
          if (state_.dest == Dest::Body) emit("\n");
          break;
      }
      group_start_ = false;
      // append_text stops storing text past the limit, and this check turns that into an error at
      // the first token that crosses it.
      if (total_ > kMaxDocumentText) return make_error("document text too large");
    }
    flush_bytes();
    // A high surrogate still waiting at the end becomes U+FFFD.
    flush_surrogate();
    if (!stack_.empty()) return make_error("unclosed group at end of input");
    if (total_ > kMaxDocumentText) return make_error("document text too large");
    return std::move(runs_);
  }

 private:
  // Eats what stands in for the last \u character; true when `t` was eaten.
  bool consume_skipped(const Token& t) {
    if (t.kind == TokenKind::Text) {
      // Characters of a text: count code points, not bytes.
      size_t i = 0;
      while (i < t.text.size() && skip_ > 0) {
        ++i;
        while (i < t.text.size() && (uint8_t(t.text[i]) & 0xC0) == 0x80) ++i;
        --skip_;
      }
      if (i < t.text.size() && state_.dest == Dest::Body) emit(std::string_view(t.text).substr(i));
      group_start_ = false;
      return true;
    }
    --skip_;
    group_start_ = false;
    return true;
  }

  // \* marks the group as skipped only when it is the first token after '{'; anywhere else it is
  // ignored. Other symbols produce text only in the body.
  void symbol(char c) {
    if (c == '*') {
      // An ignorable destination: nothing of it is shown.
      if (group_start_) state_.dest = Dest::Skip;
      return;
    }
    if (state_.dest != Dest::Body) return;
    switch (c) {
      case '\\':
      case '{':
      case '}':
        emit(std::string(1, c));
        break;
      case '~':
        emit("\u00A0");
        break;
      case '_':
        emit("\u2011");
        break;
      case '\t':
        emit("\t");
        break;
      default:
        break;  // \- \| \: and the unknown carry no text
    }
  }

  void word(const std::string& w, std::optional<int32_t> param) {
    if (state_.dest == Dest::Skip) return;
    if (w == "fonttbl") {
      state_.dest = Dest::FontTable;
      return;
    }
    if (state_.dest == Dest::FontTable) {
      // font_entry_ carries over between entries. A \fcharset before any \f is ignored, and each
      // later one applies to the last \f seen.
      if (w == "f") font_entry_ = param.value_or(0);
      if (w == "fcharset" && font_entry_) font_cp_[*font_entry_] = param.value_or(0);
      return;
    }
    if (is_skipped_destination(w)) {
      state_.dest = Dest::Skip;
      return;
    }
    if (character_word(w, param) || paragraph_word(w, param, state_.paragraph)) return;
    if (w == "u") {
      if (param) unicode(*param);
    } else if (auto text = special_text(w); !text.empty()) {
      emit(text);
    } else {
      document_word(w, param.value_or(0));
    }
    // \par, \sect and all other words add no text.
  }

  bool character_word(std::string_view w, std::optional<int32_t> param) {
    // A missing parameter means on and 0 means off, so \b turns bold on and \b0 turns it off.
    const bool on = param.value_or(1) != 0;
    if (w == "b") {
      state_.bold = on;
    } else if (w == "i") {
      state_.italic = on;
    } else if (w == "ulnone") {
      state_.underline = false;
    } else if (w.substr(0, 2) == "ul" && w.find('c', 2) == std::string_view::npos) {
      state_.underline = on;  // every underline style; \ulc is its colour
    } else if (w == "plain") {
      state_.bold = state_.italic = state_.underline = false;
    } else if (w == "f") {
      state_.font = param.value_or(0);
    } else if (w == "uc") {
      state_.uc = std::clamp(param.value_or(1), 0, 255);
    } else {
      return false;
    }
    return true;
  }

  // Returns false for words it does not know. The pointer-to-member table handles all numeric
  // words with one lookup, and a missing parameter stores 0.
  static bool paragraph_word(std::string_view w, std::optional<int32_t> param,
                             ParagraphProps& para) {
    static const std::unordered_map<std::string_view, Alignment> kAlign = {
        {"ql", Alignment::Left},
        {"qc", Alignment::Center},
        {"qr", Alignment::Right},
        {"qj", Alignment::Justify},
        {"qd", Alignment::Distribute}};
    static const std::unordered_map<std::string_view, int32_t ParagraphProps::*> kNumbers = {
        {"sb", &ParagraphProps::space_before},
        {"sa", &ParagraphProps::space_after},
        {"slmult", &ParagraphProps::line_multiplier},
        {"li", &ParagraphProps::left_indent},
        {"ri", &ParagraphProps::right_indent},
        {"fi", &ParagraphProps::first_line_indent},
        {"tx", &ParagraphProps::tab_width}};
    const int32_t v = param.value_or(0);
    if (w == "pard") {
      para = ParagraphProps{};
    } else if (auto a = kAlign.find(w); a != kAlign.end()) {
      para.alignment = a->second;
    } else if (auto n = kNumbers.find(w); n != kNumbers.end()) {
      para.*(n->second) = v;
    } else if (w == "sl") {
      // \sl with no parameter is Invalid, \sl0 is Auto, and \sl360 is Number with 360.
      para.line_spacing_kind = !param   ? LineSpacingKind::Invalid
                               : v == 0 ? LineSpacingKind::Auto
                                        : LineSpacingKind::Number;
      para.line_spacing = v;
    } else {
      return false;
    }
    return true;
  }

  // These settings live outside State, so a closing brace does not undo them. Words no earlier
  // test matched also end here and change nothing.
  void document_word(std::string_view w, int32_t v) {
    if (w == "deff") {
      default_font_ = v;
    } else if (w == "ansicpg") {
      document_cp_ = v > 0 ? v : kDefaultCodePage;
    } else if (w == "mac") {
      document_cp_ = 10000;
    } else if (w == "pc") {
      document_cp_ = 437;
    } else if (w == "pca") {
      document_cp_ = 850;
    }
  }

  void unicode(int32_t v) {
    uint32_t unit = uint32_t(v < 0 ? v + 65536 : v) & 0xFFFF;
    skip_ = state_.uc;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate followed by another high surrogate turns the earlier one into U+FFFD.
      flush_surrogate();
      high_surrogate_ = unit;
      return;
    }
    std::string s;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (high_surrogate_ != 0) {
        // Example: 0xD83D then 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(s, 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00));
        high_surrogate_ = 0;
      } else {
        // A low surrogate with no waiting high one.
        append_utf8(s, kReplacement);
      }
    } else {
      append_utf8(s, unit);
    }
    emit(s);
  }

  // Calls append_text rather than emit, because emit would call back into this method.
  void flush_surrogate() {
    if (high_surrogate_ == 0) return;
    high_surrogate_ = 0;
    std::string s;
    append_utf8(s, kReplacement);
    append_text(s);
  }

  // The \fcharset of the current font, or of the \deff font when none is set, picks the code page.
  // A font with no charset entry uses the document's code page.
  int current_code_page() const {
    int font = state_.font >= 0 ? state_.font : default_font_;
    auto it = font_cp_.find(font);
    if (it == font_cp_.end()) return document_cp_;
    return code_page_of_charset(it->second, document_cp_);
  }

  void flush_bytes() {
    if (bytes_.empty()) return;
    // Moved out and cleared first, so bytes_ is empty again whatever decode does.
    std::string bytes = std::move(bytes_);
    bytes_.clear();
    append_text(code_pages_.decode(current_code_page(), bytes));
  }

  // Any text other than a completing low surrogate ends a waiting high surrogate, which becomes
  // U+FFFD ahead of the text.
  void emit(std::string_view text) {
    flush_surrogate();
    append_text(text);
  }

  void append_text(std::string_view text) {
    if (text.empty()) return;
    total_ += text.size();
    // total_ keeps growing past the limit so run() can report it, while nothing more is stored.
    if (total_ > kMaxDocumentText) return;  // reported by the main loop
    // Text joins the last run only when emphasis and paragraph properties all match. For example,
    // a \pard between two bold pieces starts a new run only if it changes some property.
    const bool same = !runs_.empty() && runs_.back().bold == state_.bold &&
                      runs_.back().italic == state_.italic &&
                      runs_.back().underline == state_.underline &&
                      runs_.back().paragraph == state_.paragraph;
    if (!same) {
      runs_.push_back(Run{{}, state_.bold, state_.italic, state_.underline, state_.paragraph});
    }
    runs_.back().text.append(text);
  }

  State state_;
  std::vector<State> stack_;
  std::vector<Run> runs_;
  // True from a '{' until the token after it has been handled.
  bool group_start_ = false;
  int skip_ = 0;
  // Zero means none is waiting; a stored high surrogate is never zero.
  uint32_t high_surrogate_ = 0;
  // Hex bytes waiting to be decoded together.
  std::string bytes_;
  // Bytes of text produced, including any past kMaxDocumentText.
  size_t total_ = 0;
  int document_cp_ = kDefaultCodePage;
  int default_font_ = -1;
  // Font number from the last \f inside the font table.
  std::optional<int> font_entry_;
  // Font number to its \fcharset value.
  std::map<int, int> font_cp_;
  // Opened converters live as long as the parser, which is one call of parse.
  CodePages code_pages_;
};

}  // namespace

Result<std::vector<Run>> parse(const std::vector<Token>& tokens) {
  // A new Parser for each call, so no fonts, code pages or converters carry over between
  // documents.
  return Parser().run(tokens);
}

}  // namespace tandrell::rtf
