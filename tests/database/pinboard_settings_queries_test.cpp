#include "db_fixture.h"

namespace tandrell::testing {
namespace {

using SettingsQueries = DbTest;

TEST_F(SettingsQueries, ReadAndWriteSettings) {
  EXPECT_EQ(*db->read_setting("theme"), "dark");
  EXPECT_FALSE(db->read_setting("never_written")->has_value());
  ASSERT_TRUE(db->update_setting("theme", "light").ok());
  ASSERT_TRUE(db->update_setting("device_name", "").ok());
  EXPECT_EQ(*db->read_setting("theme"), "light");
  EXPECT_EQ(*db->read_setting("device_name"), "");
}

TEST_F(SettingsQueries, TelemetryRecordBehavesAsOneRow) {
  EXPECT_TRUE(*db->get_telemetry_enabled());
  EXPECT_FALSE(db->get_last_heartbeat_at()->has_value());
  ASSERT_TRUE(db->set_last_heartbeat_at("2024-01-01T00:00:00Z").ok());
  EXPECT_FALSE(db->get_last_heartbeat_at()->has_value());  // no row yet, nothing kept

  ASSERT_TRUE(db->set_telemetry_enabled(false).ok());
  EXPECT_FALSE(*db->get_telemetry_enabled());
  std::string id = *db->get_or_create_anonymous_id();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(*db->get_or_create_anonymous_id(), id);
  ASSERT_TRUE(db->set_telemetry_enabled(true).ok());
  ASSERT_TRUE(db->set_telemetry_enabled(true).ok());
  EXPECT_EQ(number("SELECT COUNT(*) FROM telemetry_settings"), 1);
  ASSERT_TRUE(db->set_last_heartbeat_at("2024-01-01T00:00:00Z").ok());
  EXPECT_EQ(*db->get_last_heartbeat_at(), "2024-01-01T00:00:00Z");

  exec("UPDATE telemetry_settings SET telemetry_enabled = 'on'");
  EXPECT_EQ(db->get_telemetry_enabled().error().rfind("Failed to query telemetry_enabled: ", 0), 0u);
}

TEST_F(SettingsQueries, FreshAnonymousIdTurnsTelemetryOn) {
  std::string id = *db->get_or_create_anonymous_id();
  EXPECT_EQ(*db->get_or_create_anonymous_id(), id);
  EXPECT_TRUE(*db->get_telemetry_enabled());
}

TEST_F(SettingsQueries, PinboardsAndMoves) {
  EXPECT_TRUE(db->get_pinboards()->empty());
  add_pinboard("b", 2);
  add_pinboard("a", 1);
  auto boards = db->get_pinboards();
  ASSERT_TRUE(boards.ok());
  ASSERT_EQ(boards->size(), 2u);
  EXPECT_EQ((*boards)[0].id, "a");
  EXPECT_EQ(format_rfc3339_json((*boards)[0].created_at), "2024-01-01T00:00:00Z");

  ClipboardItem item = text_item("x");
  ASSERT_TRUE(db->insert_item(item).ok());
  exec("UPDATE clipboard_items SET sync_status = 'synced'");
  EXPECT_TRUE(*db->set_item_pinboard(item.id, std::string("a")));
  EXPECT_EQ(text("SELECT pinboard_id || ' ' || sync_status FROM clipboard_items"), "a pending");
  exec("UPDATE clipboard_items SET sync_status = 'synced'");
  EXPECT_TRUE(*db->set_item_pinboard(item.id, std::nullopt));
  EXPECT_EQ(text("SELECT coalesce(pinboard_id, '<null>') || ' ' || sync_status FROM clipboard_items"),
            "<null> pending");
  EXPECT_FALSE(*db->set_item_pinboard("missing", std::string("a")));
  EXPECT_EQ(db->set_item_pinboard(item.id, std::string("nope")).error(),
            "Failed to update item pinboard: FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace tandrell::testing
