#include "database/json_forms.h"

#include "db_fixture.h"

namespace tandrell::testing {
namespace {

Result<ClipboardItem> item_from_text(const std::string& text) {
  JsonKeyLog log;
  auto j = parse_json_logging_duplicates(text, &log);
  if (!j) return j.take_error();
  return clipboard_item_from_json(*j, &log, "");
}

TEST(ItemJson, WritesKeysInFieldOrderAndReadsBack) {
  ClipboardItem item = new_text_item("hello", "Editor", std::nullopt);
  item.created_at = ts("2024-05-06T07:08:09.123456789Z");
  item.file_size = 12;
  item.content_subtype = "plain";
  Json j = clipboard_item_to_json(item);
  EXPECT_EQ(j.dump(), R"({"id":")" + item.id +
                          R"(","content_type":"text","content_text":"hello","source_app":"Editor",)"
                          R"("created_at":"2024-05-06T07:08:09.123456789Z","is_favorite":false,)"
                          R"("title":"Text","file_size":12,"content_subtype":"plain"})");
  auto back = clipboard_item_from_json(j);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, item);
}

TEST(ItemJson, ReaderErrors) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads fine
  } cases[] = {
      {R"({"id":"a","content_type":"text","created_at":"2024-01-01T00:00:00+00:00"})", nullptr},
      {R"({"id":"a","content_type":"text","created_at":"2024-01-01T00:00:00Z","sync_status":1,"content_hash":"h"})",
       nullptr},
      {R"({"id":"a","content_type":{"link":null},"created_at":"2024-01-01T00:00:00Z"})", nullptr},
      {R"({"id":"a","content_type":"text","created_at":"2024-01-01T00:00:00Z","file_size":null})",
       nullptr},
      {R"({"id":"a","content_type":"text"})", "missing field `created_at`"},
      {R"({"created_at":"2024-01-01T00:00:00Z"})", "missing field `id`"},
      {R"({"id":"a","content_type":"text","created_at":"2024-01-01T00:00:00Z","is_favorite":null})",
       "invalid type: null, expected a boolean"},
      {R"({"id":"a","content_type":"text","created_at":"2024-01-01T00:00:00Z","file_size":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"a","content_type":"text","created_at":"2024-01-01T00:00:00Z","file_size":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":"a","content_type":"Text","created_at":"2024-01-01T00:00:00Z"})",
       "unknown variant `Text`, expected one of `text`, `image`, `files`, `link`, `audio`, "
       "`documents`"},
      {R"({"id":"a","content_type":{"Text":1},"created_at":"2024-01-01T00:00:00Z"})",
       "unknown variant `Text`, expected one of `text`, `image`, `files`, `link`, `audio`, "
       "`documents`"},
      {R"({"id":"a","content_type":{"text":1},"created_at":"2024-01-01T00:00:00Z"})",
       "invalid type: integer `1`, expected unit"},
      {R"({"id":"a","content_type":{},"created_at":"2024-01-01T00:00:00Z"})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":"a","content_type":5,"created_at":"2024-01-01T00:00:00Z"})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"id":"a","content_type":"text","created_at":5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"({"id":"a","content_type":"text","created_at":"yesterday"})",
       "input contains invalid characters"},
      {R"({"id":"a","content_type":"text","created_at":"2262-04-11T23:47:16Z"})", nullptr},
      {R"({"id":"a","content_type":"text","created_at":"2262-04-12T00:00:00Z"})",
       "input is out of range"},
      {R"({"id":"a","content_type":"text","created_at":"2024-01-01T00:00:00Z","title":7})",
       "invalid type: integer `7`, expected a string"},
      {R"({"id":"a","id":"b","content_type":"text","created_at":"2024-01-01T00:00:00Z"})",
       "duplicate field `id`"},
      {R"({"id":"a","extra":1,"extra":2,"content_type":"text","created_at":"2024-01-01T00:00:00Z"})",
       nullptr},
      {R"("an item")", "invalid type: string \"an item\", expected struct ClipboardItem"},
      {R"(["a",null,"text",null,null,null,null,null,"2024-01-01T00:00:00Z",null,true,null,null,null,null,null,null,null])",
       nullptr},
      {R"(["a",null,"text",null,null,null,null,null,"2024-01-01T00:00:00Z",null])",
       "invalid length 11, expected struct ClipboardItem with 18 elements"},
      {R"(["a",null,"text"])", "invalid length 3, expected struct ClipboardItem with 18 elements"},
      {R"(["a",null,"text",null,null,null,null,null,"2024-01-01T00:00:00Z",null,true,null,null,null,null,null,null,null,1])",
       "invalid length 19, expected fewer elements in array"},
      {R"([7,null,"text",null,null,null,null,null,"2024-01-01T00:00:00Z",null,true,null,null,null,null,null,null,null,1])",
       "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = item_from_text(c.json);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << c.json << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    }
  }
}

TEST(ItemJson, DuplicatesAreFoundInsideNestedArguments) {
  JsonKeyLog log;
  auto args = parse_json_logging_duplicates(
      R"({"item":{"id":"a","content_type":"text","content_type":"link","created_at":"2024-01-01T00:00:00Z"},"list":[{"x":1,"x":2}]})",
      &log);
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(clipboard_item_from_json((*args)["item"], &log, "/item").error(),
            "duplicate field `content_type`");
  EXPECT_TRUE(log.objects_with_duplicates.count("/list/0"));
}

// Lists and events hand the page the start of a long text only.
TEST(ItemJson, DisplayFormCutsLongTextsForThePage) {
  // 3-byte characters, so bytes and characters differ.
  const std::string euro = "\u20ac";
  std::string long_text;
  for (std::size_t i = 0; i < kDisplayTextChars + 5; ++i) long_text += euro;
  const std::string cut_text = long_text.substr(0, kDisplayTextChars * euro.size());
  const std::string short_text(kDisplayTextChars, 'x');
  const std::string paths = "[\"/a\"," + std::string(3 * kDisplayTextChars, ' ') + "\"/b\"]";
  struct Case {
    const char* name;
    ContentType type;
    std::string text;
    std::optional<std::string> markdown, rtf;
    std::optional<std::string> shown_text, shown_markdown, shown_rtf;
    bool truncated;
  };
  const Case cases[] = {
      {"short text stays", ContentType::Text, short_text, short_text, "e1xydGYx", short_text,
       short_text, "e1xydGYx", false},
      {"long text and markdown cut", ContentType::Text, long_text, long_text, "e1xydGYx", cut_text,
       cut_text, "e1xydGYx", true},
      {"long link cut", ContentType::Link, "https://a.example/" + long_text, std::nullopt,
       std::nullopt,
       ("https://a.example/" + long_text).substr(0, 18 + (kDisplayTextChars - 18) * 3),
       std::nullopt, std::nullopt, true},
      {"large RTF left out", ContentType::Text, "x", std::nullopt,
       std::string(kDisplayRtfBytes + 4, 'A'), "x", std::nullopt, std::nullopt, true},
      {"file list stays whole", ContentType::Files, paths, std::nullopt, std::nullopt, paths,
       std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipboardItem item = new_text_item(c.text, std::nullopt, std::nullopt);
    item.content_type = c.type;
    item.markdown_cache = c.markdown;
    item.rtf_data = c.rtf;
    const Json shown = clipboard_item_display_json(item);
    const Json whole = clipboard_item_to_json(item);
    auto field = [&](const char* key) -> std::optional<std::string> {
      if (!shown.contains(key)) return std::nullopt;
      return shown[key].get<std::string>();
    };
    EXPECT_EQ(field("content_text"), c.shown_text);
    EXPECT_EQ(field("markdown_cache"), c.shown_markdown);
    EXPECT_EQ(field("rtf_data"), c.shown_rtf);
    EXPECT_EQ(shown.contains("content_truncated"), c.truncated);
    // Everything else is the item as stored.
    Json rest = shown;
    for (const char* key : {"content_text", "markdown_cache", "rtf_data", "content_truncated"}) {
      rest.erase(key);
    }
    Json whole_rest = whole;
    for (const char* key : {"content_text", "markdown_cache", "rtf_data"}) whole_rest.erase(key);
    EXPECT_EQ(rest, whole_rest);
  }
  // The capture's event carries the display form.
  ClipboardItem item = new_text_item(long_text, std::nullopt, std::nullopt);
  EXPECT_EQ(clipboard_changed_payload(item, std::nullopt)["item"]["content_text"], cut_text);
}

TEST(PinboardJson, RoundTripAndErrors) {
  Pinboard p{"p1", "Work", std::nullopt, 3, ts("2024-01-01T00:00:00Z")};
  EXPECT_EQ(pinboard_to_json(p).dump(),
            R"({"id":"p1","name":"Work","position":3,"created_at":"2024-01-01T00:00:00Z"})");
  EXPECT_EQ(*pinboard_from_json(pinboard_to_json(p)), p);
  EXPECT_EQ(pinboard_from_json(Json::parse(R"({"id":"p","name":"n","created_at":"2024-01-01T00:00:00Z"})")).error(),
            "missing field `position`");
  EXPECT_EQ(pinboard_from_json(Json::parse(R"({"id":"p","name":"n","position":3000000000,"created_at":"2024-01-01T00:00:00Z"})")).error(),
            "invalid value: integer `3000000000`, expected i32");
  EXPECT_EQ(pinboard_from_json(Json::parse(R"({"id":"p","name":"n","position":0,"created_at":"9999-12-31T23:59:59Z"})")).error(),
            "input is out of range");
  EXPECT_EQ(pinboard_from_json(Json::parse("[1]")).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(pinboard_from_json(Json::parse("7")).error(),
            "invalid type: integer `7`, expected struct Pinboard");
}

TEST(OtherJson, PayloadsOutboxAndSettings) {
  ClipboardItem item = new_text_item("x", std::nullopt, std::nullopt);
  EXPECT_FALSE(clipboard_changed_payload(item, std::nullopt).contains("replaced_item_id"));
  EXPECT_EQ(clipboard_changed_payload(item, "old")["replaced_item_id"], "old");
  EXPECT_EQ(thumbnail_updated_payload("i", "dGh1bWI=", std::nullopt).dump(),
            R"({"id":"i","thumbnail_base64":"dGh1bWI=","favicon_base64":null})");
  DirtyOp op{"d", DirtyOpKind::ItemPinboard, R"({"a":1})", 2, 100, 50};
  EXPECT_EQ(dirty_op_to_json(op).dump(),
            R"({"id":"d","kind":"item_pinboard","payload":"{\"a\":1}","attempts":2,"next_attempt_at":100,"created_at":50})");
  EXPECT_EQ(settings_to_json(AppSettings{}).dump(),
            R"({"shortcut":"CmdOrCtrl+B","start_hidden":false,"theme":"dark","show_menu_bar_icon":true,"tutorial_completed":false,"card_size":"medium","tab_size":"medium","clip_font_size":"medium"})");
}

}  // namespace
}  // namespace tandrell::testing
