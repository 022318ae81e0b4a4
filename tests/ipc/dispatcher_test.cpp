// Name matching, argument kinds and their rejection texts, reply encoding and
// the asynchronous path, on commands declared for the test.
#include <gtest/gtest.h>

#include <deque>

#include "ipc/ipc_fixture.h"

namespace tandrell::testing {
namespace {

using namespace ipc;

// Fixture whose probe commands cover each argument kind and reply kind. Most probe bodies bump
// body_runs, so a test can prove that a rejected call never reached its body. probe_fails,
// probe_throws and probe_optional_pair do not count.
class DispatcherTest : public IpcTest {
 protected:
  // The base SetUp must run first because it creates the state that use_table hands to the
  // dispatcher. The table is filled completely before use_table moves it into the dispatcher.
  void SetUp() override {
    IpcTest::SetUp();
    CommandTable t;
    // The body gets the AppState& first, then the two required texts, and joins them with a bar.
    // For example, id "a" and title "b" reply "a|b".
    t.add("probe_text", params(S, text("id"), text("title")),
          [this](AppState&, std::string id, std::string title) {
            ++body_runs;
            return id + "|" + title;
          });
    // Echoes both optional keys back as an object, writing null for each absent one. This lets a
    // test see how missing, null and given values were read.
    t.add("probe_optional", params(opt_text("icon"), opt_size("limit")),
          [this](std::optional<std::string> icon, std::optional<std::uint64_t> limit) {
            ++body_runs;
            return Json{{"icon", icon ? Json(*icon) : Json(nullptr)},
                        {"limit", limit ? Json(*limit) : Json(nullptr)}};
          });
    // Returns the flag unchanged, so the reply is JSON true or false.
    t.add("probe_flag", params(flag("enabled")), [this](bool b) {
      ++body_runs;
      return b;
    });
    // Replies with the id count and the bytes as a pair. Ids ["x","y"] with data [0,255] encode as
    // [2,[0,255]].
    t.add("probe_lists", params(text_list("pinboardIds"), bytes("data")),
          [this](std::vector<std::string> ids, std::vector<std::uint8_t> data) {
            ++body_runs;
            return std::make_pair(ids.size(), data);
          });
    // Both arguments are whole records read by their record readers. The reply pairs the item's id
    // with the pinboard's name.
    t.add("probe_records", params(item("item"), pinboard("pinboard")),
          [this](ClipboardItem i, Pinboard p) {
            ++body_runs;
            return std::make_pair(i.id, p.name);
          });
    // Returns an error Result instead of throwing. The test expects this text to reach the caller
    // with no "invalid args" prefix.
    t.add("probe_fails", params(),
          []() -> Result<std::string> { return make_error("No text in clipboard"); });
    // The thrown exception's message, "boom", is expected to come back as the rejection text.
    t.add("probe_throws", params(), []() -> Status { throw std::runtime_error("boom"); });
    // An empty optional encodes as null and a filled pair as a two-element array.
    t.add("probe_optional_pair", params(flag("some")),
          [](bool some) -> std::optional<std::pair<std::string, std::uint64_t>> {
            if (!some) return std::nullopt;
            return std::make_pair(std::string("/tmp/x.png"), std::uint64_t{42});
          });
    // Registered through add_async, so this body runs only when the queued task is run. This
    // fixture supplies no app handle, so the body expects a null pointer.
    t.add_async("probe_async", params(S, A), [this](AppState&, platform::AppHandle* app) {
      ++body_runs;
      EXPECT_EQ(app, nullptr);
    });
    // The spawner only queues each task instead of running it. The test therefore decides when an
    // asynchronous body runs and can look at the state before that.
    use_table(std::move(t), [this](std::function<void()> task) { tasks.push_back(task); });
  }

  // Stays 0 in every test where the dispatcher rejects a call before any body.
  int body_runs = 0;
  // Tasks handed to the spawner, oldest at the front, run only when a test calls them.
  std::deque<std::function<void()>> tasks;
};

// Matching is exact and case-sensitive: a changed case, an added space, a prefix, an unrelated
// name or the empty name each fail. The error quotes the name exactly as sent, spaces included.
TEST_F(DispatcherTest, UnrecognisedNamesAreRejectedWithTheNameAsSent) {
  for (const std::string& name : std::vector<std::string>{
           "Probe_text", "probe_text ", " probe_text", "probeText", "probe_tex", "probe", "abcdefg",
           std::string(36, 'a'), std::string(5, 'a'), ""}) {
    EXPECT_EQ(error_of(call(name, {{"id", "1"}, {"title", "t"}})),
              "Command " + name + " not found");
  }
  // Not one of the rejected names reached a body.
  EXPECT_EQ(body_runs, 0);
}

// invoke_handler reports an unknown name by returning false and leaves the reply callback unused.
// Replying is then up to whoever called it.
TEST_F(DispatcherTest, InvokeHandlerGivesUpUnknownNamesWithoutReplying) {
  IpcRequest req;
  req.command = "probe_texts";
  bool replied = false;
  req.reply = [&](Result<Json>) { replied = true; };
  // "probe_texts" differs from a registered name only by a trailing letter.
  EXPECT_FALSE(dispatcher->invoke_handler(std::move(req)));
  EXPECT_FALSE(replied);
}

// Each text names the first failing key in declaration order and the command, then gives a reason
// such as "invalid type: <kind> `<value>`, expected <what>". Negative or too-large integers read
// as "invalid value" instead. A similar key such as item_id does not stand in for id, so id counts
// as missing.
TEST_F(DispatcherTest, ArgumentRejectionTexts) {
  struct Case {
    std::string command;
    Json args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"probe_text", Json::object(),
       "invalid args `id` for command `probe_text`: command probe_text missing required key id"},
      {"probe_text",
       {{"item_id", "1"}, {"title", "t"}},
       "invalid args `id` for command `probe_text`: command probe_text missing required key id"},
      {"probe_text",
       {{"id", nullptr}, {"title", "t"}},
       "invalid args `id` for command `probe_text`: invalid type: null, expected a string"},
      {"probe_text",
       {{"id", 7}, {"title", "t"}},
       "invalid args `id` for command `probe_text`: invalid type: integer `7`, expected a string"},
      {"probe_text",
       {{"id", "1"}},
       "invalid args `title` for command `probe_text`: command probe_text missing required key "
       "title"},
      // Only the first failing key is named.
      {"probe_text",
       {{"id", false}},
       "invalid args `id` for command `probe_text`: invalid type: boolean `false`, expected a "
       "string"},
      {"probe_optional",
       {{"icon", 3}},
       "invalid args `icon` for command `probe_optional`: invalid type: integer `3`, expected a "
       "string"},
      {"probe_optional",
       {{"limit", -1}},
       "invalid args `limit` for command `probe_optional`: invalid value: integer `-1`, expected "
       "u64"},
      {"probe_optional",
       {{"limit", 2.5}},
       "invalid args `limit` for command `probe_optional`: invalid type: floating point `2.5`, "
       "expected u64"},
      {"probe_optional",
       {{"limit", "10"}},
       "invalid args `limit` for command `probe_optional`: invalid type: string \"10\", expected "
       "u64"},
      {"probe_flag",
       {{"enabled", "true"}},
       "invalid args `enabled` for command `probe_flag`: invalid type: string \"true\", expected a "
       "boolean"},
      {"probe_flag",
       {{"enabled", nullptr}},
       "invalid args `enabled` for command `probe_flag`: invalid type: null, expected a boolean"},
      {"probe_lists",
       {{"pinboardIds", {"a", 1}}, {"data", Json::array()}},
       "invalid args `pinboardIds` for command `probe_lists`: invalid type: integer `1`, expected "
       "a string"},
      {"probe_lists",
       {{"pinboardIds", "a"}, {"data", Json::array()}},
       "invalid args `pinboardIds` for command `probe_lists`: invalid type: string \"a\", expected "
       "a sequence"},
      {"probe_lists",
       {{"pinboardIds", Json::array()}, {"data", {1, 256}}},
       "invalid args `data` for command `probe_lists`: invalid value: integer `256`, expected u8"},
      {"probe_lists",
       {{"pinboardIds", Json::array()}, {"data", {-1}}},
       "invalid args `data` for command `probe_lists`: invalid value: integer `-1`, expected u8"},
      {"probe_lists",
       {{"pinboardIds", Json::array()}, {"data", {1.5}}},
       "invalid args `data` for command `probe_lists`: invalid type: floating point `1.5`, "
       "expected u8"},
      {"probe_lists",
       {{"pinboardIds", Json::array()}, {"data", "AAE="}},
       "invalid args `data` for command `probe_lists`: invalid type: string \"AAE=\", expected a "
       "sequence"},
  };
  // The streamed dump shows which input a failing case had.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(call(c.command, c.args)), c.expected) << c.args.dump();
  }
  // Every case fails in argument reading, so no counted body runs.
  EXPECT_EQ(body_runs, 0) << "no body runs after a rejected argument";
}

// An empty object, explicit nulls, and payloads that are not objects at all (array, string, null)
// all leave both optional keys absent. The call still succeeds.
TEST_F(DispatcherTest, OptionalKindsTreatMissingAndNullAsAbsent) {
  for (const Json& args : {Json::object(), Json{{"icon", nullptr}, {"limit", nullptr}},
                           Json::array({1, 2}), Json("text"), Json(nullptr)}) {
    auto r = call("probe_optional", args);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->dump(), R"({"icon":null,"limit":null})");
  }
  // The largest u64 passes through unchanged, and non-ASCII text comes back as the same UTF-8.
  auto r = call("probe_optional", {{"icon", "📌"}, {"limit", 18446744073709551615ULL}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"icon":"📌","limit":18446744073709551615})");
}

// For a required key, the same kind of non-object payload fails at the first declared key, id.
TEST_F(DispatcherTest, APayloadThatIsNoObjectLeavesEveryRequiredKeyMissing) {
  EXPECT_EQ(error_of(call("probe_text", Json::array({"1", "t"}))),
            "invalid args `id` for command `probe_text`: command probe_text missing required key "
            "id");
}

// A request carrying bytes instead of JSON arguments fails even though every key is optional. The
// error names the first declared key, icon.
TEST_F(DispatcherTest, BytesPayloadRejectsOptionalKeysToo) {
  IpcRequest req;
  req.command = "probe_optional";
  req.bytes_payload = std::vector<std::uint8_t>{1, 2};
  EXPECT_EQ(error_of(call(std::move(req))),
            "invalid args `icon` for command `probe_optional`: command probe_optional expected a "
            "value for key icon but the IPC call used a bytes payload");
}

// Undeclared keys such as "unknown" are ignored. Each return type maps to JSON: string to string,
// bool to bool, pair to array, and empty optional to null.
TEST_F(DispatcherTest, RepliesEncodeEachResultKind) {
  auto text = call("probe_text", {{"id", "a"}, {"title", "b"}, {"unknown", 1}});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->dump(), R"("a|b")");
  auto flag_reply = call("probe_flag", {{"enabled", true}});
  EXPECT_EQ(flag_reply->dump(), "true");
  auto lists = call("probe_lists", {{"pinboardIds", {"x", "y"}}, {"data", {0, 255}}});
  ASSERT_TRUE(lists.ok()) << lists.error();
  EXPECT_EQ(lists->dump(), "[2,[0,255]]");
  EXPECT_EQ(call("probe_optional_pair", {{"some", true}})->dump(), R"(["/tmp/x.png",42])");
  EXPECT_EQ(call("probe_optional_pair", {{"some", false}})->dump(), "null");
}

// These three item fields satisfy the item reader, while id alone does not. The reader's own
// message follows the usual "invalid args" prefix after ": ".
TEST_F(DispatcherTest, RecordArgumentsUseTheRecordReaders) {
  const Json item = {
      {"id", "i1"}, {"content_type", "text"}, {"created_at", "2024-01-02T03:04:05Z"}};
  const Json board = {
      {"id", "p1"}, {"name", "Work"}, {"position", 0}, {"created_at", "2024-01-02T03:04:05Z"}};
  auto ok = call("probe_records", {{"item", item}, {"pinboard", board}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->dump(), R"(["i1","Work"])");

  auto bad = call("probe_records", {{"item", {{"id", "i1"}}}, {"pinboard", board}});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("invalid args `item` for command `probe_records`: "))
      << bad.error();
  // A key given twice inside the record is the record reader's business.
  auto dup = call_text("probe_records", R"({"item":{"id":"a","id":"b","content_type":"text",)"
                                        R"("created_at":"2024-01-02T03:04:05Z"},"pinboard":)" +
                                            board.dump() + "}");
  // The raw text keeps both "id" keys, which a Json object built in C++ could not hold. The
  // reader's duplicate-field message gets the same prefix as any argument error.
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "invalid args `item` for command `probe_records`: duplicate field `id`");
}

// Error texts from bodies are not wrapped, unlike argument errors.
TEST_F(DispatcherTest, BodyErrorsPassUnchangedAndExceptionsBecomeRejections) {
  EXPECT_EQ(error_of(call("probe_fails")), "No text in clipboard");
  EXPECT_EQ(error_of(call("probe_throws")), "boom");
}

// Text that does not parse as JSON is rejected before any body runs. Only the failure is checked,
// not its wording.
TEST_F(DispatcherTest, ArgumentTextThatIsNoJsonRejects) {
  auto r = call_text("probe_flag", "{not json");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(body_runs, 0);
}

// invoke_handler returns true as soon as the task is queued, and the reply waits until that task
// runs. A body that returns nothing replies null.
TEST_F(DispatcherTest, AsynchronousCommandsReplyWhenTheirTaskRuns) {
  IpcRequest req;
  req.command = "probe_async";
  std::optional<Result<Json>> got;
  req.reply = [&](Result<Json> r) { got.emplace(std::move(r)); };
  EXPECT_TRUE(dispatcher->invoke_handler(std::move(req)));
  EXPECT_FALSE(got.has_value()) << "the dispatcher returns before the task";
  // Later calls are answered before the task.
  EXPECT_TRUE(call("probe_flag", {{"enabled", true}}).ok());
  // Only one task is queued, so the synchronous probe_flag call did not go through the spawner.
  ASSERT_EQ(tasks.size(), 1u);
  tasks.front()();
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->ok());
  EXPECT_TRUE(got->value().is_null());
  // Two runs: probe_flag's body and the asynchronous body.
  EXPECT_EQ(body_runs, 2);
}

// EXPECT_DEATH runs the block in a child process. It passes only if that process dies with
// "registered twice" in its error output.
TEST(CommandTableTest, RegisteringANameTwiceAborts) {
  EXPECT_DEATH(
      {
        CommandTable t;
        t.add("js_log", params(), [] {});
        t.add("js_log", params(), [] {});
      },
      "registered twice");
}

// keys lists only keys read from the arguments, in declaration order; the lambda's AppState&
// parameter adds none. find is exact-case and returns null for a near match.
TEST(CommandTableTest, KeysAreListedInReadingOrderWithoutInjectedValues) {
  CommandTable t;
  t.add("update_pinboard", params(S, text("id"), text("name"), opt_text("icon")),
        [](AppState&, std::string, std::string, std::optional<std::string>) { return true; });
  const CommandEntry* e = t.find("update_pinboard");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->keys, (std::vector<std::string>{"id", "name", "icon"}));
  EXPECT_EQ(t.find("update_pinboarD"), nullptr);
}

}  // namespace
}  // namespace tandrell::testing
