/*
 * Writes clipboard items, pinboards, sync operations and settings as JSON objects, and reads
 * items, pinboards and content types back with error texts such as "invalid type: ..., expected
 * ..." and "missing field `...`". Reading starts in parse_json_logging_duplicates. Because the
 * parsed Json keeps each key only once, it logs, by JSON Pointer, the full key lists of objects
 * where a key repeats. read_record then matches a FieldSpec table against either an array of
 * values in table order or an object, and consults that log to reject repeated keys. The display
 * forms shorten long texts before they leave.
 */
#include "database/json_forms.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <set>

namespace tandrell {
namespace {

// Escapes a JSON Pointer segment so that "a/b~c" becomes "a~1b~0c" and a key holding a slash
// cannot pass for two levels.
std::string escape_pointer_segment(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// An absent value is left out of the object rather than written as null.
void put_opt(Json& j, const char* key, const std::optional<std::string>& v) {
  if (v) j[key] = *v;
}

// Gives texts such as "invalid type: string \"x\", expected a boolean"; invalid_value serves when
// the type fits but the value does not.
Error invalid_type(const Json& found, std::string_view expected) {
  return make_error(fmt::format("invalid type: {}, expected {}", describe_json_value(found),
                                expected));
}

Error invalid_value(const Json& found, std::string_view expected) {
  return make_error(fmt::format("invalid value: {}, expected {}", describe_json_value(found),
                                expected));
}

// Null gives none. A missing key never reaches this, and the record keeps its default instead.
Result<std::optional<std::string>> read_opt_string(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return invalid_type(v, "a string");
  return std::optional<std::string>(v.get<std::string>());
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

// Only the type is checked here; the text's form is left to parse_rfc3339.
Result<Timestamp> read_datetime(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "an RFC 3339 formatted date and time string");
  return parse_rfc3339(v.get_ref<const std::string&>());
}

// Unsigned is tested first because the JSON library files non-negative integers as unsigned. -1
// fails as "invalid value: integer `-1`, expected u64", while a float or a string fails as an
// invalid type.
Result<std::optional<std::uint64_t>> read_opt_u64(const Json& v) {
  if (v.is_null()) return std::optional<std::uint64_t>{};
  if (v.is_number_unsigned()) return std::optional<std::uint64_t>(v.get<std::uint64_t>());
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0) return invalid_value(v, "u64");
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
  }
  return invalid_type(v, "u64");
}

// Only the 32-bit signed range passes: 3000000000 fails as invalid value and 2.5 as invalid type.
Result<std::int32_t> read_i32(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return invalid_value(v, "i32");
    }
    return static_cast<std::int32_t>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max()) {
      return invalid_value(v, "i32");
    }
    return static_cast<std::int32_t>(n);
  }
  return invalid_type(v, "i32");
}

// The keys of an object in document order, with duplicates where the parse
// logged them.
std::vector<std::string> keys_in_order(const Json& obj, const JsonKeyLog* log,
                                       const std::string& pointer) {
  // Only objects with a repeated key have a log entry. Any other object, or every object when no
  // log is passed, lists each key once, as the parsed Json holds it.
  if (log != nullptr) {
    auto it = log->objects_with_duplicates.find(pointer);
    if (it != log->objects_with_duplicates.end()) return it->second;
  }
  std::vector<std::string> keys;
  for (const auto& [k, _] : obj.items()) keys.push_back(k);
  return keys;
}

// A record reader is a table of fields; each knows how to read its value into
// the record and whether it may be missing.
template <class Record>
struct FieldSpec {
  // The key in the object form; in the array form only the entry's place in the table counts.
  const char* name;
  // A required field missing from an object fails the record; the others keep their default.
  bool required;
  // Reads `value` into the record; the error text on failure.
  Status (*read)(Record&, const Json&);
};

// The array form holds the first `N` fields (`Fields` may add some that only
// the object form names).
template <size_t N, class Record, size_t Fields>
Result<Record> read_record(const Json& value, const std::array<FieldSpec<Record>, Fields>& fields,
                           std::string_view struct_name, const JsonKeyLog* log,
                           const std::string& pointer) {
  static_assert(N <= Fields);
  // Value-initialised, so every field not read keeps its zero or empty value.
  Record rec{};
  if (value.is_array()) {
    // The elements are read first; a surplus is found only after the last field.
    for (size_t i = 0; i < N; ++i) {
      // A short array fails unless the fields it lacks are the optional is_favorite, and the
      // reported length counts the fields skipped that way. A 5-element item array gives "invalid
      // length 5, expected struct ClipboardItem with 18 elements". Pinboards have no such field,
      // so any short pinboard array fails.
      if (i >= value.size()) {
        // A field with a default may be missing; the count then includes it.
        size_t count = i;
        while (count < N && !fields[count].required && std::string_view(fields[count].name) ==
                                                           "is_favorite") {
          ++count;
        }
        if (count < N || count == i) {
          return make_error(fmt::format("invalid length {}, expected {} with {} elements", count,
                                        struct_name, N));
        }
        break;
      }
      if (auto st = fields[i].read(rec, value[i]); !st) return std::move(st).take_error();
    }
    // Checked only after all N reads, so a bad element is reported before the surplus. Nineteen
    // good elements give "invalid length 19, expected fewer elements in array".
    if (value.size() > N) {
      return make_error(
          fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    return rec;
  }
  // Anything other than an array or an object fails as an invalid type named by the struct.
  if (!value.is_object()) return invalid_type(value, struct_name);

  std::set<std::string> seen;
  // Keys arrive in logged order with repeats, so a second occurrence fails as a duplicate field
  // before its value is read. value.at reads the single value the parsed Json kept.
  for (const std::string& key : keys_in_order(value, log, pointer)) {
    const FieldSpec<Record>* field = nullptr;
    for (const auto& f : fields) {
      if (key == f.name) field = &f;
    }
    if (field == nullptr) continue;  // unknown keys are ignored unread
    if (!seen.insert(key).second) return make_error(fmt::format("duplicate field `{}`", key));
    if (auto st = field->read(rec, value.at(key)); !st) return std::move(st).take_error();
  }
  // Checked after every key has been read, so a bad value is reported before a missing field.
  for (const auto& f : fields) {
    if (f.required && !seen.count(f.name)) {
      return make_error(fmt::format("missing field `{}`", f.name));
    }
  }
  return rec;
}

// The key is the member's own name, so a table entry and its member cannot differ in spelling.
#define OPT_STRING_FIELD(Rec, name)                         \
  FieldSpec<Rec> {                                          \
    #name, false, [](Rec& r, const Json& v) -> Status {     \
      auto s = read_opt_string(v);                          \
      if (!s) return std::move(s).take_error();             \
      r.name = std::move(*s);                               \
      return {};                                            \
    }                                                       \
  }

// A field's change time as the page hands it on: whole milliseconds that a
// script's number holds exactly.
constexpr std::uint64_t kMaxChangedAt = (std::uint64_t{1} << 53) - 1;

// Null gives none, and 9007199254740991 is the largest value kept; 9007199254740992 fails with
// "time in milliseconds". A negative number already fails inside read_opt_u64.
Status read_changed_at(std::optional<std::int64_t>& out, const Json& v) {
  auto n = read_opt_u64(v);
  if (!n) return std::move(n).take_error();
  if (*n && **n > kMaxChangedAt) return invalid_value(v, "time in milliseconds");
  out = *n ? std::optional<std::int64_t>(static_cast<std::int64_t>(**n)) : std::nullopt;
  return {};
}

#define CHANGED_AT_FIELD(name)                                                               \
  FieldSpec<ClipboardItem> {                                                                 \
    #name, false, [](ClipboardItem& r, const Json& v) { return read_changed_at(r.name, v); } \
  }

// The first 18 entries, id through favicon_base64, are the item's array form in this order.
// Inserting an entry before them would shift every array position, and the three change times at
// the end are read only from objects.
const std::array<FieldSpec<ClipboardItem>, 21> kItemFields{{
    {"id", true,
     [](ClipboardItem& r, const Json& v) -> Status {
       auto s = read_string(v);
       if (!s) return std::move(s).take_error();
       r.id = std::move(*s);
       return {};
     }},
    OPT_STRING_FIELD(ClipboardItem, device_id),
    {"content_type", true,
     [](ClipboardItem& r, const Json& v) -> Status {
       auto t = content_type_from_json(v);
       if (!t) return std::move(t).take_error();
       r.content_type = *t;
       return {};
     }},
    OPT_STRING_FIELD(ClipboardItem, content_text),
    OPT_STRING_FIELD(ClipboardItem, thumbnail_base64),
    OPT_STRING_FIELD(ClipboardItem, image_path),
    OPT_STRING_FIELD(ClipboardItem, source_app),
    OPT_STRING_FIELD(ClipboardItem, source_app_icon),
    {"created_at", true,
     [](ClipboardItem& r, const Json& v) -> Status {
       auto t = read_datetime(v);
       if (!t) return std::move(t).take_error();
       r.created_at = *t;
       return {};
     }},
    OPT_STRING_FIELD(ClipboardItem, pinboard_id),
    {"is_favorite", false,
     [](ClipboardItem& r, const Json& v) -> Status {
       auto b = read_bool(v);
       if (!b) return std::move(b).take_error();
       r.is_favorite = *b;
       return {};
     }},
    OPT_STRING_FIELD(ClipboardItem, title),
    {"file_size", false,
     [](ClipboardItem& r, const Json& v) -> Status {
       auto n = read_opt_u64(v);
       if (!n) return std::move(n).take_error();
       r.file_size = *n;
       return {};
     }},
    OPT_STRING_FIELD(ClipboardItem, rtf_data),
    OPT_STRING_FIELD(ClipboardItem, markdown_cache),
    OPT_STRING_FIELD(ClipboardItem, content_subtype),
    OPT_STRING_FIELD(ClipboardItem, highlighted_html),
    OPT_STRING_FIELD(ClipboardItem, favicon_base64),
    CHANGED_AT_FIELD(title_changed_at),
    CHANGED_AT_FIELD(favorite_changed_at),
    CHANGED_AT_FIELD(pinboard_changed_at),
}};

#define PINBOARD_CHANGED_AT_FIELD(name)                                                 \
  FieldSpec<Pinboard> {                                                                 \
    #name, false, [](Pinboard& r, const Json& v) { return read_changed_at(r.name, v); } \
  }

// All 8 entries, change times included, belong to the array form, because pinboard_from_json
// passes the table's full size.
const std::array<FieldSpec<Pinboard>, 8> kPinboardFields{{
    {"id", true,
     [](Pinboard& r, const Json& v) -> Status {
       auto s = read_string(v);
       if (!s) return std::move(s).take_error();
       r.id = std::move(*s);
       return {};
     }},
    {"name", true,
     [](Pinboard& r, const Json& v) -> Status {
       auto s = read_string(v);
       if (!s) return std::move(s).take_error();
       r.name = std::move(*s);
       return {};
     }},
    OPT_STRING_FIELD(Pinboard, icon),
    {"position", true,
     [](Pinboard& r, const Json& v) -> Status {
       auto n = read_i32(v);
       if (!n) return std::move(n).take_error();
       r.position = *n;
       return {};
     }},
    {"created_at", true,
     [](Pinboard& r, const Json& v) -> Status {
       auto t = read_datetime(v);
       if (!t) return std::move(t).take_error();
       r.created_at = *t;
       return {};
     }},
    PINBOARD_CHANGED_AT_FIELD(name_changed_at),
    PINBOARD_CHANGED_AT_FIELD(icon_changed_at),
    PINBOARD_CHANGED_AT_FIELD(position_changed_at),
}};

#undef PINBOARD_CHANGED_AT_FIELD
#undef OPT_STRING_FIELD

}  // namespace

// A string is shown with its JSON quotes through dump, for example string "abc". A kind not listed
// falls to "unit value".
std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unit value";
  }
}

// Mirrors the nesting on a stack of frames; each container's pointer is built as it opens, from
// its parent's pending key or element index. For example, {"a":[{"x":1,"x":2}]} logs ["x","x"]
// under "/a/0", and the root's pointer is "". The callback keeps every value, and a parse failure
// returns the library's message.
Result<Json> parse_json_logging_duplicates(std::string_view text, JsonKeyLog* log) {
  struct Frame {
    bool is_object = false;
    std::string pointer;
    std::vector<std::string> keys;
    std::set<std::string> seen;
    bool duplicate = false;
    size_t index = 0;
    std::string pending_key;
  };
  std::vector<Frame> stack;
  auto child_pointer = [&]() -> std::string {
    if (stack.empty()) return "";
    const Frame& f = stack.back();
    return f.pointer + "/" +
           escape_pointer_segment(f.is_object ? f.pending_key : std::to_string(f.index));
  };
  // Only array frames count elements. Called after each finished value or nested container, so the
  // next element gets the next index.
  auto element_done = [&] {
    if (!stack.empty() && !stack.back().is_object) ++stack.back().index;
  };
  Json::parser_callback_t cb = [&](int, Json::parse_event_t ev, Json& parsed) -> bool {
    switch (ev) {
      case Json::parse_event_t::object_start:
        {
          Frame f;
          f.is_object = true;
          f.pointer = child_pointer();
          stack.push_back(std::move(f));
        }
        break;
      case Json::parse_event_t::array_start:
        {
          Frame f;
          f.is_object = false;
          f.pointer = child_pointer();
          stack.push_back(std::move(f));
        }
        break;
      // Keys are kept in order, repeats included, and a single repeat marks the whole object for
      // the log.
      case Json::parse_event_t::key: {
        Frame& f = stack.back();
        f.pending_key = parsed.get<std::string>();
        f.keys.push_back(f.pending_key);
        if (!f.seen.insert(f.pending_key).second) f.duplicate = true;
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end: {
        // Frames without a repeat are dropped here, and arrays never set duplicate, so only
        // objects reach the log.
        Frame f = std::move(stack.back());
        stack.pop_back();
        if (f.duplicate && log != nullptr) {
          log->objects_with_duplicates[f.pointer] = std::move(f.keys);
        }
        element_done();
        break;
      }
      case Json::parse_event_t::value:
        element_done();
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), cb);
  } catch (const Json::exception& e) {
    return make_error(e.what());
  }
}

// Uses the keys of kItemFields, so the result reads back through clipboard_item_from_json. Absent
// optional fields, change times included, are left out, while is_favorite is always written.
Json clipboard_item_to_json(const ClipboardItem& item) {
  Json j = Json::object();
  j["id"] = item.id;
  put_opt(j, "device_id", item.device_id);
  j["content_type"] = content_type_word(item.content_type);
  put_opt(j, "content_text", item.content_text);
  put_opt(j, "thumbnail_base64", item.thumbnail_base64);
  put_opt(j, "image_path", item.image_path);
  put_opt(j, "source_app", item.source_app);
  put_opt(j, "source_app_icon", item.source_app_icon);
  j["created_at"] = format_rfc3339_json(item.created_at);
  put_opt(j, "pinboard_id", item.pinboard_id);
  j["is_favorite"] = item.is_favorite;
  put_opt(j, "title", item.title);
  if (item.file_size) j["file_size"] = *item.file_size;
  put_opt(j, "rtf_data", item.rtf_data);
  put_opt(j, "markdown_cache", item.markdown_cache);
  put_opt(j, "content_subtype", item.content_subtype);
  put_opt(j, "highlighted_html", item.highlighted_html);
  put_opt(j, "favicon_base64", item.favicon_base64);
  if (item.title_changed_at) j["title_changed_at"] = *item.title_changed_at;
  if (item.favorite_changed_at) j["favorite_changed_at"] = *item.favorite_changed_at;
  if (item.pinboard_changed_at) j["pinboard_changed_at"] = *item.pinboard_changed_at;
  return j;
}

Json pinboard_to_json(const Pinboard& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  put_opt(j, "icon", p.icon);
  j["position"] = p.position;
  j["created_at"] = format_rfc3339_json(p.created_at);
  if (p.name_changed_at) j["name_changed_at"] = *p.name_changed_at;
  if (p.icon_changed_at) j["icon_changed_at"] = *p.icon_changed_at;
  if (p.position_changed_at) j["position_changed_at"] = *p.position_changed_at;
  return j;
}

// The payload is written as stored, without being parsed.
Json dirty_op_to_json(const DirtyOp& op) {
  Json j = Json::object();
  j["id"] = op.id;
  j["kind"] = dirty_op_kind_word(op.kind);
  j["payload"] = op.payload;
  j["attempts"] = op.attempts;
  j["next_attempt_at"] = op.next_attempt_at;
  j["created_at"] = op.created_at;
  return j;
}

Json settings_to_json(const AppSettings& s) {
  Json j = Json::object();
  j["shortcut"] = s.shortcut;
  j["start_hidden"] = s.start_hidden;
  j["theme"] = s.theme;
  j["show_menu_bar_icon"] = s.show_menu_bar_icon;
  j["tutorial_completed"] = s.tutorial_completed;
  j["card_size"] = s.card_size;
  j["tab_size"] = s.tab_size;
  j["clip_font_size"] = s.clip_font_size;
  return j;
}

namespace {

// The byte length of the first `chars` characters of UTF-8 text, or nothing
// when the text has no more characters than that.
std::optional<std::size_t> cut_after_chars(std::string_view text, std::size_t chars) {
  // At most chars bytes means at most chars characters, so there is nothing to cut.
  if (text.size() <= chars) return std::nullopt;  // fewer bytes than characters wanted
  std::size_t seen = 0;
  // For "héllo" (6 bytes) and chars 2 this returns 3, the bytes of "hé". A text of exactly chars
  // characters reaches the end and gives none.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte that does not continue a sequence starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == chars) return i;
  }
  return std::nullopt;
}

}  // namespace

// Text and Link items have content_text cut, markdown_cache is cut for any type, and rtf_data over
// kDisplayRtfBytes is dropped whole. An item needing none of this comes out as
// clipboard_item_to_json, with no content_truncated key.
Json clipboard_item_display_json(const ClipboardItem& item) {
  const bool cut_text =
      item.content_type == ContentType::Text || item.content_type == ContentType::Link;
  std::optional<std::size_t> text_cut, markdown_cut;
  if (cut_text && item.content_text) {
    text_cut = cut_after_chars(*item.content_text, kDisplayTextChars);
  }
  if (item.markdown_cache) markdown_cut = cut_after_chars(*item.markdown_cache, kDisplayTextChars);
  const bool drop_rtf = item.rtf_data && item.rtf_data->size() > kDisplayRtfBytes;
  if (!text_cut && !markdown_cut && !drop_rtf) return clipboard_item_to_json(item);

  // Every field but the three long texts, which are copied only as far as
  // they are shown.
  ClipboardItem shown{item.id,
                      item.device_id,
                      item.content_type,
                      std::nullopt,
                      item.thumbnail_base64,
                      item.image_path,
                      item.source_app,
                      item.source_app_icon,
                      item.created_at,
                      item.pinboard_id,
                      item.is_favorite,
                      item.title,
                      item.file_size,
                      std::nullopt,
                      std::nullopt,
                      item.content_subtype,
                      item.highlighted_html,
                      item.favicon_base64,
                      item.title_changed_at,
                      item.favorite_changed_at,
                      item.pinboard_changed_at};
  // The initializer of shown is positional and has to follow ClipboardItem's member order. A text
  // that needs no cut is copied whole, since value_or gives npos.
  if (item.content_text) {
    shown.content_text = item.content_text->substr(0, text_cut.value_or(std::string::npos));
  }
  if (item.markdown_cache) {
    shown.markdown_cache = item.markdown_cache->substr(0, markdown_cut.value_or(std::string::npos));
  }
  if (!drop_rtf) shown.rtf_data = item.rtf_data;
  Json j = clipboard_item_to_json(shown);
  // Set whenever anything was shortened or dropped, even when only the rich text went.
  j["content_truncated"] = true;
  return j;
}

Json clipboard_items_display_json(const std::vector<ClipboardItem>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(clipboard_item_display_json(item));
  return out;
}

// The item goes out in display form, and replaced_item_id is omitted when nothing was replaced.
Json clipboard_changed_payload(const ClipboardItem& item,
                               const std::optional<std::string>& replaced_item_id) {
  Json j = Json::object();
  j["item"] = clipboard_item_display_json(item);
  if (replaced_item_id) j["replaced_item_id"] = *replaced_item_id;
  return j;
}

Json thumbnail_updated_payload(const std::string& id, const std::string& thumbnail_base64,
                               const std::optional<std::string>& favicon_base64) {
  Json j = Json::object();
  j["id"] = id;
  j["thumbnail_base64"] = thumbnail_base64;
  // Unlike the item object, a missing favicon is sent as an explicit null.
  j["favicon_base64"] = favicon_base64 ? Json(*favicon_base64) : Json(nullptr);
  return j;
}

// Accepts "text" or {"text": null}. The word is checked before the value, so {"bogus": 1} fails as
// an unknown variant and {"image": 1} as "invalid type: integer `1`, expected unit".
Result<ContentType> content_type_from_json(const Json& v) {
  std::string word;
  if (v.is_string()) {
    word = v.get<std::string>();
  } else if (v.is_object()) {
    // The map form names the variant by its one key; the word is checked
    // before the value, which must be null (a variant without data).
    if (v.size() != 1) return invalid_value(v, "map with a single key");
    word = v.begin().key();
  } else {
    return invalid_type(v, "string or map");
  }
  auto t = content_type_from_word(word);
  if (!t) {
    return make_error(fmt::format(
        "unknown variant `{}`, expected one of `text`, `image`, `files`, `link`, `audio`, "
        "`documents`",
        word));
  }
  if (v.is_object() && !v.begin().value().is_null()) {
    return invalid_type(v.begin().value(), "unit");
  }
  return *t;
}

// pointer gives this value's place in the parsed document, so that read_record finds its logged
// keys.
Result<ClipboardItem> clipboard_item_from_json(const Json& value, const JsonKeyLog* log,
                                               const std::string& pointer) {
  // The change times travel in the object form only.
  return read_record<18>(value, kItemFields, "struct ClipboardItem", log, pointer);
}

Result<Pinboard> pinboard_from_json(const Json& value, const JsonKeyLog* log,
                                    const std::string& pointer) {
  return read_record<kPinboardFields.size()>(value, kPinboardFields, "struct Pinboard", log, pointer);
}

}  // namespace tandrell
