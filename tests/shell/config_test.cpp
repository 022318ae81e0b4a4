// The embedded configuration, the thread it is built on, and error reporting.
#include <pthread.h>

#include <gtest/gtest.h>

#include "shell/app_config.h"
#include "shell/config_data.h"
#include "shell/error_reporting.h"

namespace tandrell::testing {
namespace {

using namespace shell;

// Both sides of each check come from the built context. build_context gets an empty file list, so
// nothing here depends on embedded assets.
TEST(AppConfigTest, IdentityAndVersionAgree) {
  AppContext ctx = build_context({});
  EXPECT_EQ(ctx.config.product_name, "Tandrell");
  EXPECT_EQ(ctx.config.version, kAppVersion);
  EXPECT_EQ(ctx.config.identifier, "com.tandrell.app");
  // The package version must print as the same "0.3.1" that kAppVersion gives the config, and its
  // minor part is the middle component, 3.
  EXPECT_EQ(ctx.package.version.to_string(), "0.3.1");
  EXPECT_EQ(ctx.package.version.minor, 3u);
  EXPECT_EQ(ctx.package.package_name, "tandrell");
  EXPECT_EQ(ctx.package.name, "Tandrell");
  EXPECT_NE(ctx.package.description.find("clipboard manager"), std::string::npos);
}

TEST(AppConfigTest, MainWindowRecordDiffersFromDefaultsWhereTheProgramNeedsIt) {
  AppContext ctx = build_context({});
  // Asserting exactly one record first means main_window() below is looked up in a list of one.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  // main_window returns a pointer that can be null, so the ASSERT stops the test before any field
  // is read through it.
  const WindowConfig* w = ctx.main_window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "Tandrell");
  EXPECT_EQ(w->width, 800);
  EXPECT_EQ(w->height, 400);
  EXPECT_FALSE(w->visible);
  EXPECT_FALSE(w->decorations);
  EXPECT_TRUE(w->transparent);
  EXPECT_FALSE(w->resizable);
  EXPECT_TRUE(w->skip_taskbar);
  EXPECT_FALSE(w->drag_drop_enabled);
  EXPECT_TRUE(w->focus);
  EXPECT_FALSE(w->always_on_top);
  EXPECT_TRUE(w->shadow);
  EXPECT_TRUE(w->closable);
}

TEST(AppConfigTest, PluginsIconAndFiles) {
  // Static storage keeps the bytes alive for as long as ctx.assets may refer to them.
  static const unsigned char bytes[] = {1, 2, 3};
  // The entry gives a path, a MIME type, the data pointer and a length of 3. Its last field is not
  // checked here.
  const platform::EmbeddedFile files[] = {{"/index.html", "text/html", bytes, 3, 9}};
  AppContext ctx = build_context(files);
  // The plugin settings are compared as serialized text, so key order and spacing are part of the
  // check.
  EXPECT_EQ(ctx.config.plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["tandrell"]}})");
  // Service addresses come from the build settings, empty by default.
  if (service_settings().update_server_url.empty() || service_settings().update_pubkey.empty()) {
    // When either build setting is empty, no update endpoint is produced at all.
    EXPECT_TRUE(ctx.update_endpoints().empty());
  } else {
    // When both settings are present, exactly one endpoint is built, ending in the product's
    // latest.json path.
    ASSERT_EQ(ctx.update_endpoints().size(), 1u);
    EXPECT_TRUE(ctx.update_endpoints()[0].ends_with("/tandrell/latest.json"));
  }
  // The public key passes through unchanged, whether it is empty or not.
  EXPECT_EQ(ctx.update_pubkey(), service_settings().update_pubkey);
  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  EXPECT_EQ(ctx.default_window_icon.height, 32u);
  // The icon is 32 × 32 pixels at 4 bytes per RGBA pixel, which is 4096 bytes.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  ASSERT_EQ(ctx.assets.size(), 1u);
  // The pointers are compared, so ctx.assets must view the caller's array rather than a copy of
  // it.
  EXPECT_EQ(ctx.assets.data(), files);
  EXPECT_EQ(ctx.config.packaging.frontend_dist, "../dist");
  EXPECT_EQ(ctx.config.packaging.dev_url, "http://localhost:1420");
  EXPECT_EQ(ctx.permissions.allowed.size(), 105u);
}

TEST(ContextThreadTest, RunsOnANamedThreadWithTheGivenStack) {
  std::size_t seen_stack = 0;
  char seen_name[16] = {};
  auto ctx = spawn_context_thread(
      [&] {
        pthread_attr_t attr;
        // pthread_getattr_np and pthread_getname_np are GNU extensions, which ties this test to
        // glibc.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &seen_stack);
        pthread_attr_destroy(&attr);
        // Linux thread names hold at most 16 bytes including the terminator, which is the size of
        // the buffer. "gen-context" is 11 characters and fits.
        pthread_getname_np(pthread_self(), seen_name, sizeof seen_name);
        return context_creation_thread({});
      },
      "gen-context", kContextThreadStackSize);
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  // The requested kContextThreadStackSize must come back exactly: 8 × 1024 × 1024 = 8,388,608
  // bytes.
  EXPECT_EQ(seen_stack, 8'388'608u);
  EXPECT_STREQ(seen_name, "gen-context");
  EXPECT_EQ(ctx->config.version, "0.3.1");
}

TEST(ContextThreadTest, AFailingBodyAndAThreadThatCannotStartAreTold) {
  // spawn_context_thread fills kind through its last argument, and both cases below reuse it.
  ContextThreadError kind;
  // An exception thrown in the body reaches the caller as an error result carrying the wrapped
  // message, not as a rethrown exception.
  auto failed = spawn_context_thread([]() -> AppContext { throw std::runtime_error("broken"); },
                                     "gen-context", kContextThreadStackSize, &kind);
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(kind.thread_not_created);
  EXPECT_EQ(failed.error(), "the generated context failed during creation: broken");

  // A 2^50-byte stack cannot be granted, so the thread is never created and kind reports
  // thread_not_created.
  auto too_big =
      spawn_context_thread([] { return AppContext{}; }, "gen-context", std::size_t{1} << 50, &kind);
  ASSERT_FALSE(too_big.ok());
  EXPECT_TRUE(kind.thread_not_created);
  EXPECT_TRUE(too_big.error().starts_with("unable to create thread with 8MiB stack"))
      << too_big.error();
}

// A DSN that parses has an http or https scheme, a 32-digit hex key in either case, a host with an
// optional port, and a numeric project id.
TEST(ErrorReportingTest, DsnParsing) {
  auto dsn = parse_dsn("https://0123456789abcdef0123456789ABCDEF@ingest.example.test/42");
  ASSERT_TRUE(dsn.has_value());
  EXPECT_EQ(dsn->host, "ingest.example.test");
  EXPECT_EQ(dsn->project_id, "42");
  EXPECT_TRUE(parse_dsn("http://0123456789abcdef0123456789abcdef@127.0.0.1:9000/7"));
  // Each bad input breaks one rule: it is empty, the key is too short, the key has a non-hex 'g',
  // the scheme is ftp, the project is not numeric, the host is empty, or the project path is
  // missing.
  for (const char* bad : {"", "https://abc@host/1", "https://0123456789abcdef0123456789abcdeg@h/1",
                          "ftp://0123456789abcdef0123456789abcdef@h/1",
                          "https://0123456789abcdef0123456789abcdef@h/x",
                          "https://0123456789abcdef0123456789abcdef@/1",
                          "https://0123456789abcdef0123456789abcdef@host"}) {
    EXPECT_FALSE(parse_dsn(bad).has_value()) << bad;
  }
}

// This test double keeps each event instead of sending it, so the tests can read exactly what the
// reporter handed to its transport.
class RecordingTransport final : public ErrorTransport {
 public:
  void send(const Dsn&, const Json& event) override { events.push_back(event); }
  std::vector<Json> events;
};

TEST(ErrorReportingTest, ReporterSendsOnlyWithADestinationAndKeepsTheNewestBreadcrumbs) {
  EXPECT_EQ(release_text(), "tandrell@0.3.1");
  auto transport = std::make_shared<RecordingTransport>();
  // The options are, in order: no DSN, the release text, a sample rate of 1.0 and at most 100
  // breadcrumbs. Without a DSN, capture sends nothing.
  ErrorReporter off({std::nullopt, release_text(), 1.0, 100}, transport);
  off.capture_message("error", "nothing");
  EXPECT_TRUE(transport->events.empty());

  ErrorReporter on(
      {parse_dsn("https://0123456789abcdef0123456789abcdef@h.test/1"), release_text(), 1.0, 100},
      transport);
  // With 150 breadcrumbs against a limit of 100, the oldest 50 (0 to 49) are dropped, so the first
  // one kept is "crumb 50".
  for (int i = 0; i < 150; ++i) on.add_breadcrumb("crumb " + std::to_string(i));
  on.capture_message("fatal", "it broke");
  ASSERT_EQ(transport->events.size(), 1u);
  const Json& e = transport->events[0];
  EXPECT_EQ(e.at("release"), "tandrell@0.3.1");
  EXPECT_EQ(e.at("message"), "it broke");
  ASSERT_EQ(e.at("breadcrumbs").size(), 100u);
  EXPECT_EQ(e.at("breadcrumbs")[0], "crumb 50");
}

TEST(ErrorReportingTest, StartUpWithTheDefaultEmptySettingSendsNothing) {
  auto reporter = start_error_reporting(std::make_shared<RecordingTransport>());
  EXPECT_EQ(reporter->options().sample_rate, 1.0);
  EXPECT_EQ(reporter->options().max_breadcrumbs, 100u);
  // Reporting is on only when the build's DSN setting is non-empty and also parses.
  EXPECT_EQ(reporter->enabled(), !service_settings().error_reporting_dsn.empty() &&
                                     parse_dsn(service_settings().error_reporting_dsn));
}

}  // namespace
}  // namespace tandrell::testing
