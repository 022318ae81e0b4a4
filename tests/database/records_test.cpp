#include "db_fixture.h"

namespace tandrell::testing {
namespace {

TEST(LinkRule, ClassifiesCopiedTexts) {
  struct Case {
    const char* text;
    bool link;
  } cases[] = {
      {"HTTPS://Example.COM/path", true},
      {"  \n https://example.com \t\n", true},
      {"http://\nexample.com", false},
      {"http://localhost", false},
      {"www.", true},
      {"https://word and a sentence.", true},
      {"ftp://files.example.org", true},
      {"file:///tmp/a.txt", true},
      {"mailto:someone@example.com", false},
      {"example.com", false},
      {"\u3000www.example.com\u00a0", true},
  };
  for (const auto& c : cases) {
    ClipboardItem item = new_text_item(c.text, "Editor", std::nullopt);
    EXPECT_EQ(item.content_type, c.link ? ContentType::Link : ContentType::Text) << c.text;
    EXPECT_EQ(item.title, c.link ? "Link" : "Text") << c.text;
    EXPECT_EQ(item.content_text, c.text);  // kept untrimmed, as copied
  }
}

TEST(Constructors, FillOnlyTheirFields) {
  ClipboardItem t = new_text_item("hello", "Editor", "aWNvbg==");
  EXPECT_EQ(t.id.size(), 36u);
  EXPECT_EQ(t.id[14], '4');
  EXPECT_EQ(t.source_app, "Editor");
  EXPECT_EQ(t.source_app_icon, "aWNvbg==");
  EXPECT_FALSE(t.is_favorite);
  EXPECT_FALSE(t.device_id || t.thumbnail_base64 || t.image_path || t.pinboard_id ||
               t.file_size || t.rtf_data || t.markdown_cache || t.content_subtype ||
               t.highlighted_html || t.favicon_base64);

  ClipboardItem i = new_image_item("dGh1bWI=", "/x/images/a.png", std::nullopt, std::nullopt, 42);
  EXPECT_EQ(i.content_type, ContentType::Image);
  EXPECT_EQ(i.title, "Image");
  EXPECT_FALSE(i.content_text.has_value());
  EXPECT_EQ(i.file_size, 42u);
  EXPECT_NE(i.id, t.id);
}

TEST(TimeForm, StoredWithFewestFractionDigits) {
  using namespace std::chrono;
  Timestamp whole = ts("2024-03-01T08:00:00Z");
  EXPECT_EQ(format_rfc3339_db(whole + milliseconds{500}), "2024-03-01T08:00:00.500+00:00");
  EXPECT_EQ(format_rfc3339_db(whole), "2024-03-01T08:00:00+00:00");
}

using RowReaderTest = DbTest;

TEST_F(RowReaderTest, StrictAndLenientColumns) {
  auto insert = [&](const std::string& id, const std::string& columns, const std::string& values) {
    exec("INSERT INTO clipboard_items (id, content_type, created_at" + columns + ") VALUES ('" + id +
         "', 'text', '2024-01-01T00:00:00+00:00'" + values + ")");
  };
  auto read = [&](const std::string& id) {
    return db->with_lock([&](sql::Connection& c) -> Result<ClipboardItem> {
      auto s = c.prepare(std::string("SELECT ") + kItemColumns +
                         " FROM clipboard_items WHERE id = '" + id + "'");
      if (!s) return s.take_error();
      (void)s->step();
      return clipboard_item_from_row(*s);
    });
  };
  // TEXT columns turn numbers into text, so only a blob is a value of another type there.
  insert("lenient", ", device_id, file_size, content_subtype", ", x'2a', -5, x'07'");
  auto lenient = read("lenient");
  ASSERT_TRUE(lenient.ok()) << lenient.error();
  EXPECT_FALSE(lenient->device_id.has_value());
  EXPECT_FALSE(lenient->file_size.has_value());
  EXPECT_FALSE(lenient->content_subtype.has_value());

  insert("bad-title", ", title", ", x'05'");
  EXPECT_EQ(read("bad-title").error(), "Invalid column type Blob at index: 10, name: title");
  insert("bad-fav", ", is_favorite", ", 'yes'");
  EXPECT_EQ(read("bad-fav").error(), "Invalid column type Text at index: 9, name: is_favorite");
  exec("UPDATE clipboard_items SET content_type = 'Text' WHERE id = 'bad-title'");
  EXPECT_EQ(read("bad-title").error(), "Invalid column type Text at index: 1, name: content_type");

  insert("no-date", "", "");
  exec("UPDATE clipboard_items SET created_at = 'yesterday' WHERE id = 'no-date'");
  Timestamp before = now_utc();
  auto no_date = read("no-date");
  ASSERT_TRUE(no_date.ok());
  EXPECT_GE(no_date->created_at, before);
  EXPECT_EQ(text("SELECT created_at FROM clipboard_items WHERE id = 'no-date'"), "yesterday");
  // A time the program cannot hold reads the same way, not wrapped into the past.
  exec("UPDATE clipboard_items SET created_at = '2262-04-12T00:00:00+00:00' WHERE id = 'no-date'");
  before = now_utc();
  EXPECT_GE(read("no-date")->created_at, before);
}

TEST_F(RowReaderTest, OlderQueriesWithoutTheNewColumnsStillRead) {
  exec("INSERT INTO clipboard_items (id, content_type, created_at, title) VALUES ('a', 'link', "
       "'2024-01-01T00:00:00.250+00:00', 'Link')");
  auto item = db->with_lock([&](sql::Connection& c) -> Result<ClipboardItem> {
    auto s = c.prepare(
        "SELECT id, content_type, content_text, thumbnail_base64, image_path, source_app, "
        "source_app_icon, created_at, pinboard_id, is_favorite, title FROM clipboard_items");
    (void)s->step();
    return clipboard_item_from_row(*s);
  });
  ASSERT_TRUE(item.ok()) << item.error();
  EXPECT_EQ(item->content_type, ContentType::Link);
  EXPECT_EQ(format_rfc3339_json(item->created_at), "2024-01-01T00:00:00.250Z");
}

}  // namespace
}  // namespace tandrell::testing
