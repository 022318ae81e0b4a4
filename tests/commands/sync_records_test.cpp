#include "clipboard/images/image_codec.h"
#include "sync_fixture.h"

namespace tandrell::testing {
namespace {

using SyncRecords = SyncCommandTest;

std::string rtf_base64(const std::string& rtf) {
  return images::base64_encode(std::span(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()));
}
const std::string kRtf = rtf_base64(R"({\rtf1\ansi Plain {\b bold} end\par})");

ClipboardItem pulled(const std::string& id, const std::string& text) {
  ClipboardItem item = new_text_item(text, std::string("Other device app"), std::string("icon"));
  item.id = id;
  item.device_id = "device-b";
  item.created_at = parse_rfc3339("2024-03-01T10:00:00Z").value();
  return item;
}

TEST_F(SyncRecords, InsertRunsDetectionAndTheMarkdownForm) {
  // A colour: no rich text kept, no markdown.
  ClipboardItem color = pulled("c1", "#ff8800");
  color.rtf_data = kRtf;
  color.markdown_cache = "stale";
  EXPECT_TRUE(send("insert_synced_item", {{"item", clipboard_item_to_json(color)}}).is_null());
  auto row = stored("c1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->content_subtype.value_or("").rfind("color:", 0), 0u);
  EXPECT_FALSE(row->rtf_data);
  EXPECT_FALSE(row->markdown_cache);
  EXPECT_EQ(column("c1", "sync_status"), "synced");

  // Valid rich text: the result is the stored markdown form.
  ClipboardItem rich = pulled("r1", "Plain bold end");
  rich.rtf_data = kRtf;
  Json md = send("insert_synced_item", {{"item", clipboard_item_to_json(rich)}});
  ASSERT_TRUE(md.is_string());
  EXPECT_NE(md.get<std::string>().find("**bold**"), std::string::npos) << md;
  EXPECT_EQ(stored("r1")->markdown_cache, md.get<std::string>());

  // Code gets its class and highlighted HTML.
  ClipboardItem code =
      pulled("k1", "fn main() {\n    let x = vec![1, 2, 3];\n    println!(\"{:?}\", x);\n}\n");
  send("insert_synced_item", {{"item", clipboard_item_to_json(code)}});
  EXPECT_EQ(stored("k1")->content_subtype.value_or("").rfind("code:", 0), 0u);
  EXPECT_TRUE(stored("k1")->highlighted_html);
}

TEST_F(SyncRecords, UndecodableRichTextIsKeptWithoutMarkdown) {
  ClipboardItem item = pulled("b1", "text");
  item.rtf_data = "not base64!";
  item.markdown_cache = "from the other device";
  ErrLines err;
  Json result = send("insert_synced_item", {{"item", clipboard_item_to_json(item)}});
  auto lines = err.take();
  EXPECT_TRUE(result.is_null());
  EXPECT_EQ(stored("b1")->rtf_data, "not base64!");
  EXPECT_FALSE(stored("b1")->markdown_cache);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[insert_synced_item] base64 decode failed: ", 0), 0u) << lines[0];
}

TEST_F(SyncRecords, InsertReplacesTheWholeRowAndKeepsNonTextValues) {
  ClipboardItem image;
  image.id = "i1";
  image.content_type = ContentType::Image;
  image.content_text = "Image";
  image.created_at = parse_rfc3339("2024-03-01T10:00:00Z").value();
  image.content_subtype = "custom";
  image.highlighted_html = "<b>kept</b>";
  send("insert_synced_item", {{"item", clipboard_item_to_json(image)}});
  EXPECT_EQ(stored("i1")->content_subtype, "custom");
  EXPECT_EQ(stored("i1")->highlighted_html, "<b>kept</b>");

  ClipboardItem first = pulled("x1", "one");
  first.favicon_base64 = "icon:old";
  send("insert_synced_item", {{"item", clipboard_item_to_json(first)}});
  ASSERT_TRUE(state->db
                  ->with_lock([](sql::Connection& c) {
                    return c.exec(
                        "UPDATE clipboard_items SET sync_status = 'pending' WHERE id = 'x1'");
                  })
                  .ok());
  ClipboardItem second = pulled("x1", "two");
  second.source_app.reset();
  send("insert_synced_item", {{"item", clipboard_item_to_json(second)}});
  auto row = stored("x1");
  EXPECT_EQ(row->content_text, "two");
  EXPECT_FALSE(row->source_app);
  EXPECT_FALSE(row->favicon_base64);
  EXPECT_EQ(column("x1", "sync_status"), "synced");
}

TEST_F(SyncRecords, UpdateKeepsWhatThisDeviceKnows) {
  ClipboardItem local = pulled("u1", "print('hello')");
  local.source_app = "Editor";
  local.source_app_icon = "editor-icon";
  local.content_subtype = "code:Python";
  local.highlighted_html = "<pre>local</pre>";
  local.favicon_base64 = "icon:local";
  local.markdown_cache = "old markdown";
  ASSERT_TRUE(state->db->insert_item(local).ok());

  ClipboardItem incoming = pulled("u1", "new text");
  incoming.title = "Renamed";
  incoming.source_app = "Elsewhere";
  incoming.content_subtype = "plain";
  incoming.highlighted_html.reset();
  incoming.favicon_base64.reset();
  EXPECT_TRUE(send("update_synced_item", {{"item", clipboard_item_to_json(incoming)}}).is_null());
  auto row = stored("u1");
  EXPECT_EQ(row->content_text, "new text");
  EXPECT_EQ(row->title, "Renamed");
  EXPECT_EQ(row->source_app, "Editor");
  EXPECT_EQ(row->source_app_icon, "editor-icon");
  EXPECT_EQ(row->content_subtype, "code:Python");
  EXPECT_EQ(row->highlighted_html, "<pre>local</pre>");
  EXPECT_EQ(row->favicon_base64, "icon:local");
  EXPECT_FALSE(row->markdown_cache);
  EXPECT_EQ(column("u1", "sync_status"), "synced");

  // With rich text the markdown form is stored and returned.
  incoming.rtf_data = kRtf;
  Json md = send("update_synced_item", {{"item", clipboard_item_to_json(incoming)}});
  ASSERT_TRUE(md.is_string());
  EXPECT_EQ(stored("u1")->markdown_cache, md.get<std::string>());

  // An id stored nowhere: nothing is written, the markdown form still comes back.
  ClipboardItem ghost = pulled("ghost", "x");
  EXPECT_TRUE(send("update_synced_item", {{"item", clipboard_item_to_json(ghost)}}).is_null());
  ghost.rtf_data = kRtf;
  EXPECT_TRUE(send("update_synced_item", {{"item", clipboard_item_to_json(ghost)}}).is_string());
  EXPECT_FALSE(stored("ghost"));
}

// Two devices change different fields of one item at about the same time:
// each push carries the whole item, so a record may bring a field as it was
// before this device changed it. Each field takes the newer change.
TEST_F(SyncRecords, EachFieldTakesItsNewerChange) {
  send("insert_synced_pinboard", {{"pinboard",
                                   {{"id", "board"},
                                    {"name", "Board"},
                                    {"position", 0},
                                    {"created_at", "2024-01-01T00:00:00Z"}}}});
  // As this version sends it: a field never changed has the time 0.
  ClipboardItem record = pulled("m1", "shared");
  record.title_changed_at = record.favorite_changed_at = record.pinboard_changed_at = 0;
  send("insert_synced_item", {{"item", clipboard_item_to_json(record)}});
  send("add_item_to_pinboard", {{"itemId", "m1"}, {"pinboardId", "board"}});
  const std::int64_t pinned_at = stored("m1")->pinboard_changed_at.value_or(0);
  EXPECT_GE(pinned_at, now_unix_millis() - 60'000);

  // Another device titled it, not knowing of the pin: the title comes, the
  // pin stays, and the item waits to tell the account.
  record.title = "Theirs";
  record.title_changed_at = pinned_at - 5;
  send("update_synced_item", {{"item", clipboard_item_to_json(record)}});
  auto row = stored("m1");
  EXPECT_EQ(row->title, "Theirs");
  EXPECT_EQ(row->pinboard_id, "board");
  EXPECT_EQ(row->pinboard_changed_at, pinned_at);
  EXPECT_EQ(column("m1", "sync_status"), "pending");

  // Once the account holds both, its record settles the item.
  record.pinboard_id = "board";
  record.pinboard_changed_at = pinned_at;
  send("update_synced_item", {{"item", clipboard_item_to_json(record)}});
  EXPECT_EQ(column("m1", "sync_status"), "synced");

  struct Case {
    const char* what;
    std::optional<std::int64_t> record_at;  // against this device's change
    bool record_wins;
  };
  for (const Case& c : {Case{"a later change elsewhere", 1, true}, Case{"one as new as ours", 0, true},
                        Case{"a record without change times", std::nullopt, true},
                        Case{"an earlier change elsewhere", -1, false}}) {
    SCOPED_TRACE(c.what);
    send("update_item_title", {{"id", "m1"}, {"title", "Mine"}});
    send("toggle_favorite", {{"id", "m1"}});
    const ClipboardItem mine = *stored("m1");
    ClipboardItem theirs = record;
    theirs.title = "Elsewhere";
    theirs.is_favorite = !mine.is_favorite;
    theirs.title_changed_at = c.record_at ? std::optional(*mine.title_changed_at + *c.record_at) : std::nullopt;
    theirs.favorite_changed_at =
        c.record_at ? std::optional(*mine.favorite_changed_at + *c.record_at) : std::nullopt;
    send("update_synced_item", {{"item", clipboard_item_to_json(theirs)}});
    row = stored("m1");
    EXPECT_EQ(row->title, c.record_wins ? "Elsewhere" : "Mine");
    EXPECT_EQ(row->is_favorite, c.record_wins ? theirs.is_favorite : mine.is_favorite);
    EXPECT_EQ(row->title_changed_at, c.record_at ? std::max(theirs.title_changed_at, mine.title_changed_at)
                                                 : mine.title_changed_at);
    EXPECT_EQ(column("m1", "sync_status"), c.record_wins ? "synced" : "pending");
  }

  // A change made after seeing one from a device whose clock runs ahead is
  // still the later one.
  record.title = "From the future";
  record.title_changed_at = now_unix_millis() + 3'600'000;
  send("update_synced_item", {{"item", clipboard_item_to_json(record)}});
  send("update_item_title", {{"id", "m1"}, {"title", "After it"}});
  EXPECT_EQ(stored("m1")->title_changed_at, *record.title_changed_at + 1);
  send("update_synced_item", {{"item", clipboard_item_to_json(record)}});
  EXPECT_EQ(stored("m1")->title, "After it");

  // Times a script's number cannot hold exactly, or before 1970, are refused.
  for (const Json& bad : {Json(-1), Json(std::uint64_t{1} << 53), Json("1")}) {
    Json item = clipboard_item_to_json(record);
    item["title_changed_at"] = bad;
    EXPECT_FALSE(call("update_synced_item", {{"item", item}}).ok()) << bad;
  }
}

// The newest copy decides an item's place: a record with an older creation
// time leaves the item where it is, waiting to tell the account; a later
// one moves it up. Records carry whole seconds.
TEST_F(SyncRecords, TheNewestCopyDecidesTheCreationTime) {
  ClipboardItem record = pulled("t1", "copied twice");
  record.created_at = parse_rfc3339("2024-03-01T10:00:00.250Z").value();
  send("insert_synced_item", {{"item", clipboard_item_to_json(record)}});
  struct Case {
    const char* what;
    const char* record_at;
    const char* stored;
    const char* status;
  };
  for (const Case& c : {Case{"the same second", "2024-03-01T10:00:00Z", "2024-03-01T10:00:00.25", "synced"},
                        Case{"an older copy", "2024-03-01T09:00:00Z", "2024-03-01T10:00:00.25", "pending"},
                        Case{"a later copy", "2024-03-01T11:00:00Z", "2024-03-01T11:00:00", "synced"}}) {
    SCOPED_TRACE(c.what);
    record.created_at = parse_rfc3339(c.record_at).value();
    send("update_synced_item", {{"item", clipboard_item_to_json(record)}});
    EXPECT_EQ(format_rfc3339_db(stored("t1")->created_at).rfind(c.stored, 0), 0u) << format_rfc3339_db(stored("t1")->created_at);
    EXPECT_EQ(column("t1", "sync_status"), c.status);
  }
}

// A pinboard settles as an item does, field by field: its name, its icon
// (with the colour) and its position each take the newer change, so a
// record another device sent after changing one field never undoes the
// change this device made to another.
TEST_F(SyncRecords, EachPinboardFieldTakesItsNewerChange) {
  auto board = [&](const std::string& id) {
    Json j = send("get_pinboard", {{"id", id}});
    return pinboard_from_json(j).value();
  };
  const Json made = send("create_pinboard", {{"name", "Work"}});
  const std::string id = made["id"].get<std::string>();
  const Json other = send("create_pinboard", {{"name", "Home"}});
  // A new pinboard carries no change yet: any record settles it.
  EXPECT_FALSE(board(id).name_changed_at);
  send("update_pinboard", {{"id", id}, {"name", "Work 2026"}, {"icon", "{\"icon\":\"pin\"}"}});
  send("reorder_pinboards", {{"pinboardIds", {other["id"], id}}});
  const Pinboard mine = board(id);
  ASSERT_TRUE(mine.name_changed_at && mine.icon_changed_at && mine.position_changed_at);
  EXPECT_GE(*mine.name_changed_at, now_unix_millis() - 60'000);
  // Only what changed takes a time: the name again unchanged keeps its own.
  send("update_pinboard", {{"id", id}, {"name", "Work 2026"}, {"icon", "{\"icon\":\"star\"}"}});
  EXPECT_EQ(board(id).name_changed_at, mine.name_changed_at);
  EXPECT_GT(board(id).icon_changed_at.value_or(0), *mine.icon_changed_at);
  const Pinboard here = board(id);

  struct Case {
    const char* what;
    std::optional<std::int64_t> offset;  // the record's change against this device's
    bool record_wins;
  };
  for (const Case& c : {Case{"an earlier change elsewhere", -1, false}, Case{"one as new as ours", 0, true},
                        Case{"a later change elsewhere", 1, true},
                        Case{"a record without change times", std::nullopt, true}}) {
    SCOPED_TRACE(c.what);
    const Pinboard before = board(id);
    Pinboard theirs = before;
    theirs.name = "Theirs";
    theirs.icon = "{\"icon\":\"house\"}";
    theirs.position = 7;
    auto at = [&](const std::optional<std::int64_t>& local) {
      return c.offset ? std::optional(*local + *c.offset) : std::nullopt;
    };
    theirs.name_changed_at = at(before.name_changed_at);
    theirs.icon_changed_at = at(before.icon_changed_at);
    theirs.position_changed_at = at(before.position_changed_at);
    const Json kept = send("insert_synced_pinboard", {{"pinboard", pinboard_to_json(theirs)}});
    EXPECT_EQ(kept, !c.record_wins);
    const Pinboard now = board(id);
    EXPECT_EQ(now.name, c.record_wins ? theirs.name : before.name);
    EXPECT_EQ(now.icon, c.record_wins ? theirs.icon : before.icon);
    EXPECT_EQ(now.position, c.record_wins ? theirs.position : before.position);
    EXPECT_EQ(now.name_changed_at, c.offset && *c.offset > 0 ? theirs.name_changed_at : before.name_changed_at);
    if (!c.record_wins) continue;
    // Put back as this device had it, with its own times, for the next case.
    Pinboard back = here;
    back.name_changed_at = back.icon_changed_at = back.position_changed_at = std::nullopt;
    send("insert_synced_pinboard", {{"pinboard", pinboard_to_json(back)}});
    (void)state->db->with_lock([&](sql::Connection& conn) {
      auto st = conn.prepare(
          "UPDATE pinboards SET name_changed_at = ?2, icon_changed_at = ?3, position_changed_at = ?4 "
          "WHERE id = ?1");
      st->bind(1, id).bind(2, here.name_changed_at).bind(3, here.icon_changed_at).bind(4, here.position_changed_at);
      return st->execute();
    });
  }
  // A field this device changed only as one another device sent keeps no
  // claim: a record equal to it settles nothing.
  Pinboard same = board(id);
  same.name_changed_at = *same.name_changed_at - 1;
  EXPECT_EQ(send("insert_synced_pinboard", {{"pinboard", pinboard_to_json(same)}}), false);

  // A new pinboard from a record keeps the record's times.
  Pinboard pulled_board{"elsewhere", "Elsewhere", std::nullopt, 3, parse_rfc3339("2024-01-01T00:00:00Z").value()};
  pulled_board.name_changed_at = 42;
  EXPECT_EQ(send("insert_synced_pinboard", {{"pinboard", pinboard_to_json(pulled_board)}}), false);
  EXPECT_EQ(board("elsewhere").name_changed_at, 42);
}

TEST_F(SyncRecords, UpdateKeepsTheMarkdownOfAnItemWithoutRichText) {
  // The welcome card: markdown only, no RTF to rebuild it from.
  const std::string welcome = "**CLIPBOARD HISTORY**\nCopy anything.";
  ClipboardItem local = pulled("w1", welcome);
  local.markdown_cache = welcome;
  ASSERT_TRUE(state->db->insert_item(local).ok());

  // Its own record pulled back, as an older version sends it: text unchanged.
  ClipboardItem echo = pulled("w1", welcome);
  echo.markdown_cache.reset();
  echo.is_favorite = true;
  EXPECT_EQ(send("update_synced_item", {{"item", clipboard_item_to_json(echo)}}), welcome);
  EXPECT_EQ(stored("w1")->markdown_cache, welcome);
  EXPECT_TRUE(stored("w1")->is_favorite);

  // A new text that brings its own markdown form.
  ClipboardItem edited = pulled("w1", "*edited*");
  edited.markdown_cache = "*edited*";
  EXPECT_EQ(send("update_synced_item", {{"item", clipboard_item_to_json(edited)}}), "*edited*");
  EXPECT_EQ(stored("w1")->markdown_cache, "*edited*");

  // A colour keeps none, whatever it came with.
  ClipboardItem color = pulled("w1", "#ff8800");
  color.content_subtype = "color:#ff8800";
  color.markdown_cache = "stale";
  EXPECT_TRUE(send("update_synced_item", {{"item", clipboard_item_to_json(color)}}).is_null());
  EXPECT_FALSE(stored("w1")->markdown_cache);
}

// The pinboard may come later in the pull: until then the item stays where
// it is here, and the move it cannot take is not counted as made.
TEST_F(SyncRecords, AnItemOnAPinboardNotHeldHereStaysWhereItIs) {
  ClipboardItem item = pulled("p1", "on a board we lack");
  item.pinboard_id = "board-from-elsewhere";
  item.pinboard_changed_at = 500;
  ErrLines err;
  send("insert_synced_item", {{"item", clipboard_item_to_json(item)}});
  err.take();
  ASSERT_TRUE(stored("p1"));
  EXPECT_FALSE(stored("p1")->pinboard_id);
  EXPECT_FALSE(stored("p1")->pinboard_changed_at);

  send("insert_synced_pinboard", {{"pinboard",
                                   {{"id", "known"},
                                    {"name", "Known"},
                                    {"position", 0},
                                    {"created_at", "2024-01-01T00:00:00Z"}}}});
  item.pinboard_id = "known";
  item.pinboard_changed_at = 600;
  send("update_synced_item", {{"item", clipboard_item_to_json(item)}});
  EXPECT_EQ(stored("p1")->pinboard_id, "known");
  item.pinboard_id = "gone";
  item.pinboard_changed_at = 700;
  ErrLines err2;
  send("update_synced_item", {{"item", clipboard_item_to_json(item)}});
  err2.take();
  EXPECT_EQ(stored("p1")->pinboard_id, "known");
  EXPECT_EQ(stored("p1")->pinboard_changed_at, 600);
  EXPECT_EQ(column("p1", "sync_status"), "synced");
}

// A synced card must never name a file of this device that sync did not
// store: its drag and its reveal would hand that file out.
TEST_F(SyncRecords, AFileListNamesOnlyBareNamesOrThisDevicesStoredCopy) {
  const std::string stored_copy = (images() / "f1_report.pdf").string();
  const std::string refused = "Synced file list names a path outside this device's stored files";
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {R"(["report.pdf","Q3 notes.txt"])", true},
      {Json::array({stored_copy}).dump(), true},
      {R"(["/etc/passwd"])", false},
      {R"(["/etc/passwd",0])", false},
      {Json::array({(images() / ".." / "tandrell.db").string()}).dump(), false},
      {Json::array({(images() / "sub" / "x").string()}).dump(), false},
      {R"(["..\secret"])", false},
      {"/etc/passwd", false},
      {R"({"a":"/x"})", false},
  };
  for (const char* kind : {"files", "documents"}) {
    for (const auto& c : cases) {
      ClipboardItem item = pulled("f1", "x");
      item.content_type = *content_type_from_word(kind);
      item.content_text = c.text;
      for (const char* command : {"insert_synced_item", "update_synced_item"}) {
        auto r = call(command, {{"item", clipboard_item_to_json(item)}});
        if (c.accepted) {
          EXPECT_TRUE(r.ok()) << command << " " << c.text << ": " << error_of(r);
        } else {
          EXPECT_EQ(error_of(r), refused) << command << " " << c.text;
        }
      }
      if (!c.accepted) {
        EXPECT_NE(stored("f1").value_or(item).content_text, c.text) << c.text;
      }
    }
  }
  // A text item's text is its own business.
  ClipboardItem text = pulled("t1", R"(["/etc/passwd"])");
  EXPECT_TRUE(call("insert_synced_item", {{"item", clipboard_item_to_json(text)}}).ok());
}

// A file copied here names its own path; a title or favourite set on another
// device comes back with that list, and must not be refused for it.
TEST_F(SyncRecords, AnUpdateMayKeepTheFileListItsFileRowHolds) {
  const std::string own_list = R"(["/home/user/Q3/report.pdf"])";
  ClipboardItem copied = new_text_item(own_list, std::string("PDF"), std::string("pdf-icon"));
  copied.id = "own";
  copied.content_type = ContentType::Documents;
  copied.image_path = (images() / "copy.pdf").string();
  ASSERT_TRUE(state->db->insert_item(copied).ok());

  ClipboardItem edited = pulled("own", own_list);
  edited.content_type = ContentType::Documents;
  edited.image_path = copied.image_path;
  edited.title = "Renamed elsewhere";
  edited.is_favorite = true;
  auto r = call("update_synced_item", {{"item", clipboard_item_to_json(edited)}});
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(stored("own")->title, "Renamed elsewhere");
  EXPECT_TRUE(stored("own")->is_favorite);
  EXPECT_EQ(stored("own")->content_text, own_list);

  const std::string refused = "Synced file list names a path outside this device's stored files";
  // Another path than the one held, and a whole new row, are still a peer's pick.
  edited.content_text = R"(["/home/user/.ssh/id_ed25519"])";
  EXPECT_EQ(error_of(call("update_synced_item", {{"item", clipboard_item_to_json(edited)}})), refused);
  edited.content_text = own_list;
  EXPECT_EQ(error_of(call("insert_synced_item", {{"item", clipboard_item_to_json(edited)}})), refused);
  EXPECT_EQ(stored("own")->content_text, own_list);

  // A text that reads like a path list does not become a file list.
  ClipboardItem text = pulled("t1", R"(["/etc/passwd"])");
  ASSERT_TRUE(call("insert_synced_item", {{"item", clipboard_item_to_json(text)}}).ok());
  text.content_type = ContentType::Documents;
  EXPECT_EQ(error_of(call("update_synced_item", {{"item", clipboard_item_to_json(text)}})), refused);
  EXPECT_EQ(stored("t1")->content_type, ContentType::Text);
}

TEST_F(SyncRecords, DeleteRemovesOnlyFilesOfTheImagesFolder) {
  const auto inside = images() / "mine.png";
  write_file(inside, "png");
  const auto outside = folders.root() / "elsewhere.txt";
  write_file(outside, "keep me");
  ClipboardItem a = pulled("d1", "a");
  a.image_path = inside.string();
  ClipboardItem b = pulled("d2", "b");
  b.image_path = outside.string();
  ClipboardItem c = pulled("d3", "c");
  c.image_path = (images() / ".." / "elsewhere.txt").string();
  ClipboardItem gone = pulled("d4", "d");
  gone.image_path = (images() / "already-gone.png").string();
  for (const auto& i : {a, b, c, gone}) ASSERT_TRUE(state->db->insert_item(i).ok());

  ErrLines err;
  for (const char* id : {"d1", "d2", "d3", "d4", "never-there"}) {
    EXPECT_TRUE(send("delete_synced_item", {{"id", id}}).is_null()) << id;
    EXPECT_FALSE(stored(id)) << id;
  }
  err.take();
  EXPECT_FALSE(std::filesystem::exists(inside));
  EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST_F(SyncRecords, PinboardsDetectionAndEligibleItems) {
  Json board = {{"id", "pb"},
                {"name", "First"},
                {"icon", "x"},
                {"position", 3},
                {"created_at", "2024-01-01T00:00:00Z"}};
  // False: nothing of this device's is newer than the record.
  EXPECT_EQ(send("insert_synced_pinboard", {{"pinboard", board}}), false);
  board["name"] = "Second";
  board["created_at"] = "2025-01-01T00:00:00Z";
  send("insert_synced_pinboard", {{"pinboard", board}});
  Json listed = send("get_pinboard", {{"id", "pb"}});
  EXPECT_EQ(listed["name"], "Second");
  EXPECT_EQ(listed["created_at"], "2024-01-01T00:00:00Z");
  board["name"] = "Third";
  EXPECT_EQ(send("update_synced_pinboard", {{"pinboard", board}}), true);
  board["id"] = "nope";
  EXPECT_EQ(send("update_synced_pinboard", {{"pinboard", board}}), false);

  EXPECT_EQ(error_of(call("detect_content_for_item", {{"id", "missing"}})), "Item not found");
  ClipboardItem plain = pulled("t1", "{\"a\": [1, 2, {\"b\": null}]}");
  plain.content_subtype = "plain";
  plain.rtf_data = kRtf;
  ASSERT_TRUE(state->db->insert_item(plain).ok());
  EXPECT_TRUE(send("detect_content_for_item", {{"id", "t1"}}).is_null());
  EXPECT_EQ(stored("t1")->content_subtype, "json");
  EXPECT_EQ(stored("t1")->rtf_data, kRtf);

  ClipboardItem pinned = pulled("t2", "pinned");
  pinned.pinboard_id = "pb";
  ASSERT_TRUE(state->db->insert_item(pinned).ok());
  EXPECT_EQ(ids(send("get_sync_eligible_items", Json::object())),
            (std::vector<std::string>{"t1", "t2"}));
}

}  // namespace
}  // namespace tandrell::testing
