/*
 * Drives the headless platform for tests: page messages go straight to the installed handler,
 * events go to a listener when one is set and otherwise to the recording sink, and windows, the
 * exit code and opened links are kept for inspection. Each handler and listener is copied out
 * under the mutex and called only after the lock is released, so it may call back into the
 * platform. run() performs the set-up step, then the script if one was given, and returns the
 * first exit code asked for, or 0.
 */
#include "platform/headless/headless_platform.h"

namespace tandrell::platform::headless {

std::future<Result<nlohmann::ordered_json>> HeadlessPlatform::send_page_message(
    const std::string& command, const std::string& args_json) {
  // The promise is shared so the reply callback stays copyable, as std::function requires, while
  // every copy fulfils the one future.
  auto promise = std::make_shared<std::promise<Result<nlohmann::ordered_json>>>();
  auto future = promise->get_future();
  send_page_message(command, args_json,
                    [promise](Result<nlohmann::ordered_json> r) { promise->set_value(std::move(r)); });
  return future;
}

void HeadlessPlatform::send_page_message(const std::string& command, const std::string& args_json,
                                         PageReply reply) {
  PageMessageHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  // Without a handler the reply still comes, as an error, so a waiting future does not hang.
  if (!handler) {
    reply(make_error("No page message handler"));
    return;
  }
  handler(command, args_json, std::move(reply));
}

void HeadlessPlatform::set_event_listener(EventListener listener) {
  std::lock_guard lock(mutex_);
  event_listener_ = std::move(listener);
}

void HeadlessPlatform::Events::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  EventListener listener;
  {
    std::lock_guard lock(owner_.mutex_);
    // The listener is read under the owner's mutex; while none is set, events land in the
    // recording sink instead.
    listener = owner_.event_listener_;
  }
  if (listener) {
    listener(event, payload);
  } else {
    owner_.events_->emit(event, payload);
  }
}

std::shared_ptr<HeadlessWindow> HeadlessPlatform::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.window;
}

std::optional<int> HeadlessPlatform::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::vector<std::string> HeadlessPlatform::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::optional<WindowOptions> HeadlessPlatform::window_options(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.options;
}

std::optional<WebViewOptions> HeadlessPlatform::web_view_options(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.web_view;
}

std::shared_ptr<Window> HeadlessPlatform::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.window;
}

void HeadlessPlatform::exit(int code) {
  std::lock_guard lock(mutex_);
  // Only the first exit request counts; later codes are ignored.
  if (!exit_code_) exit_code_ = code;
}

Result<std::shared_ptr<Window>> HeadlessPlatform::create_window(const WindowOptions& options,
                                                                const WebViewOptions& web_view) {
  std::shared_ptr<HeadlessWindow> window;
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    // Labels are unique: a second window with a taken label is refused and the first one stays.
    if (windows_.count(options.label) != 0) {
      return make_error("a window labelled " + options.label + " already exists");
    }
    window = std::make_shared<HeadlessWindow>(options.label);
    if (options.visible) (void)window->show();
    // Dropping the calls made during creation, including that show, leaves the window's record
    // with only what happens afterwards.
    window->clear_calls();
    windows_.emplace(options.label, Created{window, options, web_view});
    // Only window "main" reports that its page started loading, and only while page loads are not
    // held back; the report is made after the lock is released.
    report = options.label == "main" && !hold_page_load_;
  }
  if (report) report_page_load(PageLoad::started);
  return std::shared_ptr<Window>(window);
}

void HeadlessPlatform::set_page_load_handler(PageLoadHandler handler) {
  std::lock_guard lock(mutex_);
  load_handler_ = std::move(handler);
}

void HeadlessPlatform::report_page_load(PageLoad load) {
  PageLoadHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = load_handler_;
  }
  if (handler) handler(load);
}

void HeadlessPlatform::set_page_message_handler(PageMessageHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void HeadlessPlatform::set_external_link_handler(std::function<void(std::string)> handler) {
  std::lock_guard lock(mutex_);
  link_handler_ = std::move(handler);
}

void HeadlessPlatform::follow_external_link(const std::string& url) {
  std::function<void(std::string)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = link_handler_;
  }
  if (handler) handler(url);
}

Status HeadlessPlatform::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_urls_.push_back(url);
  return {};
}

int HeadlessPlatform::run(std::function<Status()> on_ready) {
  if (on_ready) {
    Status s = on_ready();
    // A failing set-up step ends the run with 101, the fatal start-up code, before any script
    // runs.
    if (!s.ok()) return 101;
  }
  if (script_) script_(*this);
  std::lock_guard lock(mutex_);
  // With no exit requested the run ends with 0.
  return exit_code_.value_or(0);
}

}  // namespace tandrell::platform::headless
