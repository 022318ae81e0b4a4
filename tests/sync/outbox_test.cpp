/*
 * Drives the outbox commands through the dispatcher with a clock the test sets, and checks the
 * queued rows both through the commands and by counting the table directly. The cases cover one
 * entry per kind and payload, the retry schedule, ordering by creation time and the clamping of
 * times before 1970. They also cover the refusal of unknown kinds and the errors once the database
 * lock is poisoned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "ipc/ipc_fixture.h"
#include "sync/outbox.h"

namespace tandrell::testing {
namespace {

class OutboxTest : public IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    ipc::CommandTable t;
    // The injected clock reads now, so each test moves time by assigning to it instead of waiting.
    sync::register_outbox_commands(t, [this] { return now.load(); });
    use_table(std::move(t));
  }

  std::string enqueue(const std::string& kind, const std::string& payload) {
    auto r = call("dirty_queue_enqueue", {{"kind", kind}, {"payload", payload}});
    EXPECT_TRUE(r.ok()) << error_of(r);
    return r.ok() ? r->get<std::string>() : "";
  }
  Json due() {
    auto r = call("dirty_queue_due_ops");
    EXPECT_TRUE(r.ok()) << error_of(r);
    return r.ok() ? *r : Json();
  }
  // Counts rows under the database lock, bypassing the commands, and returns -1 if the query
  // failed. COUNT(*) always yields one row, so the step result is not checked.
  std::int64_t count() {
    return state->db
        ->with_lock([](sql::Connection& c) -> Result<std::int64_t> {
          auto s = c.prepare("SELECT COUNT(*) FROM sync_dirty_queue");
          if (!s) return s.take_error();
          (void)s->step();
          return sqlite3_column_int64(s->raw(), 0);
        })
        .value_or(-1);
  }
  void exec(const std::string& sql) {
    ASSERT_TRUE(state->db->with_lock([&](sql::Connection& c) { return c.exec(sql); }).ok()) << sql;
  }

  std::atomic<std::int64_t> now{1'700'000'000};
};

TEST_F(OutboxTest, EnqueueKeepsOneEntryPerKindAndPayload) {
  const std::string a = enqueue("pinboard_upsert", R"({"id":"p1"})");
  // Ids are 36 characters long.
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(enqueue("pinboard_upsert", R"({"id":"p1"})"), a);
  const std::string b = enqueue("pinboard_delete", R"({"id":"p1"})");
  EXPECT_NE(b, a);
  // Byte for byte: another spacing is another payload.
  EXPECT_NE(enqueue("pinboard_upsert", R"({"id": "p1"})"), a);
  EXPECT_EQ(count(), 3);

  Json ops = due();
  ASSERT_EQ(ops.size(), 3u);
  // A fresh entry has no attempts and a next_attempt_at of 0, so it is due at once; created_at is
  // the injected clock.
  EXPECT_EQ(ops[0].dump(), Json({{"id", a},
                                 {"kind", "pinboard_upsert"},
                                 {"payload", R"({"id":"p1"})"},
                                 {"attempts", 0},
                                 {"next_attempt_at", 0},
                                 {"created_at", now.load()}})
                               .dump());

  // Enqueued again after a failed replay: same entry, not due any sooner.
  ASSERT_TRUE(call("dirty_queue_bump_attempt", {{"id", a}}).ok());
  // After one bump the entry is due at t+120. Five seconds later it is still waiting, and
  // enqueueing it again returns the same id without resetting that time.
  now += 5;
  EXPECT_EQ(enqueue("pinboard_upsert", R"({"id":"p1"})"), a);
  for (const auto& op : due()) EXPECT_NE(op["id"], a);
  // What is not due yet is still unsent: the full listing holds it, oldest first.
  auto all = call("dirty_queue_ops");
  ASSERT_TRUE(all.ok()) << error_of(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0]["id"], a);
  EXPECT_EQ((*all)[0]["attempts"], 1);
  // Several come at once, one entry per payload, an existing one kept.
  auto many = call("dirty_queue_enqueue_ops", {{"kind", "item_delete"}, {"payloads", {R"({"id":"x"})", R"({"id":"y"})", R"({"id":"x"})"}}});
  ASSERT_TRUE(many.ok()) << error_of(many);
  ASSERT_EQ(many->size(), 3u);
  EXPECT_EQ((*many)[0], (*many)[2]);
  EXPECT_EQ(count(), 5);
  // Kind names are matched case-sensitively by the batch command, as by the single one.
  EXPECT_EQ(error_of(call("dirty_queue_enqueue_ops", {{"kind", "Item_delete"}, {"payloads", {"{}"}}})),
            "unknown dirty op kind: Item_delete");
  ASSERT_TRUE(call("dirty_queue_remove_ops", {{"ids", *many}}).ok());
  // Several go at once; an id that matches none is no error.
  ASSERT_TRUE(call("dirty_queue_remove_ops", {{"ids", {a, "nope", (*all)[1]["id"]}}}).ok());
  EXPECT_EQ(count(), 1);
}

TEST_F(OutboxTest, UnknownKindsAreRefusedBeforeTheDatabase) {
  // Case changes, an extra suffix, the empty string and a leading space are all refused; the count
  // of zero shows that nothing reached the table.
  for (const char* kind : {"Pinboard_upsert", "ITEM_DELETE", "item_deleted", "", " item_delete"}) {
    auto r = call("dirty_queue_enqueue", {{"kind", kind}, {"payload", "{}"}});
    EXPECT_EQ(error_of(r), std::string("unknown dirty op kind: ") + kind);
  }
  EXPECT_EQ(count(), 0);
  for (const char* kind : {"pinboard_upsert", "pinboard_delete", "item_pinboard", "item_delete"}) {
    enqueue(kind, "{}");
  }
  EXPECT_EQ(count(), 4);
}

TEST_F(OutboxTest, BumpBacksOffTo120_240_480_Then600) {
  const std::string id = enqueue("item_delete", R"({"id":"i1"})");
  const std::int64_t t0 = now;
  struct Step {
    std::int64_t attempts;
    std::int64_t delay;
  } steps[] = {{1, 120}, {2, 240}, {3, 480}, {4, 600}, {5, 600}, {6, 600}};
  // Each bump is made with the clock at t0, so next_attempt_at is t0 plus the delay. After the
  // third bump that is t0+480: due at that second and not one second earlier. From the fourth bump
  // on the delay stays at 600.
  for (const auto& s : steps) {
    ASSERT_TRUE(call("dirty_queue_bump_attempt", {{"id", id}}).ok());
    now = t0 + s.delay;  // due exactly at next_attempt_at
    Json ops = due();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0]["attempts"], s.attempts);
    EXPECT_EQ(ops[0]["next_attempt_at"], t0 + s.delay);
    now = t0 + s.delay - 1;
    EXPECT_TRUE(due().empty()) << "attempt " << s.attempts;
    now = t0;
  }
  // The entry is never dropped: only remove ends it.
  ASSERT_TRUE(call("dirty_queue_remove", {{"id", id}}).ok());
  EXPECT_EQ(count(), 0);
}

// One schedule for every retry of the program: the web UI's upload retries
// read the same file in their own test.
TEST(OutboxBackoff, FollowsTheSharedSchedule) {
  // TANDRELL_OUTBOX_SCHEDULE is a path supplied at build time; the file holds a waits array of
  // [attempts, seconds] pairs.
  const std::filesystem::path file = TANDRELL_OUTBOX_SCHEDULE;
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  const Json schedule = Json::parse(in);
  // Guards against an empty list, which would let the loop pass without checking anything.
  ASSERT_FALSE(schedule["waits"].empty());
  for (const auto& step : schedule["waits"]) {
    EXPECT_EQ(sync::outbox_backoff_seconds(step[0].get<std::int64_t>()),
              step[1].get<std::int64_t>())
        << "after " << step[0] << " attempts";
  }
}

TEST_F(OutboxTest, MissingIdsAndEmptyQueue) {
  EXPECT_TRUE(due().is_array());
  EXPECT_TRUE(due().empty());
  // Removing an unknown id succeeds with null, while bumping one is an error.
  auto removed = call("dirty_queue_remove", {{"id", "nope"}});
  ASSERT_TRUE(removed.ok());
  EXPECT_TRUE(removed->is_null());
  EXPECT_EQ(error_of(call("dirty_queue_bump_attempt", {{"id", "nope"}})),
            "dirty op not found: nope");
  EXPECT_EQ(error_of(call("dirty_queue_enqueue", {{"kind", "item_delete"}})),
            "invalid args `payload` for command `dirty_queue_enqueue`: command dirty_queue_enqueue "
            "missing required key payload");
}

TEST_F(OutboxTest, DueOpsOldestFirstAndAClockBefore1970CountsAsZero) {
  now = 300;
  const std::string late = enqueue("item_delete", "late");
  now = 100;
  const std::string early = enqueue("item_delete", "early");
  now = 200;
  Json ops = due();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0]["id"], early);
  EXPECT_EQ(ops[1]["id"], late);

  // A creation time of -50 is stored as 0, and the bump made then also counts from 0. The entry
  // therefore becomes due at 0+120 and not at 0.
  now = -50;
  const std::string old = enqueue("item_pinboard", "before 1970");
  ASSERT_TRUE(call("dirty_queue_bump_attempt", {{"id", old}}).ok());
  now = 0;
  for (const auto& op : due()) EXPECT_NE(op["id"], old);
  now = 120;
  bool found = false;
  for (const auto& op : due()) {
    if (op["id"] == old) {
      found = true;
      EXPECT_EQ(op["created_at"], 0);
      EXPECT_EQ(op["next_attempt_at"], 120);
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(OutboxTest, AStoredUnknownKindFailsTheWholeList) {
  enqueue("item_delete", "ok");
  // Written straight into the table, bypassing the kind check that enqueue applies.
  exec(
      "INSERT INTO sync_dirty_queue (id, kind, payload, attempts, next_attempt_at, created_at) "
      "VALUES ('x', 'Item_Delete', 'p', 0, 0, 1)");
  // One bad row makes the whole listing fail rather than being skipped; the error names the row
  // conversion and the stored kind.
  EXPECT_EQ(error_of(call("dirty_queue_due_ops")),
            "row: Conversion error from type Text at index: 1, unknown kind: Item_Delete");
}

TEST_F(OutboxTest, PoisonedLockIsReported) {
  // A throw escaping with_lock reaches the caller and leaves the lock poisoned, so every later
  // command reports a lock error.
  EXPECT_THROW((void)state->db->with_lock(
                   [](sql::Connection&) -> Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  for (const char* cmd :
       {"dirty_queue_due_ops", "dirty_queue_remove", "dirty_queue_bump_attempt"}) {
    EXPECT_EQ(error_of(call(cmd, {{"id", "x"}})).rfind("Lock error: ", 0), 0u) << cmd;
  }
  EXPECT_EQ(error_of(call("dirty_queue_enqueue", {{"kind", "item_delete"}, {"payload", "p"}}))
                .rfind("Lock error: ", 0),
            0u);
}

}  // namespace
}  // namespace tandrell::testing
