// One large rich-text copy through the change handler on the scripted
// clipboard, in a child process of its own: how long the handler takes, how
// far resident memory rises, and what stays resident once it is done.
//
//   build/bench/pictures/bench_rich_text_peak [megabytes of RTF, default 34]
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clipboard/capture/change_handler.h"
#include "clipboard/capture/clipboard_monitor.h"
#include "database/database.h"
#include "platform/file_icons.h"
#include "platform/headless/headless_clipboard.h"
#include "platform/headless/headless_platform.h"
#include "support/peak_memory.h"
#include "support/test_env.h"

namespace {

using namespace tandrell;

// A word processor's document: short formatted paragraphs, accents as code
// page escapes, a few Unicode escapes.
void make_document(size_t megabytes, std::string& rtf, std::string& text) {
  rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Calibri;}}\n";
  while (rtf.size() < megabytes << 20) {
    rtf +=
        "{\\pard\\ql\\sa120\\f0\\fs24 Lorem ipsum dolor sit amet, {\\b consectetur} adipiscing "
        "{\\i elit}, sed do \\'e9t\\'e9 eiusmod \\u8364? tempor.\\par}\n";
    text +=
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do \xc3\xa9t\xc3\xa9 "
        "eiusmod \xe2\x82\xac tempor.\n";
  }
  rtf += "}";
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 34;
  struct Figures {
    std::uint64_t rise = 0, kept = 0;
    double seconds = 0;
  } figures;
  int fds[2];
  if (pipe(fds) != 0) return 1;
  auto ok = testing::child_peak_bytes([&] {
    testing::ScopedKnownFolders folders;
    auto db = init_database();
    auto board = std::make_shared<platform::headless::HeadlessClipboard>();
    platform::set_system_clipboard(board);
    platform::set_file_icons(platform::make_fixed_file_icons());
    auto monitor =
        new_clipboard_monitor(std::make_shared<platform::headless::HeadlessPlatform>(), *db);
    {
      std::string rtf, text;
      make_document(megabytes, rtf, text);
      board->set_contents({{"text/rtf", std::vector<std::uint8_t>(rtf.begin(), rtf.end())},
                           {"UTF8_STRING", std::vector<std::uint8_t>(text.begin(), text.end())}});
    }
    testing::reset_peak();
    const auto base = testing::proc_status_bytes("VmRSS").value_or(0);
    const auto start = std::chrono::steady_clock::now();
    handle_clipboard_change(*monitor, {platform::ClipboardOrigin::Foreign});
    malloc_trim(0);  // as the capture thread does after a change this large
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Figures f;
    f.seconds = s;
    const auto peak = testing::proc_status_bytes("VmHWM").value_or(0);
    const auto after = testing::proc_status_bytes("VmRSS").value_or(0);
    f.rise = peak > base ? peak - base : 0;
    f.kept = after > base ? after - base : 0;
    (void)!write(fds[1], &f, sizeof f);
    return (*db)->get_clipboard_count().value_or(0) == 1;
  });
  close(fds[1]);
  (void)!read(fds[0], &figures, sizeof figures);
  if (!ok) {
    std::printf("the copy was not stored\n");
    return 1;
  }
  std::printf("| %zu MB RTF | %.2f s | %llu MiB | %llu MiB |\n", megabytes, figures.seconds,
              static_cast<unsigned long long>(figures.rise >> 20),
              static_cast<unsigned long long>(figures.kept >> 20));
  return 0;
}
