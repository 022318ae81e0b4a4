/*
 * Tests copy_to_clipboard and simulate_paste against a headless clipboard. The fixture registers
 * both command sets, installs a fresh HeadlessClipboard as the system clipboard and lowers
 * skip_next_change; each case checks what reached each clipboard target and that the flag rises
 * only after a successful write.
 */
#include "commands/copy_back_commands.h"

#include "clipboard/images/file_storage.h"
#include "command_fixture.h"
#include "platform/headless/headless_clipboard.h"
#include "shell/process_flags.h"

namespace tandrell::testing {
namespace {

class CopyBack : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    ipc::CommandTable t;
    commands::register_clipboard_commands(t);
    commands::register_copy_back_commands(t);
    use_table(std::move(t));
    clipboard = std::make_shared<platform::headless::HeadlessClipboard>();
    platform::set_system_clipboard(clipboard);
    // The flag is process-wide, so it is lowered before each test.
    skip_next_change.store(false);
  }
  // Uninstalls the shared clipboard so no later test writes into this one.
  void TearDown() override { platform::set_system_clipboard(nullptr); }

  // Returns an empty string on success, otherwise the error text, so cases can test message
  // prefixes.
  std::string copy(const ClipboardItem& item) {
    EXPECT_TRUE(state->db->insert_item(item).ok());
    auto r = call_text("copy_to_clipboard", R"({"id":")" + item.id + R"("})");
    return r.ok() ? "" : r.error();
  }

  std::shared_ptr<platform::headless::HeadlessClipboard> clipboard;
};

TEST_F(CopyBack, TextAndLinksGoBackAsTheirPlainText) {
  ClipboardItem text = add_text("gr\u00fc\u00dfe\nline two");
  ASSERT_TRUE(call_text("copy_to_clipboard", R"({"id":")" + text.id + R"("})").ok());
  EXPECT_EQ(clipboard->target_text("UTF8_STRING"), "gr\u00fc\u00dfe\nline two");
  EXPECT_TRUE(skip_next_change.load());  // the watcher drops exactly this change
  EXPECT_EQ(*state->db->get_clipboard_count(), 1);
  // Copying back adds no row and leaves the item's created_at as it was.
  EXPECT_EQ(ok("get_clipboard_item", R"({"id":")" + text.id + R"("})")["created_at"],
            format_rfc3339_json(text.created_at));

  // Lowered again so the next copy starts from a down flag.
  skip_next_change.store(false);
  ClipboardItem link = new_text_item("https://example.com/a?b=c", std::nullopt, std::nullopt);
  EXPECT_EQ(copy(link), "");
  EXPECT_EQ(clipboard->target_text("UTF8_STRING"), "https://example.com/a?b=c");
}

TEST_F(CopyBack, RichTextCarriesBothFormsInOneChange) {
  ClipboardItem rich = new_text_item("bold", std::nullopt, std::nullopt);
  rich.rtf_data = "e1xydGYxIHtcYiBib2xkfX0=";  // {\rtf1 {\b bold}}
  int before = clipboard->write_count();
  EXPECT_EQ(copy(rich), "");
  // Exactly one write carries both the RTF and the plain text targets.
  EXPECT_EQ(clipboard->write_count(), before + 1);
  EXPECT_EQ(clipboard->target_text("text/rtf"), "{\\rtf1 {\\b bold}}");
  EXPECT_EQ(clipboard->target_text("UTF8_STRING"), "bold");

  ClipboardItem broken = new_text_item("x", std::nullopt, std::nullopt);
  broken.rtf_data = "e1xydGYxIHtcYiBib2xkfX0";  // the "=" padding is missing
  EXPECT_EQ(copy(broken).rfind("Failed to decode RTF data: ", 0), 0u);
  EXPECT_FALSE(skip_next_change.load());
  // A decode failure writes nothing, so the earlier text stays.
  EXPECT_EQ(clipboard->target_text("UTF8_STRING"), "bold");  // unchanged
}

TEST_F(CopyBack, FileListsAndTheirErrors) {
  ClipboardItem files = new_text_item("", std::nullopt, std::nullopt);
  files.content_type = ContentType::Documents;
  files.content_text = R"(["/tmp/a b.txt","/tmp/c.pdf"])";
  EXPECT_EQ(copy(files), "");
  // The paths become a copy line followed by file URIs, with the blank percent-encoded.
  EXPECT_EQ(clipboard->target_text("x-special/gnome-copied-files"),
            "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/c.pdf");

  ClipboardItem empty = files;
  empty.id = "empty";
  empty.content_type = ContentType::Files;
  empty.content_text = "[]";
  // An empty list of files also succeeds.
  EXPECT_EQ(copy(empty), "");

  ClipboardItem bad = files;
  bad.id = "bad";
  bad.content_text = R"({"not":"a list"})";
  // A JSON object instead of a list is refused.
  EXPECT_EQ(copy(bad).rfind("Failed to parse file paths: ", 0), 0u);
  EXPECT_FALSE(skip_next_change.load());
}

TEST_F(CopyBack, PicturesAndFailuresLowerTheFlag) {
  ClipboardItem missing = new_image_item(std::nullopt, "/nonexistent/p.png", std::nullopt,
                                         std::nullopt, 1);
  EXPECT_EQ(copy(missing).rfind("Failed to open image: ", 0), 0u);
  // Each failure below leaves the flag down.
  EXPECT_FALSE(skip_next_change.load());

  ClipboardItem no_path = new_image_item(std::nullopt, "", std::nullopt, std::nullopt, 1);
  // Cleared so the item has no image path at all.
  no_path.image_path.reset();
  EXPECT_EQ(copy(no_path), "No image path for item");
  EXPECT_FALSE(skip_next_change.load());

  EXPECT_EQ(fails("copy_to_clipboard", R"({"id":"nope"})"), "Item not found");
  EXPECT_FALSE(skip_next_change.load());

  ClipboardItem text = add_text("will fail");
  // The next write fails with this message, which the command wraps in its own.
  clipboard->fail_next_write("owner went away");
  EXPECT_EQ(fails("copy_to_clipboard", R"({"id":")" + text.id + R"("})"),
            "Failed to set clipboard: owner went away");
  EXPECT_FALSE(skip_next_change.load());
}

TEST_F(CopyBack, PasteIsTypedThroughTheKeyInput) {
  auto keys = std::make_shared<platform::RecordingKeyInput>();
  state->keys = keys;
  EXPECT_TRUE(ok("simulate_paste").is_null());
  // The key input records one ctrl+v chord and the command itself returns null.
  EXPECT_EQ(keys->events(), std::vector<std::string>{"ctrl+v"});
  state->keys.reset();
  EXPECT_TRUE(ok("simulate_paste").is_null());  // no display: nothing to type, no error
}

}  // namespace
}  // namespace tandrell::testing
