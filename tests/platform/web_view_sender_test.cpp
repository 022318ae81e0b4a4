// Only our own page may call commands. A page of any other address in the
// view (here about:blank, which the view may show) that knows the token,
// reaches the script world that holds the channel and speaks the channel's
// form exactly is still refused, and its call never reaches the handler.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/main_thread.h"
#include "platform/linux/web_view.h"
#include "support/test_env.h"
#include "support/xvfb.h"

namespace tandrell::platform {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (done()) return true;
    g_usleep(5000);
  }
  return false;
}

std::string brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 64, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                        reinterpret_cast<const uint8_t*>(in.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// Posts one well-formed call with the right token from the channel's own
// script world of whatever page the view shows, and answers how the page saw
// it end: "accepted" or "refused: ...".
std::optional<std::string> call_from_shown_page(WebKitWebView* view, const std::string& token) {
  const std::string body =
      "try { await window.webkit.messageHandlers.tandrell.postMessage("
      "{token: " + Json(token).dump() + ", command: 'probe', args: '{}'});"
      " return 'accepted'; } catch (e) { return 'refused: ' + String(e); }";
  std::optional<std::string> outcome;
  bool done = false;
  struct Wait {
    std::optional<std::string>* outcome;
    bool* done;
  } wait{&outcome, &done};
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, gtk::kBridgeWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          g_autofree char* text = jsc_value_to_string(value);
          *w->outcome = text;
          g_object_unref(value);
        } else {
          *w->outcome = std::string("script failed: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        *w->done = true;
      },
      &wait);
  // The wait must end before `wait` leaves scope, whatever happens.
  if (!pump_until([&] { return done; }, 60s)) {
    ADD_FAILURE() << "the page never answered";
    std::abort();
  }
  return outcome;
}

TEST(WebViewSender, OnlyOurOwnPageReachesTheCommands) {
  tandrell::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  setenv("NO_AT_BRIDGE", "1", 1);
  // No session bus of our own: never let GTK start one through X11.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandrell-test-bus", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  gtk::mark_main_thread();

  const std::string html = "<!doctype html><p>our page</p>";
  const std::string packed = brotli(html);
  const std::vector<EmbeddedFile> files = {
      {"/index.html", "text/html; charset=utf-8", reinterpret_cast<const uint8_t*>(packed.data()),
       packed.size(), html.size()}};
  tandrell::testing::TempDir data;
  WebViewOptions options;
  options.files = files;
  options.data_dir = data.path() / "web-data";
  options.cache_dir = data.path() / "web-cache";

  std::vector<std::string> reached;
  gtk::WebViewHost::Callbacks callbacks;
  callbacks.on_message = [&](std::string command, std::string, PageReply reply) {
    reached.push_back(command);
    reply(Json(nullptr));
  };
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  auto host = gtk::WebViewHost::create(window, options, false, callbacks);
  gtk_widget_show(window);
  WebKitWebView* view = host->view();
  auto shows = [&](const std::string& uri) {
    const char* now = webkit_web_view_get_uri(view);
    return now != nullptr && uri == now && !webkit_web_view_is_loading(view);
  };

  const std::string own = std::string(gtk::kUiOrigin) + "/index.html";
  ASSERT_TRUE(pump_until([&] { return shows(own); }, 60s)) << "our page did not load";
  // The same call from our own page goes through, so a refusal below is the
  // page's doing, not the call's form.
  EXPECT_EQ(call_from_shown_page(view, host->token()), "accepted");
  EXPECT_EQ(reached, std::vector<std::string>{"probe"});

  webkit_web_view_load_uri(view, "about:blank");
  ASSERT_TRUE(pump_until([&] { return shows("about:blank"); }, 60s)) << "about:blank did not load";
  const auto foreign = call_from_shown_page(view, host->token());
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->rfind("refused: ", 0), 0u) << *foreign;
  EXPECT_EQ(reached, std::vector<std::string>{"probe"}) << "a call from about:blank ran";

  host.reset();
  gtk_widget_destroy(window);
  pump_until([] { return false; }, 0s);
}

}  // namespace
}  // namespace tandrell::platform
