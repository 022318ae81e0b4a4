/*
 * Runs the history commands through the command fixture and checks both their replies and the
 * store underneath. It covers paging and the default page of 50, shortened texts in lists, literal
 * search with ASCII-only case folding, and title, favourite, delete and clear. It also covers the
 * sync outbox inside an account, reading image data only from the images folder, and statistics
 * and wipes. In these tests an item added with a higher number comes earlier in newest-first
 * lists, which fixes the expected orders. The helper ok returns a command's reply, and fails
 * returns its error text.
 */
#include <filesystem>

#include "clipboard/images/file_storage.h"
#include "command_fixture.h"

namespace tandrell::testing {
namespace {

using HistoryCommands = CommandTest;

TEST_F(HistoryCommands, ListsTheHistoryNewestFirst) {
  ok("create_pinboard", R"({"name":"Work"})");
  std::string board = boards()[0]["id"].get<std::string>();
  std::vector<std::string> history;
  // Each new id goes to the front, so history[0] is the newest item, "t59".
  for (int i = 0; i < 60; ++i) history.insert(history.begin(), add_text("t" + std::to_string(i), i).id);
  // The pinned item is newer than all the others, yet page[0] is "t59", so items on a pinboard are
  // left out of the history list.
  ClipboardItem pinned = add_text("pinned", 100, board);

  Json page = ok("get_clipboard_history");
  // Without a limit, a page holds 50 of the 60 items.
  ASSERT_EQ(page.size(), 50u);
  EXPECT_EQ(ids(page)[0], history[0]);
  // Offset 1 skips the newest item, and limit 2 takes the next two.
  EXPECT_EQ(ids(ok("get_clipboard_history", R"({"limit":2,"offset":1})")),
            (std::vector<std::string>{history[1], history[2]}));
  EXPECT_TRUE(ok("get_clipboard_history", R"({"limit":0})").empty());
  EXPECT_TRUE(ok("get_clipboard_history", R"({"offset":1000})").empty());
  // A null limit means the default, the same as giving no limit.
  EXPECT_TRUE(ok("get_clipboard_history", R"({"limit":null})").size() == 50u);

  EXPECT_EQ(ok("get_clipboard_item", R"({"id":")" + pinned.id + R"("})")["pinboard_id"], board);
  EXPECT_TRUE(ok("get_clipboard_item", R"({"id":"missing"})").is_null());
  // A negative limit is rejected as an invalid argument rather than treated as zero.
  EXPECT_EQ(fails("get_clipboard_history", R"({"limit":-1})").rfind(
                "invalid args `limit` for command `get_clipboard_history`", 0),
            0u);
}

// A text of megabytes is stored and used whole, but the lists the page
// loads (at every start) carry only its start.
TEST_F(HistoryCommands, ListsCarryTheStartOfALongTextAndItsItemTheWhole) {
  // 8u << 20 is 8,388,608 characters, and "needle" sits only in the last six, well past any
  // shortened start.
  std::string big(8u << 20, 'a');
  big.replace(big.size() - 6, 6, "needle");
  const ClipboardItem item = add_text(big);
  ok("create_pinboard", R"({"name":"Work"})");
  const std::string board = boards()[0]["id"].get<std::string>();
  // A second long text is put on the board so that the pinboard list holds a long item as well.
  ASSERT_TRUE(state->db->set_item_pinboard(add_text(big + "!", 1).id, board).ok());

  for (const Json& list :
       {ok("get_clipboard_history"), ok("search_clipboard", R"({"query":"needle"})"),
        ok("get_pinboard_items", R"({"pinboardId":")" + board + R"("})")}) {
    ASSERT_FALSE(list.empty());
    const Json& shown = list.back();
    // Each list shows exactly kDisplayTextChars characters and marks the text as cut.
    EXPECT_EQ(shown["content_text"].get<std::string>().size(), kDisplayTextChars);
    EXPECT_EQ(shown["content_truncated"], true);
  }
  // The search still matches the end of the whole text, and the item by id
  // is whole.
  EXPECT_EQ(ids(ok("search_clipboard", R"({"query":"needle"})")).back(), item.id);
  const Json whole = ok("get_clipboard_item", R"({"id":")" + item.id + R"("})");
  EXPECT_EQ(whole["content_text"], big);
  // The whole item carries no truncation flag at all, rather than one set to false.
  EXPECT_FALSE(whole.contains("content_truncated"));
}

TEST_F(HistoryCommands, SearchMatchesTheUsersTextLiterally) {
  ClipboardItem mixed = add_text("xABCy", 1);
  ClipboardItem accent = add_text("\u00c9t\u00e9", 2);
  ClipboardItem percent = add_text("100%", 3);
  ClipboardItem thousand = add_text("1000", 4);
  ClipboardItem snake = add_text("snake_case", 5);
  ClipboardItem snakes = add_text("snakescase", 6);
  ok("create_pinboard", R"({"name":"B"})");
  std::string board = boards()[0]["id"].get<std::string>();
  ClipboardItem pinned = add_text("on a board abc", 7, board);

  // "abc" finds "xABCy" by ASCII case folding, and also finds the pinned item, which search does
  // not leave out; the newest comes first. "%" and "_" are taken as plain characters, so "100%"
  // does not find "1000" and "snake_case" does not find "snakescase".
  struct Case {
    const char* query;
    std::vector<std::string> want;
  } cases[] = {
      {"abc", {pinned.id, mixed.id}},
      {"\u00e9", {accent.id}},
      {"\u00c9", {accent.id}},
      {"100%", {percent.id}},
      {"snake_case", {snake.id}},
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    Json args = {{"query", c.query}};
    EXPECT_EQ(ids(ok("search_clipboard", args.dump())), c.want) << c.query;
  }
  // "\u00e9" must not find the capital: only ASCII letters fold.
  Json cap = {{"query", "\u00e9t\u00e9"}};
  EXPECT_TRUE(ok("search_clipboard", cap.dump()).empty());
  // Every new text keeps the default title "Text", which the search sees too.
  EXPECT_EQ(ok("search_clipboard", R"({"query":"tex","limit":3})").size(), 3u);
  // An empty query matches every item, all seven, the pinned one included.
  EXPECT_EQ(ok("search_clipboard", R"({"query":""})").size(), 7u);
  (void)thousand;
  (void)snakes;
}

TEST_F(HistoryCommands, TitleFavouriteDeleteAndClear) {
  ClipboardItem a = add_text("a", 1);
  std::string id_args = R"({"id":")" + a.id + R"("})";
  // Marking the item synced first shows that the edit below makes it pending again, giving one
  // pending item.
  state->db->mark_item_synced(a.id).value();
  // An empty title is stored as given, not replaced with a default.
  EXPECT_EQ(ok("update_item_title", R"({"id":")" + a.id + R"(","title":""})"), true);
  EXPECT_EQ(ok("get_clipboard_item", id_args)["title"], "");
  EXPECT_EQ(state->db->get_pending_sync_items()->size(), 1u);
  // An unknown id gives false, not an error.
  EXPECT_EQ(ok("update_item_title", R"({"id":"missing","title":"x"})"), false);

  state->db->mark_item_synced(a.id).value();
  EXPECT_EQ(ok("toggle_favorite", id_args), true);
  EXPECT_EQ(ok("get_clipboard_item", id_args)["is_favorite"], true);
  EXPECT_EQ(state->db->get_pending_sync_items()->size(), 1u);

  ok("create_pinboard", R"({"name":"B"})");
  std::string board = boards()[0]["id"].get<std::string>();
  for (int i = 0; i < 3; ++i) add_text("p" + std::to_string(i), 10 + i, board);
  for (int i = 0; i < 5; ++i) add_text("h" + std::to_string(i), 20 + i);
  // Clearing removes only the five plain texts; favourite a and the three pinned texts stay. A
  // second clear finds nothing to remove.
  EXPECT_EQ(ok("clear_clipboard_history"), 5);
  EXPECT_EQ(ok("clear_clipboard_history"), 0);
  // The same, naming what went (the favourite and the pinned ones stay).
  const std::string gone = add_text("h5", 30).id;
  EXPECT_EQ(ok("clear_clipboard_history_items"), Json::array({gone}));
  EXPECT_EQ(ok("clear_clipboard_history_items"), Json::array());
  // What is left is a and the three pinned texts.
  EXPECT_EQ(ok("get_clipboard_stats")["total"], 4);

  EXPECT_EQ(ok("delete_clipboard_item", id_args), true);
  // A second delete of the same id reports false.
  EXPECT_EQ(ok("delete_clipboard_item", id_args), false);
}

// In an account, the user's deletions are kept in the outbox with the
// deletion itself, as the sync engine writes them: a crash between the two
// must not leave the item in the account. Outside an account nothing is kept,
// nor for an item that was not there.
TEST_F(HistoryCommands, DeletionsInAnAccountGoIntoTheOutboxWithTheDeletion) {
  const std::string before = add_text("before", 1).id;
  EXPECT_EQ(ok("delete_clipboard_item", R"({"id":")" + before + R"("})"), true);
  // Outside an account, nothing is queued.
  EXPECT_EQ(outbox_rows(), std::vector<std::string>{});

  // Setting this puts the store in an account, as the "account" field in the rows shows.
  ASSERT_TRUE(state->db->update_setting("sync_account", "user-1").ok());
  const auto row = [](const std::string& id) {
    return R"(item_delete {"item_id":")" + id + R"(","account":"user-1"})";
  };
  const std::string deleted = add_text("deleted", 2).id;
  EXPECT_EQ(ok("delete_clipboard_item", R"({"id":")" + deleted + R"("})"), true);
  // Deleting the same item again, or deleting an unknown id, queues nothing more.
  EXPECT_EQ(ok("delete_clipboard_item", R"({"id":")" + deleted + R"("})"), false);
  EXPECT_EQ(ok("delete_clipboard_item", R"({"id":"missing"})"), false);
  EXPECT_EQ(outbox_rows(), std::vector<std::string>{row(deleted)});

  const std::string cleared = add_text("cleared", 3).id;
  // Creating a pinboard inside an account queues its own upsert row, which lands between the two
  // deletions.
  const std::string board = ok("create_pinboard", R"({"name":"Kept"})")["id"].get<std::string>();
  add_text("pinned", 4, board);
  // Only the unpinned item is cleared, so only it gets a deletion row.
  EXPECT_EQ(ok("clear_clipboard_history_items"), Json::array({cleared}));
  const std::string made =
      R"(pinboard_upsert {"pinboard_id":")" + board + R"(","account":"user-1"})";
  EXPECT_EQ(outbox_rows(), (std::vector<std::string>{row(deleted), made, row(cleared)}));
}

TEST_F(HistoryCommands, ImageDataComesOnlyFromTheImagesFolder) {
  auto dir = get_images_dir();
  ASSERT_TRUE(dir.ok());
  // The file holds only an eight-byte PNG signature, which is enough for a read.
  write_file(*dir / "pic.png", std::string("\x89PNG\r\n\x1a\n", 8));
  ClipboardItem pic = new_image_item(std::nullopt, (*dir / "pic.png").string(), std::nullopt,
                                     std::nullopt, 8);
  ASSERT_TRUE(state->db->insert_item(pic).ok());
  EXPECT_EQ(ok("get_image_data", R"({"id":")" + pic.id + R"("})"), "iVBORw0KGgo=");

  ClipboardItem text = add_text("t");
  EXPECT_EQ(fails("get_image_data", R"({"id":")" + text.id + R"("})"), "Item is not an image");
  EXPECT_EQ(fails("get_image_data", R"({"id":"missing"})"), "Item not found");

  // A path outside the images folder is refused even though the file exists.
  ClipboardItem outside = new_image_item(std::nullopt, "/etc/passwd", std::nullopt, std::nullopt, 1);
  ASSERT_TRUE(state->db->insert_item(outside).ok());
  EXPECT_EQ(fails("get_image_data", R"({"id":")" + outside.id + R"("})"),
            "Failed to read image file: the file is outside the images folder");
  // This path starts with the images folder but climbs out through "..", and it is refused as
  // well, so the check looks at where the path actually leads.
  ClipboardItem climbing = new_image_item(std::nullopt, (*dir / ".." / "tandrell.db").string(),
                                          std::nullopt, std::nullopt, 1);
  ASSERT_TRUE(state->db->insert_item(climbing).ok());
  EXPECT_EQ(fails("get_image_data", R"({"id":")" + climbing.id + R"("})"),
            "Failed to read image file: the file is outside the images folder");

  ASSERT_TRUE(ok("delete_clipboard_item", R"({"id":")" + pic.id + R"("})"));
  EXPECT_TRUE(std::filesystem::exists(*dir / "pic.png"));  // deleting keeps the file
  ClipboardItem gone = new_image_item(std::nullopt, (*dir / "gone.png").string(), std::nullopt,
                                      std::nullopt, 1);
  ASSERT_TRUE(state->db->insert_item(gone).ok());
  // A listed file that is missing gives the system's error text.
  EXPECT_EQ(fails("get_image_data", R"({"id":")" + gone.id + R"("})"),
            "Failed to read image file: No such file or directory");
}

TEST_F(HistoryCommands, StatisticsAndWipe) {
  // An empty store reports zeros and no pinboards.
  EXPECT_EQ(ok("get_clipboard_stats").dump(),
            R"({"history":0,"local_clips":0,"pinboards":[],"total":0})");
  ok("create_pinboard", R"({"name":"Empty"})");
  ok("create_pinboard", R"({"name":"Full"})");
  std::string full = boards()[1]["id"].get<std::string>();
  add_text("a", 1);
  ClipboardItem fav = add_text("b", 2);
  ok("toggle_favorite", R"({"id":")" + fav.id + R"("})");
  // An item from another device, inserted as a synced row.
  ClipboardItem synced = new_text_item("c", std::nullopt, std::nullopt);
  synced.device_id = "other";
  ASSERT_TRUE(state->db->insert_synced_item_row(synced).ok());
  add_text("p1", 3, full);
  add_text("p2", 4, full);
  Json stats = ok("get_clipboard_stats");
  // history counts a, b and c but not the pinned texts. local_clips counts a, b, p1 and p2 but not
  // the other device's c. total counts all five.
  EXPECT_EQ(stats["history"], 3);
  EXPECT_EQ(stats["local_clips"], 4);
  EXPECT_EQ(stats["total"], 5);
  EXPECT_EQ(stats["pinboards"].dump(), R"([{"count":0,"id":")" + boards()[0]["id"].get<std::string>() +
                                           R"(","name":"Empty"},{"count":2,"id":")" + full +
                                           R"(","name":"Full"}])");

  ASSERT_TRUE(state->db->update_setting("theme", "light").ok());
  auto dir = get_images_dir();
  write_file(*dir / "x.png", "x");
  // The wipe returns the five items removed. Pinboards go too, while settings and the images
  // folder stay, the folder emptied.
  EXPECT_EQ(ok("wipe_all_data"), 5);
  EXPECT_EQ(ok("get_clipboard_stats")["total"], 0);
  EXPECT_TRUE(boards().empty());
  EXPECT_EQ(*state->db->read_setting("theme"), "light");
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
  EXPECT_TRUE(std::filesystem::is_empty(*dir));
  // Wiping an empty store returns zero.
  EXPECT_EQ(ok("wipe_all_data"), 0);
}

// A wipe given lists deletes what they name and leaves the rest, also what
// arrived after the caller listed the store: items, pinboards, files.
TEST_F(HistoryCommands, WipeOfListedItemsLeavesTheRest) {
  ok("create_pinboard", R"({"name":"Listed"})");
  ok("create_pinboard", R"({"name":"Kept"})");
  const std::string listed_board = boards()[0]["id"].get<std::string>();
  const std::string kept_board = boards()[1]["id"].get<std::string>();
  auto dir = get_images_dir();
  const auto own_file = *dir / "listed.png";
  const auto kept_file = *dir / "kept.png";
  const auto elsewhere = folders.root() / "elsewhere.png";
  for (const auto& f : {own_file, kept_file, elsewhere}) write_file(f, "png");
  // Builds a text item that carries an image path, created at a fixed time plus the given seconds
  // so the order is known.
  auto with_file = [&](const std::string& text, const std::filesystem::path& file, int second) {
    ClipboardItem item = new_text_item(text, std::nullopt, std::nullopt);
    item.created_at = parse_rfc3339("2024-01-01T00:00:00Z").value() + std::chrono::seconds(second);
    item.image_path = file.string();
    EXPECT_TRUE(state->db->insert_item(item).ok());
    return item;
  };
  const ClipboardItem picture = with_file("listed picture", own_file, 1);
  const ClipboardItem foreign = with_file("file of another folder", elsewhere, 2);
  const ClipboardItem on_board = add_text("listed, on a listed board", 3, listed_board);
  // Added after the list below was taken, on the board that gets deleted.
  const ClipboardItem newer = add_text("copied after the listing", 4, listed_board);
  const ClipboardItem kept = with_file("kept", kept_file, 5);

  // The list names three real items, one unknown id and one board. The unknown id is skipped, so
  // the count is 3.
  const std::string args = R"({"itemIds":[")" + picture.id + R"(",")" + foreign.id + R"(",")" +
                           on_board.id + R"(","never-there"],"pinboardIds":[")" + listed_board +
                           R"("]})";
  EXPECT_EQ(ok("wipe_all_data", args), 3);
  EXPECT_EQ(ids(ok("get_clipboard_history")), (std::vector<std::string>{kept.id, newer.id}));
  // Deleting its board leaves newer in the history with no pinboard.
  EXPECT_TRUE(ok("get_clipboard_item", R"({"id":")" + newer.id + R"("})")["pinboard_id"].is_null());
  EXPECT_EQ(ids(boards()), (std::vector<std::string>{kept_board}));
  // The listed item's file inside the images folder is deleted, and the kept item's file stays.
  // The file outside the folder also stays, even though its item is gone.
  EXPECT_FALSE(std::filesystem::exists(own_file));
  EXPECT_TRUE(std::filesystem::exists(kept_file));
  EXPECT_TRUE(std::filesystem::exists(elsewhere));

  // Empty lists delete nothing; a list of anything but texts is refused.
  EXPECT_EQ(ok("wipe_all_data", R"({"itemIds":[],"pinboardIds":null})"), 0);
  EXPECT_EQ(ids(ok("get_clipboard_history")).size(), 2u);
  EXPECT_NE(fails("wipe_all_data", R"({"itemIds":[1]})").find("expected a string"),
            std::string::npos);
}

}  // namespace
}  // namespace tandrell::testing
