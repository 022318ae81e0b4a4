// Peak memory of the pictures that once took the program to gigabytes: each
// goes through the real road (a copy through the change handler on the
// scripted clipboard; an og:image fetched from a loopback site by the link
// preview) in a child process of its own, which reports how far its resident
// memory rose. Prints one table row per case.
//
//   build/bench/pictures/bench_picture_peak
#include <httplib.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/capture/change_handler.h"
#include "clipboard/capture/clipboard_monitor.h"
#include "clipboard/og/og_fetcher.h"
#include "database/database.h"
#include "platform/file_icons.h"
#include "platform/headless/headless_clipboard.h"
#include "platform/headless/headless_platform.h"
#include "support/peak_memory.h"
#include "support/test_env.h"

namespace {

using namespace tandrell;
namespace fs = std::filesystem;

// A flat picture: a few hundred kilobytes on disk, however large decoded.
std::vector<uint8_t> flat_picture(int side, int bands, bool sixteen_bits, bool jpeg) {
  VIPS_INIT("bench_picture_peak");
  VipsImage* black = nullptr;
  vips_black(&black, side, side, "bands", bands, nullptr);
  VipsImage* grey = nullptr;
  double a = 1, b = sixteen_bits ? 30000 : 120;
  vips_linear(black, &grey, &a, &b, 1, nullptr);
  VipsImage* cast = nullptr;
  vips_cast(grey, &cast, sixteen_bits ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR, nullptr);
  void* buf = nullptr;
  size_t len = 0;
  if (jpeg) {
    vips_jpegsave_buffer(cast, &buf, &len, "Q", 90, nullptr);
  } else {
    vips_pngsave_buffer(cast, &buf, &len, "compression", 9, "bitdepth", sixteen_bits ? 16 : 8,
                        nullptr);
  }
  std::vector<uint8_t> out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  g_free(buf);
  g_object_unref(cast);
  g_object_unref(grey);
  g_object_unref(black);
  return out;
}

struct Fixture {
  std::string name;
  int side, bands;
  bool sixteen, jpeg;
};

const Fixture kFixtures[] = {
    {"png16_10000", 10000, 3, true, false},
    {"png8_9000", 9000, 3, false, false},
    {"jpeg8_9000", 9000, 3, false, true},
    // The largest that each road still takes whole.
    {"png8_7000", 7000, 3, false, false},
    {"png8_3500", 3500, 3, false, false},
};

// Made in a child, so this process never starts the picture library before
// it forks the measured children.
bool make_fixtures(const fs::path& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& f : kFixtures) {
      auto bytes = flat_picture(f.side, f.bands, f.sixteen, f.jpeg);
      testing::write_file(dir / f.name, std::string(bytes.begin(), bytes.end()));
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A copy of the picture as image/png, through the change handler.
void copy_case(const std::string& bytes) {
  testing::ScopedKnownFolders folders;
  auto db = init_database();
  auto board = std::make_shared<platform::headless::HeadlessClipboard>();
  platform::set_system_clipboard(board);
  platform::set_file_icons(platform::make_fixed_file_icons());
  auto app = std::make_shared<platform::headless::HeadlessPlatform>();
  auto monitor = new_clipboard_monitor(app, *db);
  board->set_contents({{"image/png", std::vector<uint8_t>(bytes.begin(), bytes.end())}});
  handle_clipboard_change(*monitor, {platform::ClipboardOrigin::Foreign});
  std::fprintf(stderr, "stored items: %lld\n",
               static_cast<long long>((*db)->get_clipboard_count().value_or(-1)));
}

// The picture as a page's og:image on a loopback site, fetched as a copied
// link's preview fetches it.
void preview_case(const std::string& bytes) {
  httplib::Server site;
  site.Get("/img", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(bytes, "image/png");
  });
  const int port = site.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { site.listen_after_bind(); });
  while (!site.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string link = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto client = og::PreviewHttpClient::create(link, {});
  auto thumbnail = og::fetch_image_base64(*client, link + "img");
  std::fprintf(stderr, "preview: %s\n", thumbnail ? "made" : "none");
  site.stop();
  serving.join();
}

}  // namespace

int main() {
  testing::TempDir dir;
  if (!make_fixtures(dir.path())) {
    std::fprintf(stderr, "could not make the pictures\n");
    return 1;
  }
  struct Case {
    const char* road;
    const char* fixture;
    void (*run)(const std::string&);
  };
  const Case cases[] = {
      {"copy", "png16_10000", copy_case},        {"copy", "png8_9000", copy_case},
      {"og:image", "png16_10000", preview_case}, {"og:image", "png8_9000", preview_case},
      {"og:image", "jpeg8_9000", preview_case},  {"copy", "png8_7000", copy_case},
      {"og:image", "png8_3500", preview_case},
  };
  std::printf("| road | picture | bytes | peak rise |\n|---|---|---|---|\n");
  for (const auto& c : cases) {
    const std::string bytes = testing::read_file(dir.path() / c.fixture);
    auto rise = testing::child_peak_bytes([&] {
      c.run(bytes);
      return true;
    });
    std::printf("| %s | %s | %zu | %s |\n", c.road, c.fixture, bytes.size(),
                rise ? (std::to_string(*rise >> 20) + " MiB").c_str() : "failed");
    std::fflush(stdout);
  }
  return 0;
}
