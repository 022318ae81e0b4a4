// A capture path on the scripted clipboard: a real database and images
// folder in a temp folder, a headless application that records events, and
// the link previews recorded instead of fetched.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/capture/change_handler.h"
#include "clipboard/capture/clipboard_monitor.h"
#include "database/db_fixture.h"
#include "platform/file_icons.h"
#include "platform/headless/headless_clipboard.h"
#include "platform/headless/headless_platform.h"

namespace tandrell::testing {

// Decodes standard base64 by shifting 6 bits per alphabet character into an accumulator and
// emitting a byte whenever 8 or more bits are pending. The first character outside the alphabet,
// such as '=' padding, ends decoding, and fewer than 8 leftover bits are dropped. For "TWE=": T=19
// and W=22 give 1238 over 12 bits, and 1238>>4 is 77 ('M'). E=4 gives 79236 over 10 bits, and
// 79236>>2 cut to 8 bits is 97 ('a'). Then '=' stops decoding, giving "Ma".
inline std::vector<std::uint8_t> decode_base64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const auto at = kAlphabet.find(c);
    if (at == std::string::npos) break;
    acc = (acc << 6) | std::uint32_t(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(std::uint8_t(acc >> bits));
    }
  }
  return out;
}

class CaptureTest : public DbTest {
 protected:
  // The database fixture goes first because the monitor is built over db. Both process-wide
  // atomics are reset so that neither a skip flag nor a picture hash left by an earlier test
  // swallows this test's first capture.
  void SetUp() override {
    DbTest::SetUp();
    platform::set_system_clipboard(board);
    platform::set_file_icons(platform::make_fixed_file_icons());
    skip_next_change.store(false);
    last_image_hash.store(0);
    auto m = new_clipboard_monitor(app, db);
    ASSERT_TRUE(m.ok()) << m.error();
    monitor = std::move(*m);
    monitor.start_link_preview = [this](std::string id, std::string url) {
      previews.emplace_back(std::move(id), std::move(url));
    };
  }
  // Unhooks the shared clipboard and icon provider so a later test cannot reach this test's board.
  void TearDown() override {
    platform::set_system_clipboard(nullptr);
    platform::set_file_icons(nullptr);
  }

  // The other program copies `text` and the watcher sees the change.
  void copy_text(const std::string& text) {
    board->set_text(text);
    change();
  }
  // Foreign is the default, so a change goes through the full read-and-store path. Unknown lets
  // the skip flag act, and Own is dropped by its origin alone.
  void change(platform::ClipboardOrigin origin = platform::ClipboardOrigin::Foreign) {
    handle_clipboard_change(monitor, {origin});
  }
  std::vector<platform::RecordingEventSink::Event> events() const {
    return app->recorded_events().events();
  }
  std::int64_t items() { return number("SELECT COUNT(*) FROM clipboard_items"); }
  void set_owner(const std::string& program, std::optional<std::string> desktop = std::nullopt) {
    board->set_owner(platform::ClipboardOwnerProgram{program, std::move(desktop), std::nullopt});
  }

  std::shared_ptr<platform::headless::HeadlessClipboard> board =
      std::make_shared<platform::headless::HeadlessClipboard>();
  std::shared_ptr<platform::headless::HeadlessPlatform> app =
      std::make_shared<platform::headless::HeadlessPlatform>();
  ClipboardMonitor monitor;
  std::vector<std::pair<std::string, std::string>> previews;
};

}  // namespace tandrell::testing
