#include "platform/linux/linux_platform.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "common/log.h"
#include "platform/clipboard.h"
#include "platform/linux/desktop_open.h"
#include "platform/linux/gtk_file_drag.h"
#include "platform/linux/gtk_window.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/own_environment.h"
#include "platform/linux/web_view.h"
#include "platform/linux/web_view_tooltip.h"

namespace tandrell::platform {
namespace {

// Runs tasks one after another on its own thread, in the order given.
class SerialWorker {
 public:
  SerialWorker() : thread_([this] { loop(); }) {}
  ~SerialWorker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        task();
      } catch (const std::exception& e) {
        log_errf("[ipc] command task failed: {}", e.what());
      } catch (...) {
        log_err("[ipc] command task failed");
      }
      // A large reply's rows, tree and text are freed by now; without this
      // the arena keeps their pages (tens of MiB for a page of pictures).
      if (gtk::take_large_reply_mark()) malloc_trim(0);
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// Events go to the web view of every window.
class BroadcastSink final : public EventSink {
 public:
  void add(std::shared_ptr<EventSink> sink) {
    std::lock_guard lock(mutex_);
    sinks_.push_back(std::move(sink));
  }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::vector<std::shared_ptr<EventSink>> sinks;
    {
      std::lock_guard lock(mutex_);
      sinks = sinks_;
    }
    for (auto& s : sinks) s->emit(event, payload);
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<EventSink>> sinks_;
};

class LinuxPlatform final : public Platform, public std::enable_shared_from_this<LinuxPlatform> {
 public:
  std::shared_ptr<Window> get_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.window;
  }

  EventSink& events() override { return events_; }

  void exit(int code) override {
    {
      std::lock_guard lock(mutex_);
      if (!exit_code_) exit_code_ = code;
    }
    gtk::post_to_main([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options,
                                                const WebViewOptions& web_view) override {
    auto created = gtk::run_on_main<Result<std::shared_ptr<Window>>>(
        [&]() -> Result<std::shared_ptr<Window>> { return create_on_main(options, web_view); });
    if (!created) return make_error("the main loop did not answer");
    return std::move(*created);
  }

  void set_page_message_handler(PageMessageHandler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  void set_page_load_handler(PageLoadHandler handler) override {
    std::lock_guard lock(mutex_);
    load_handler_ = std::move(handler);
  }

  void set_external_link_handler(std::function<void(std::string)> handler) override {
    std::lock_guard lock(mutex_);
    link_handler_ = std::move(handler);
  }

  Status open_url(const std::string& url) override {
    auto r = gtk::run_on_main<Status>([url]() -> Status {
      GError* error = nullptr;
      GAppLaunchContext* context = make_launch_context();
      const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
      g_object_unref(context);
      if (!launched) {
        std::string text = error ? error->message : "cannot open " + url_for_log(url);
        if (error) g_error_free(error);
        return make_error(text);
      }
      return {};
    });
    if (!r) return make_error("the main loop did not answer");
    // GIO knows only programs registered for the scheme; a desktop without
    // them still has its portal or xdg-open.
    if (!r->ok()) return gtk::open_with_desktop(url, r->error());
    return *r;
  }

  void start_file_drag(FileDrag drag, FileDragDone done) override {
    std::weak_ptr<LinuxPlatform> weak = weak_from_this();
    gtk::post_to_main([weak, drag = std::move(drag), done = std::move(done)]() mutable {
      auto self = weak.lock();
      if (!self) return done(make_error("the program is ending"));
      std::shared_ptr<gtk::WebViewHost> view;
      {
        std::lock_guard lock(self->mutex_);
        if (auto it = self->windows_.find("main"); it != self->windows_.end()) {
          view = it->second.web_view;
        }
      }
      gtk::begin_file_drag(view ? view->last_press() : gtk::PointerPress{}, std::move(drag),
                           std::move(done));
    });
  }

  int run(std::function<Status()> on_ready) override {
    {
      // Asked to exit before the loop ran: the loop does not start.
      std::lock_guard lock(mutex_);
      if (exit_code_) return *std::exchange(exit_code_, std::nullopt);
    }
    // Ctrl+C in the terminal and a polite kill quit like "Quit" does, so the
    // copies still being stored are not lost with the process.
    const auto quit_on = [](gpointer data) -> gboolean {
      log_out("Quit requested by a signal");
      static_cast<LinuxPlatform*>(data)->exit(0);
      return G_SOURCE_CONTINUE;
    };
    const guint on_int = g_unix_signal_add(SIGINT, quit_on, this);
    const guint on_term = g_unix_signal_add(SIGTERM, quit_on, this);
    gtk::post_to_main([this, on_ready = std::move(on_ready)]() {
      if (!on_ready) return;
      Status s = on_ready();
      if (!s.ok()) {
        std::lock_guard lock(mutex_);
        if (!exit_code_) exit_code_ = 101;
        gtk_main_quit();
      }
    });
    gtk_main();
    g_source_remove(on_int);
    g_source_remove(on_term);
    std::lock_guard lock(mutex_);
    return std::exchange(exit_code_, std::nullopt).value_or(0);
  }

 private:
  struct Created {
    std::shared_ptr<gtk::GtkMainWindow> window;
    std::shared_ptr<gtk::WebViewHost> web_view;
  };

  Result<std::shared_ptr<Window>> create_on_main(const WindowOptions& options,
                                                 const WebViewOptions& web_view) {
    {
      std::lock_guard lock(mutex_);
      if (windows_.count(options.label) != 0) {
        return make_error("a window labelled " + options.label + " already exists");
      }
    }
    // Build hidden, add the view, then show when the record says so.
    WindowOptions hidden = options;
    hidden.visible = false;
    // Without a compositing manager nobody blends a transparent window with
    // what lies below: the server shows its pixels as they are, and a web view
    // painting on a clear background leaves earlier frames showing through
    // its translucent parts. There the view paints an opaque background.
    const bool clear_view =
        options.transparent && gdk_screen_is_composited(gdk_screen_get_default());
    auto window = gtk::GtkMainWindow::create(hidden);
    if (!window->has_native_handle()) return make_error("window has no native window");

    std::weak_ptr<LinuxPlatform> weak = weak_from_this();
    gtk::WebViewHost::Callbacks callbacks;
    callbacks.on_message = [weak](std::string command, std::string args, PageReply reply) {
      auto self = weak.lock();
      if (!self) return;
      self->worker_.post([weak, command = std::move(command), args = std::move(args),
                          reply = std::move(reply)]() mutable {
        auto me = weak.lock();
        PageMessageHandler handler;
        if (me) {
          std::lock_guard lock(me->mutex_);
          handler = me->handler_;
        }
        if (!handler) {
          reply(make_error("Command " + command + " not found"));
          return;
        }
        handler(std::move(command), std::move(args), std::move(reply));
      });
    };
    callbacks.open_external = [weak](std::string url) {
      auto self = weak.lock();
      if (!self) return;
      std::function<void(std::string)> handler;
      {
        std::lock_guard lock(self->mutex_);
        handler = self->link_handler_;
      }
      if (handler) handler(std::move(url));
    };
    if (options.label == "main") {
      callbacks.on_load = [weak](PageLoad load) {
        auto self = weak.lock();
        if (!self) return;
        PageLoadHandler handler;
        {
          std::lock_guard lock(self->mutex_);
          handler = self->load_handler_;
        }
        if (handler) handler(load);
      };
    }
    auto view =
        gtk::WebViewHost::create(window->widget(), web_view, clear_view, std::move(callbacks));
    events_.add(view);
    gtk::guard_tooltips(window->widget(), GTK_WIDGET(view->view()));
    // Focus changes reach the page like any other core event.
    std::weak_ptr<gtk::WebViewHost> weak_view = view;
    window->on_focus_changed([weak_view](bool focused) {
      if (auto v = weak_view.lock()) v->emit("window-focus-changed", focused);
    });
    if (options.visible) (void)window->show();
    {
      std::lock_guard lock(mutex_);
      windows_.emplace(options.label, Created{window, view});
    }
    return std::shared_ptr<Window>(window);
  }

  std::mutex mutex_;
  std::map<std::string, Created, std::less<>> windows_;
  BroadcastSink events_;
  PageMessageHandler handler_;
  PageLoadHandler load_handler_;
  std::function<void(std::string)> link_handler_;
  std::optional<int> exit_code_;
  SerialWorker worker_;
};

}  // namespace

Result<std::shared_ptr<Platform>> make_linux_platform(int* argc, char*** argv) {
  if (!gtk_init_check(argc, argv)) return make_error("cannot open the display");
  gtk::mark_main_thread();
  // The clipboard's error handling is installed here, on the main thread,
  // before GDK can push an error trap.
  set_system_clipboard(make_x11_clipboard());
  return std::shared_ptr<Platform>(std::make_shared<LinuxPlatform>());
}

}  // namespace tandrell::platform
