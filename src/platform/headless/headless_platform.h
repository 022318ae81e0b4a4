// In-memory platform for tests: windows that record every call, a page that
// the test plays by calling send_page_message, and an event loop that runs
// the test's script once set-up is done.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tandrell::platform::headless {

class HeadlessWindow final : public Window {
 public:
  explicit HeadlessWindow(std::string label) : label_(std::move(label)) {}

  // --- what a test sets up ---
  void set_cursor(std::optional<PhysicalPoint> cursor);
  void set_monitors(std::vector<MonitorRect> monitors);
  void set_frame_borders(std::optional<FrameBorders> borders);
  void set_native_handle(bool present);

  // --- what a test reads ---
  // "show", "hide", "map_unseen", "focus", "focus(at 4242)", "always_on_top(1)", "size(1920x356)",
  // "position(0,724)", "outer(-7,724,1934x363)", in call order.
  std::vector<std::string> calls() const;
  void clear_calls();
  bool visible() const;
  bool always_on_top() const;
  PhysicalSize size() const;
  PhysicalPoint position() const;

  // --- Window ---
  std::string label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status map_unseen() override;
  Result<bool> is_visible() override;
  Status set_always_on_top(bool on_top) override;
  Status set_size(PhysicalSize size) override;
  Status set_position(PhysicalPoint position) override;
  Status set_focus() override;
  Status set_focus_for_event(std::uint32_t event_time) override;
  bool has_native_handle() override;
  std::optional<FrameBorders> frame_borders() override;
  Status set_outer_bounds(OuterBounds bounds) override;
  std::optional<PhysicalPoint> cursor_position() override;
  std::optional<MonitorRect> monitor_from_point(PhysicalPoint point) override;

 private:
  void record(std::string call);

  const std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  bool visible_ = false;
  bool always_on_top_ = false;
  bool native_handle_ = true;
  PhysicalSize size_;
  PhysicalPoint position_;
  std::optional<PhysicalPoint> cursor_ = PhysicalPoint{0, 0};
  std::vector<MonitorRect> monitors_ = {MonitorRect{0, 0, 1920, 1080}};
  std::optional<FrameBorders> borders_;
};

class HeadlessPlatform final : public Platform {
 public:
  // Runs on the "event loop" after on_ready succeeded, in place of user input.
  using Script = std::function<void(HeadlessPlatform&)>;

  void set_script(Script script) { script_ = std::move(script); }

  // The page of window "main" reports itself started as the window is
  // created, as a web process that starts at once would; held, it reports
  // nothing until the test plays `report_page_load`.
  void hold_page_load() {
    std::lock_guard lock(mutex_);
    hold_page_load_ = true;
  }
  void report_page_load(PageLoad load);
  // Plays the user following a link out of the page.
  void follow_external_link(const std::string& url);
  // Plays the page: one command call with its JSON argument text.
  std::future<Result<nlohmann::ordered_json>> send_page_message(const std::string& command,
                                                                const std::string& args_json);
  // The same, with the reply going to `reply` (any thread) instead of a future.
  void send_page_message(const std::string& command, const std::string& args_json,
                         PageReply reply);
  // Every later event goes to `listener` (from the emitting thread) instead of
  // the record, as a page would take it in: a long-running host keeps none.
  using EventListener = std::function<void(std::string_view, const nlohmann::ordered_json&)>;
  void set_event_listener(EventListener listener);
  std::shared_ptr<HeadlessWindow> window(const std::string& label) const;
  const RecordingEventSink& recorded_events() const { return *events_; }
  std::optional<int> exit_code() const;
  std::vector<std::string> opened_urls() const;
  std::optional<WindowOptions> window_options(const std::string& label) const;
  std::optional<WebViewOptions> web_view_options(const std::string& label) const;

  // --- AppHandle ---
  std::shared_ptr<Window> get_window(std::string_view label) override;
  EventSink& events() override { return sink_; }
  void exit(int code) override;

  // --- Platform ---
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& window,
                                                const WebViewOptions& web_view) override;
  void set_page_message_handler(PageMessageHandler handler) override;
  void set_page_load_handler(PageLoadHandler handler) override;
  Status open_url(const std::string& url) override;
  void set_external_link_handler(std::function<void(std::string url)> handler) override;
  int run(std::function<Status()> on_ready) override;

 private:
  class Events final : public EventSink {
   public:
    explicit Events(HeadlessPlatform& owner) : owner_(owner) {}
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

   private:
    HeadlessPlatform& owner_;
  };
  struct Created {
    std::shared_ptr<HeadlessWindow> window;
    WindowOptions options;
    WebViewOptions web_view;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Created, std::less<>> windows_;
  std::shared_ptr<RecordingEventSink> events_ = std::make_shared<RecordingEventSink>();
  EventListener event_listener_;
  Events sink_{*this};
  PageMessageHandler handler_;
  PageLoadHandler load_handler_;
  bool hold_page_load_ = false;
  std::function<void(std::string)> link_handler_;
  Script script_;
  std::optional<int> exit_code_;
  std::vector<std::string> opened_urls_;
};

}  // namespace tandrell::platform::headless
