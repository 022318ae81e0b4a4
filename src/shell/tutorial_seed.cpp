/*
 * Fills an empty clipboard history with two starter cards and builds the address one of them
 * holds. tutorial_page_url chooses a base address and appends a fixed path. seed_tutorial_data
 * counts the stored items and, only when there are none, inserts a link card with that address and
 * then a markdown welcome card, stopping at the first failed insert.
 */
#include "shell/tutorial_seed.h"

#include "shell/app_config.h"

namespace tandrell::shell {
namespace {

constexpr std::string_view kDefaultWebsite = "https://tandrell.app";
constexpr const char* kSourceApp = "Tandrell";

}  // namespace

const std::string_view kWelcomeText =
    "Welcome to Tandrell! Your clipboard just got superpowers. \u2728\n"
    "\n"
    "\n"
    "\U0001F4CB **CLIPBOARD HISTORY**\n"
    "\n"
    "Everything you copy lands here automatically.\n"
    "**Click** any card to copy it back to your clipboard.\n"
    "**Scroll** inside a text card to read its full content.\n"
    "\n"
    "\n"
    "\u270F\uFE0F **RENAME & SEARCH**\n"
    "\n"
    "Hover a card and click the **pencil icon** to rename it.\n"
    "Renamed cards are easier to find \u2014 press **Cmd+B** and start typing.\n"
    "\n"
    "\n"
    "\U0001F4CC **PINBOARDS**\n"
    "\n"
    "**Drag and drop** any card onto a pinboard tab to save it there.\n"
    "Create pinboards with the **+** button to organize your snippets.\n"
    "Pinned items **stay forever** and won't disappear from your history.";

std::string tutorial_page_url() {
  std::string base = service_settings().product_service_url;
  if (!base.starts_with("https://")) base = std::string(kDefaultWebsite);
  while (base.ends_with('/')) base.pop_back();
  return base + "/tutorial";
}

Status seed_tutorial_data(Database& db, const std::string& tutorial_url) {
  auto count = db.get_clipboard_count();
  if (!count.ok()) return count.take_error();
  // A history holding even one item is left alone, so a second call on the same database adds
  // nothing.
  if (*count != 0) return {};

  ClipboardItem link = new_text_item(tutorial_url, kSourceApp, std::nullopt);
  link.title = "Learn how to use Tandrell";
  if (Status s = db.insert_item(link); !s.ok()) return s;

  // The same text fills both the plain text and the markdown cache, so the card shows the rendered
  // form without parsing it first.
  ClipboardItem welcome = new_text_item(std::string(kWelcomeText), kSourceApp, std::nullopt);
  welcome.title = "\U0001F44B Welcome to Tandrell!";
  welcome.markdown_cache = std::string(kWelcomeText);
  return db.insert_item(welcome);
}

}  // namespace tandrell::shell
