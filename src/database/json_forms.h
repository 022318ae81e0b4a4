// The JSON forms of the records: key names and order, absent values left out,
// dates ending with "Z", and strict readers with fixed error texts.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "database/database.h"
#include "database/records.h"

namespace tandrell {

// Keys keep their order everywhere in the program.
using Json = nlohmann::ordered_json;

// Objects that held a key more than once, by JSON pointer, with every key in
// document order (duplicates repeated). A plain JSON value keeps only one
// value per key, so parsing records this on the side for the readers.
struct JsonKeyLog {
  std::map<std::string, std::vector<std::string>> objects_with_duplicates;
};

// Parses JSON text; duplicate keys keep the last value and are logged.
Result<Json> parse_json_logging_duplicates(std::string_view text, JsonKeyLog* log);

Json clipboard_item_to_json(const ClipboardItem& item);
Json pinboard_to_json(const Pinboard& pinboard);
Json dirty_op_to_json(const DirtyOp& op);
Json settings_to_json(const AppSettings& settings);
// The event the capture sends the page; its item in the display form below.
Json clipboard_changed_payload(const ClipboardItem& item,
                               const std::optional<std::string>& replaced_item_id);

// The form in which lists and events hand items to the page for display. A
// copied text of many megabytes is stored whole, but a card shows only its
// start, and every start of the program loads the newest items into the
// page: a text or link longer than kDisplayTextChars characters is cut
// there, and so is its markdown form; RTF data larger than kDisplayRtfBytes
// (which the page never shows) is left out. Such an item carries
// "content_truncated": true; get_clipboard_item, copy back and search use
// the whole item. File lists stay whole: the page reads them as JSON.
inline constexpr std::size_t kDisplayTextChars = 10'240;
inline constexpr std::size_t kDisplayRtfBytes = 64 * 1024;
Json clipboard_item_display_json(const ClipboardItem& item);
Json clipboard_items_display_json(const std::vector<ClipboardItem>& items);
Json thumbnail_updated_payload(const std::string& id, const std::string& thumbnail_base64,
                               const std::optional<std::string>& favicon_base64);

// `log` and `pointer` (the value's JSON pointer in the parsed text, "" for the
// root) let the readers report "duplicate field `x`".
Result<ClipboardItem> clipboard_item_from_json(const Json& value, const JsonKeyLog* log = nullptr,
                                               const std::string& pointer = "");
Result<Pinboard> pinboard_from_json(const Json& value, const JsonKeyLog* log = nullptr,
                                    const std::string& pointer = "");
Result<ContentType> content_type_from_json(const Json& value);

// "invalid type: string \"x\", expected a boolean" style descriptions.
std::string describe_json_value(const Json& value);

}  // namespace tandrell
