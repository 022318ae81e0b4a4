/*
 * Turns text into class-based HTML with the KDE syntax-highlighting library, and recognises a
 * syntax from a text's first line. A fixed table maps content-detection names and file extensions
 * to library definition names. highlight_body looks the name up, builds an HtmlWriter for the
 * definition and feeds it the text line by line. The library calls the writer's applyFormat for
 * each run, and the writer merges adjacent runs and writes escaped spans. Format decisions are
 * cached by format id in a per-thread structure beside a per-thread repository, so threads share
 * only constant tables and the once-compiled first-line patterns.
 */
#include "clipboard/detect/syntax_set.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <re2/re2.h>
#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>
#include <QString>
#include <QStringView>

#include "clipboard/detect/content_patterns.h"
#include "common/text.h"

namespace tandrell::syntax_set {
namespace {

namespace ksh = KSyntaxHighlighting;
using Style = ksh::Theme::TextStyle;

struct Syntax {
  // The name content detection uses; find_syntax compares it exactly.
  std::string_view name;
  // Definition name in the library; empty for plain text (no highlighting).
  std::string_view definition;
  // File extensions, separated by single blanks.
  std::string_view extensions;
};

// The names content detection produces, and the library definitions that
// highlight them. Later entries win where extensions overlap.
constexpr std::array kSyntaxes{
    Syntax{"Plain Text", "", "txt"},
    Syntax{"Bourne Again Shell (bash)", "Bash", "sh bash zsh"},
    Syntax{"C", "C", "c h"},
    Syntax{"C++", "C++", "cpp cc cp cxx c++ hpp hh hxx h++ inl ipp"},
    Syntax{"C#", "C#", "cs csx"},
    Syntax{"CSS", "CSS", "css"},
    Syntax{"Diff", "Diff", "diff patch"},
    Syntax{"Go", "Go", "go"},
    Syntax{"HTML", "HTML", "html htm shtml xhtml"},
    Syntax{"Java", "Java", "java bsh"},
    Syntax{"JavaScript", "JavaScript", "js mjs cjs htc"},
    Syntax{"JSON", "JSON", "json"},
    Syntax{"PHP", "PHP/PHP", "php php3 php4 php5 phtml"},
    Syntax{"Python", "Python", "py pyw pyi"},
    Syntax{"Ruby", "Ruby", "rb rake gemspec"},
    Syntax{"Rust", "Rust", "rs"},
    Syntax{"SQL", "SQL", "sql ddl dml"},
    Syntax{"XML", "XML", "xml xsd xslt tld svg rss"},
    Syntax{"YAML", "YAML", "yaml yml"},
};

// Walks the blank-separated list one word at a time. The equal-size check turns
// starts_with_ascii_ci into a whole-word test, so "h" matches C's "h" but not "hh".
bool has_extension(const Syntax& s, std::string_view ext) {
  std::string_view rest = s.extensions;
  while (!rest.empty()) {
    size_t blank = rest.find(' ');
    std::string_view one = rest.substr(0, blank);
    if (one.size() == ext.size() && starts_with_ascii_ci(ext, one)) return true;
    // The last word has no blank after it, which ends the walk.
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  return false;
}

// Names are tried before extensions, and each pass runs from the last entry back. An exact name
// therefore never loses to an extension, and later entries win overlaps. "C++" resolves by name,
// "hpp" by extension, and an unknown word gives nullptr.
const Syntax* find_syntax(std::string_view name) {
  for (auto it = kSyntaxes.rbegin(); it != kSyntaxes.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  for (auto it = kSyntaxes.rbegin(); it != kSyntaxes.rend(); ++it) {
    if (has_extension(*it, name)) return &*it;
  }
  return nullptr;
}

// A syntax name and the pattern whose match on the first line selects it.
struct FirstLine {
  std::string_view syntax;
  std::string_view pattern;
};

// Searched in order; the first pattern that matches decides.
constexpr std::array kFirstLines{
    FirstLine{"Bourne Again Shell (bash)", R"(^#!.*\b(bash|zsh|sh|tcsh|ash)\b)"},
    FirstLine{"Bourne Again Shell (bash)", R"(^#{s}*-\*-[^*]*mode:{s}*shell-script[^*]*-\*-)"},
    FirstLine{"Python", R"(^#!/.*\bpython[0-9.-]*\b)"},
    FirstLine{"Ruby", R"(^#!/.*\bruby\b)"},
    FirstLine{"JavaScript", R"(^#!/.*\b(node|nodejs)\b)"},
    FirstLine{"PHP", R"(^<\?php)"},
    FirstLine{"XML", R"(^<\?xml)"},
    FirstLine{"YAML", R"(^%YAML)"},
    FirstLine{"HTML", R"((?i)<(!DOCTYPE{s}*)?html)"},
};

// Only {s} is expanded, the single marker the first-line patterns use. Restarting the search from
// the front terminates because kSpace itself contains no "{s}".
std::string expand_space(std::string_view pattern) {
  std::string out(pattern);
  for (size_t at; (at = out.find("{s}")) != std::string::npos;) {
    out.replace(at, 3, content_patterns::kSpace);
  }
  return out;
}

// Compiles the patterns in the order of kFirstLines, so patterns[i] belongs to kFirstLines[i].
struct CompiledFirstLines {
  std::vector<std::unique_ptr<re2::RE2>> patterns;
  CompiledFirstLines() {
    re2::RE2::Options options;
    options.set_log_errors(false);
    for (const FirstLine& f : kFirstLines) {
      patterns.push_back(std::make_unique<re2::RE2>(expand_space(f.pattern), options));
    }
  }
};

// ---- HTML from the library's formats ----

// The five characters that may not appear raw in the HTML fragment.
void append_escaped(std::string& out, std::string_view text) {
  // Unlike escape_html, this also turns the apostrophe into &#39;.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

// A dotted scope name as the spaced class list: "a.b" -> "syn-a syn-b".
std::string scope_classes(std::string_view scope) {
  // "keyword.control.import" becomes "syn-keyword syn-control syn-import"; an empty scope gives an
  // empty string, which means unhighlighted text.
  std::string out;
  while (!scope.empty()) {
    size_t dot = scope.find('.');
    if (!out.empty()) out += ' ';
    out += "syn-";
    out += scope.substr(0, dot);
    if (dot == std::string_view::npos) break;
    scope.remove_prefix(dot + 1);
  }
  return out;
}

// Maps each library text style to a dotted scope; Normal maps to the empty scope and so gets no
// span.
std::string_view base_scope(Style style) {
  switch (style) {
    case Style::Keyword:
      return "keyword";
    case Style::ControlFlow:
      return "keyword.control";
    case Style::Operator:
      return "keyword.operator";
    case Style::Import:
      return "keyword.control.import";
    case Style::DataType:
      return "storage.type";
    case Style::Annotation:
      return "storage.type.annotation";
    case Style::Function:
      return "entity.name.function";
    case Style::Attribute:
      return "entity.other.attribute-name";
    case Style::String:
      return "string.quoted";
    case Style::VerbatimString:
      return "string.quoted.raw";
    case Style::SpecialString:
      return "string.regexp";
    case Style::Char:
      return "constant.character";
    case Style::SpecialChar:
      return "constant.character.escape";
    case Style::DecVal:
      return "constant.numeric.integer";
    case Style::BaseN:
      return "constant.numeric.integer.base";
    case Style::Float:
      return "constant.numeric.float";
    case Style::Constant:
      return "constant.language";
    case Style::BuiltIn:
      return "support.function";
    case Style::Extension:
      return "support.type";
    case Style::Variable:
      return "variable";
    case Style::Preprocessor:
      return "meta.preprocessor";
    case Style::Comment:
      return "comment";
    case Style::Documentation:
      return "comment.block.documentation";
    case Style::CommentVar:
      return "comment.keyword";
    case Style::Alert:
      return "comment.alert";
    case Style::Warning:
      return "comment.warning";
    case Style::Information:
      return "comment.note";
    case Style::RegionMarker:
      return "comment.region";
    case Style::Error:
      return "invalid.illegal";
    case Style::Others:
      return "meta.other";
    case Style::Normal:
      return "";
  }
  // Catches any style value outside the listed enumerators, giving no classes.
  return "";
}

// Styles that count as part of a comment; any other style ends a tracked block comment in
// applyFormat.
bool is_comment_family(Style style) {
  switch (style) {
    case Style::Comment:
    case Style::Documentation:
    case Style::CommentVar:
    case Style::Alert:
    case Style::Warning:
    case Style::Information:
    case Style::RegionMarker:
      return true;
    default:
      return false;
  }
}

// How a format turns into classes. Most formats have fixed classes; an
// operator run made only of brackets and separators is punctuation, and a
// comment is a line or a block comment depending on its text.
struct FormatClasses {
  enum class Kind { Fixed, Operator, Comment } kind = Kind::Fixed;
  bool comment_family = false;
  std::string classes;  // empty: unhighlighted text
};

// The name tests come first, so a format whose name mentions a bracket is punctuation even when
// its style is Operator. Delimiters of string style become "syn-punctuation syn-definition
// syn-string". Comment formats get no fixed classes, because their classes depend on each run's
// text.
FormatClasses classify_format(const ksh::Format& format) {
  FormatClasses fc;
  const Style style = format.textStyle();
  fc.comment_family = is_comment_family(style);
  // Lower-casing lets "Separator" and "Bracket" match; the "seperator" spelling is tested as well.
  const QString name = format.name().toLower();
  const std::string_view base = base_scope(style);
  if (name.contains(QLatin1String("separator")) || name.contains(QLatin1String("seperator")) ||
      name.contains(QLatin1String("bracket")) || name.contains(QLatin1String("delimiter"))) {
    fc.classes = scope_classes(base.starts_with("string") ? "punctuation.definition.string"
                                                          : "punctuation.separator");
  } else if (style == Style::Operator) {
    fc.kind = FormatClasses::Kind::Operator;
    fc.classes = scope_classes(base);
  } else if (style == Style::DataType && name.contains(QLatin1String("key"))) {
    // Data-type formats whose name contains "key" become "syn-entity syn-name syn-tag syn-key".
    fc.classes = scope_classes("entity.name.tag.key");
  } else if (style == Style::Comment) {
    fc.kind = FormatClasses::Kind::Comment;
  } else {
    fc.classes = scope_classes(base);
  }
  return fc;
}

// One library instance per thread: the library's repository and definitions
// are not safe to use from two threads at once, even read-only.
struct ThreadSyntaxes {
  // Each thread loads its own definitions through this repository.
  ksh::Repository repository;
  // Classes of each format, keyed by format id, filled the first time applyFormat meets the id on
  // this thread.
  std::unordered_map<std::uint16_t, FormatClasses> formats;
};

ThreadSyntaxes& thread_syntaxes() {
  // Constructed on a thread's first call and kept until that thread ends.
  thread_local ThreadSyntaxes syntaxes;
  return syntaxes;
}

QStringView qview(std::u16string_view text) {
  // A view over the same UTF-16 units, with no copy.
  return QStringView(text.data(), static_cast<qsizetype>(text.size()));
}

// True only for a nonempty run made of {}()[];, characters: ");" is punctuation, "->" is not, and
// an empty run is not.
bool only_punctuation(QStringView text) {
  for (QChar c : text) {
    if (!QStringView(u"{}()[];,").contains(c)) return false;
  }
  return !text.isEmpty();
}

// Writes one highlight_body call's lines. Its state_ and its block-comment tracking carry from
// line to line, so lines must be written in text order.
class HtmlWriter final : public ksh::AbstractHighlighter {
 public:
  HtmlWriter(ThreadSyntaxes& syntaxes, const ksh::Definition& definition) : syntaxes_(syntaxes) {
    setDefinition(definition);
  }

  // Appends the HTML of one line (without its line ending) to `out`.
  void write_line(const QString& line, std::string& out) {
    // These pointers are only valid during write_line; the applyFormat callbacks write through
    // them.
    line_ = &line;
    out_ = &out;
    run_class_.clear();
    run_start_ = run_end_ = 0;
    // The library reports runs through applyFormat, and the returned state carries constructs that
    // span lines into the next call.
    state_ = highlightLine(line, state_);
    // Text after the last reported run goes out unclassed.
    if (run_end_ < line.size()) add_run(run_end_, line.size() - run_end_, {});
    flush();
  }

 protected:
  void applyFormat(int offset, int length, const ksh::Format& format) override {
    // The library may report zero-length runs (JSON ends every line with one).
    if (length <= 0 || offset < run_end_ || offset + length > line_->size()) return;
    // The gap before this run is emitted as unclassed text.
    if (offset > run_end_) add_run(run_end_, offset - run_end_, {});
    auto [it, fresh] = syntaxes_.formats.try_emplace(format.id());
    if (fresh) it->second = classify_format(format);
    const FormatClasses& fc = it->second;
    const QStringView text = QStringView(*line_).mid(offset, length);
    // Any run outside the comment family ends a tracked block comment.
    if (!fc.comment_family) in_block_comment_ = false;
    switch (fc.kind) {
      case FormatClasses::Kind::Fixed:
        add_run(offset, length, fc.classes);
        break;
      case FormatClasses::Kind::Operator:
        add_run(offset, length, only_punctuation(text) ? "syn-punctuation" : fc.classes);
        break;
      case FormatClasses::Kind::Comment:
        add_run(offset, length, comment_classes(text));
        break;
    }
  }

 private:
  // A comment that opens with a block opener stays a block comment, over
  // later runs and lines, until a run ends with the matching closer.
  std::string_view comment_classes(QStringView text) {
    static constexpr std::array<std::pair<std::u16string_view, std::u16string_view>, 4> kBlocks{
        {{u"/*", u"*/"}, {u"<!--", u"-->"}, {u"{-", u"-}"}, {u"(*", u"*)"}}};
    // Trimming keeps leading blanks from hiding the opener.
    QStringView rest = text.trimmed();
    if (!in_block_comment_) {
      for (const auto& [open, close] : kBlocks) {
        if (rest.startsWith(qview(open))) {
          in_block_comment_ = true;
          block_close_ = close;
          rest = rest.mid(static_cast<qsizetype>(open.size()));
          break;
        }
      }
      if (!in_block_comment_) return "syn-comment syn-line";
    }
    if (rest.endsWith(qview(block_close_))) in_block_comment_ = false;
    return "syn-comment syn-block";
  }

  // Adjacent runs with the same classes share one span.
  void add_run(int offset, int length, std::string_view classes) {
    // Runs merge only when contiguous, equal in classes and nonempty; two "syn-keyword" runs at 0
    // to 3 and 3 to 5 become one span covering 0 to 5.
    if (offset == run_end_ && classes == run_class_ && run_end_ > run_start_) {
      run_end_ += length;
      return;
    }
    flush();
    run_class_.assign(classes);
    run_start_ = offset;
    run_end_ = offset + length;
  }

  void flush() {
    if (run_end_ <= run_start_) return;
    // Offsets count UTF-16 units of the line; the run's text is converted to UTF-8 only here.
    const QByteArray utf8 = QStringView(*line_).mid(run_start_, run_end_ - run_start_).toUtf8();
    const std::string_view text(utf8.constData(), static_cast<size_t>(utf8.size()));
    if (run_class_.empty()) {
      append_escaped(*out_, text);
    } else {
      *out_ += "<span class=\"";
      *out_ += run_class_;
      *out_ += "\">";
      append_escaped(*out_, text);
      *out_ += "</span>";
    }
    // Empties the run, so a second flush writes nothing.
    run_start_ = run_end_;
  }

  ThreadSyntaxes& syntaxes_;
  ksh::State state_;
  const QString* line_ = nullptr;
  std::string* out_ = nullptr;
  std::string run_class_;
  int run_start_ = 0;
  int run_end_ = 0;
  bool in_block_comment_ = false;
  // Points into the static kBlocks table, so it stays valid across lines.
  std::u16string_view block_close_;
};

}  // namespace

std::optional<std::string> find_by_first_line(std::string_view line) {
  // Compiled once for all threads. The first pattern that matches decides, so "#!/bin/sh" gives
  // bash and "#!/usr/bin/python3" gives Python.
  static const CompiledFirstLines compiled;
  for (size_t i = 0; i < kFirstLines.size(); ++i) {
    if (re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *compiled.patterns[i])) {
      return std::string(kFirstLines[i].syntax);
    }
  }
  return std::nullopt;
}

std::optional<std::string> highlight_body(std::string_view text, std::string_view name_or_extension,
                                          std::size_t max_lines) {
  const Syntax* syntax = find_syntax(name_or_extension);
  // An unknown name or extension gives no result.
  if (syntax == nullptr) return std::nullopt;

  ThreadSyntaxes& syntaxes = thread_syntaxes();
  std::optional<HtmlWriter> writer;
  // Plain Text has no definition, so its lines are only escaped.
  if (!syntax->definition.empty()) {
    const ksh::Definition definition = syntaxes.repository.definitionForName(
        QString::fromUtf8(syntax->definition.data(), static_cast<int>(syntax->definition.size())));
    // A definition the repository lacks gives no result.
    if (!definition.isValid()) return std::nullopt;
    writer.emplace(syntaxes, definition);
  }

  std::string out;
  out.reserve(text.size() * 2);
  size_t pos = 0;
  // Stops after max_lines lines or at the end of the text, and lines past the limit are dropped;
  // empty text yields an empty body, not nothing.
  for (size_t n = 0; n < max_lines && pos < text.size(); ++n) {
    const size_t feed = text.find('\n', pos);
    const size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    std::string_view content = text.substr(pos, next - pos);
    std::string_view ending;
    // A "\r\n" or "\n" ending is copied raw after the line's HTML; a lone "\r" at the end of the
    // last line stays in the content.
    if (content.ends_with("\r\n")) {
      ending = content.substr(content.size() - 2);
    } else if (content.ends_with('\n')) {
      ending = content.substr(content.size() - 1);
    }
    content.remove_suffix(ending.size());
    if (writer) {
      writer->write_line(QString::fromUtf8(content.data(), static_cast<int>(content.size())), out);
    } else {
      append_escaped(out, content);
    }
    out += ending;
    pos = next;
  }
  // The body is returned unwrapped; highlight_with_syntax adds the pre and code elements.
  return out;
}

}  // namespace tandrell::syntax_set
