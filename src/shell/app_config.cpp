/*
 * Builds the program's context from the embedded app.json: window records, plugin settings with
 * the updater entry rebuilt from the build's service settings, packaging values, the package
 * version and the permission tables. Any embedded document that does not read goes through
 * `corrupt`, which throws. Test builds can replace the service settings and the reported version
 * through function-local statics that last for the whole run. `spawn_context_thread` runs a body
 * on a thread with a chosen stack size, waits for it, and turns either its value or the text of
 * its exception into a Result.
 */
#include "shell/app_config.h"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "shell/config_data.h"

namespace tandrell::shell {
namespace {

// The embedded data is part of the build; a document that does not read is a
// build defect, which ends the context thread (and the start) at once.
[[noreturn]] void corrupt(std::string_view what) {
  throw std::runtime_error(fmt::format("embedded configuration: {}", what));
}

// Parses with exceptions turned off, so a bad document comes back as a discarded value, and that
// value is reported through `corrupt` with the document's name.
Json parse_embedded(std::string_view text, std::string_view name) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) corrupt(fmt::format("{} does not parse", name));
  return j;
}

// An absent key leaves the field at its default from the struct, so app.json needs to list only
// the values that differ.
template <class T>
void read_opt(const Json& obj, const char* key, T& field) {
  auto it = obj.find(key);
  if (it != obj.end()) field = it->get<T>();
}

// The JSON keys are camelCase and map onto the snake_case fields, for example "skipTaskbar" to
// skip_taskbar.
WindowConfig window_from_json(const Json& w) {
  WindowConfig c;
  read_opt(w, "label", c.label);
  read_opt(w, "create", c.create);
  read_opt(w, "url", c.url);
  read_opt(w, "title", c.title);
  read_opt(w, "width", c.width);
  read_opt(w, "height", c.height);
  read_opt(w, "visible", c.visible);
  read_opt(w, "decorations", c.decorations);
  read_opt(w, "transparent", c.transparent);
  read_opt(w, "shadow", c.shadow);
  read_opt(w, "resizable", c.resizable);
  read_opt(w, "skipTaskbar", c.skip_taskbar);
  read_opt(w, "dragDropEnabled", c.drag_drop_enabled);
  read_opt(w, "focus", c.focus);
  read_opt(w, "focusable", c.focusable);
  read_opt(w, "alwaysOnTop", c.always_on_top);
  read_opt(w, "alwaysOnBottom", c.always_on_bottom);
  read_opt(w, "center", c.center);
  read_opt(w, "fullscreen", c.fullscreen);
  read_opt(w, "maximized", c.maximized);
  read_opt(w, "maximizable", c.maximizable);
  read_opt(w, "minimizable", c.minimizable);
  read_opt(w, "closable", c.closable);
  read_opt(w, "visibleOnAllWorkspaces", c.visible_on_all_workspaces);
  read_opt(w, "contentProtected", c.content_protected);
  read_opt(w, "incognito", c.incognito);
  read_opt(w, "zoomHotkeysEnabled", c.zoom_hotkeys_enabled);
  read_opt(w, "browserExtensionsEnabled", c.browser_extensions_enabled);
  read_opt(w, "useHttpsScheme", c.use_https_scheme);
  read_opt(w, "javascriptDisabled", c.javascript_disabled);
  return c;
}

SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t i = 0;
  std::size_t start = 0;
  // Runs to pos == size so that the last part, which has no dot after it, is also closed and
  // checked.
  for (std::size_t pos = 0; pos <= text.size(); ++pos) {
    if (pos == text.size() || text[pos] == '.') {
      std::string_view part = text.substr(start, pos - start);
      if (i >= 3 || part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
          (part.size() > 1 && part[0] == '0')) {
        corrupt(fmt::format("version `{}` is not a semantic version", text));
      }
      *parts[i++] = std::stoull(std::string(part));
      start = pos + 1;
    }
  }
  if (i != 3) corrupt(fmt::format("version `{}` is not a semantic version", text));
  return v;
}

// Removes every trailing slash, so a server "S//" joined with kUpdateManifestPath gives
// "S/tandrell/latest.json" with a single slash.
std::string without_trailing_slash(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

}  // namespace

std::string SemVer::to_string() const {
  return fmt::format("{}.{}.{}", major, minor, patch);
}

namespace {

// Function-local statics are created on first use; once set, an override stays in force for the
// rest of the run.
std::optional<ServiceSettings>& settings_override() {
  static std::optional<ServiceSettings> value;
  return value;
}

std::optional<std::string>& version_override() {
  static std::optional<std::string> value;
  return value;
}

}  // namespace

std::string_view app_version() {
  if (const auto& v = version_override()) return *v;
  return kAppVersion;
}

void override_app_version(std::string version) {
  version_override() = std::move(version);
}

void override_service_settings(ServiceSettings settings) {
  settings_override() = std::move(settings);
}

// The override is checked on every call, so it wins even after the built-in settings were first
// built and cached.
const ServiceSettings& service_settings() {
  if (const auto& o = settings_override()) return *o;
  static const ServiceSettings settings{
      std::string(config_data::kProductServiceUrl), std::string(config_data::kUpdateServerUrl),
      std::string(config_data::kUpdatePubkey),      std::string(config_data::kErrorReportingDsn),
      std::string(config_data::kContactEmail),      std::string(config_data::kBugReportEmail),
      std::string(config_data::kSyncApiUrl),        std::string(config_data::kAuthServiceUrl),
      std::string(config_data::kAuthAnonKey),       std::string(config_data::kOauthRedirectUrl)};
  return settings;
}

// Returns the first window labelled "main". The pointer points into config.windows and stays valid
// only while the context and its window vector are unchanged.
const WindowConfig* AppContext::main_window() const {
  for (const auto& w : config.windows) {
    if (w.label == "main") return &w;
  }
  return nullptr;
}

std::vector<std::string> AppContext::update_endpoints() const {
  std::vector<std::string> out;
  auto it = config.plugins.find("updater");
  if (it == config.plugins.end()) return out;
  // A missing "endpoints" key reads as an empty array, so the result is then empty.
  for (const auto& e : it->value("endpoints", Json::array())) out.push_back(e.get<std::string>());
  return out;
}

std::string AppContext::update_pubkey() const {
  auto it = config.plugins.find("updater");
  if (it == config.plugins.end()) return {};
  return it->value("pubkey", std::string());
}

AppContext build_context(platform::EmbeddedFiles files) {
  const Json app = parse_embedded(config_data::kAppJson, "app.json");
  AppContext ctx;
  AppConfig& cfg = ctx.config;
  cfg.product_name = app.at("productName").get<std::string>();
  cfg.version = app.at("version").get<std::string>();
  cfg.identifier = app.at("identifier").get<std::string>();
  for (const auto& w : app.at("windows")) cfg.windows.push_back(window_from_json(w));

  cfg.plugins = app.value("plugins", Json::object());
  // The updater is configured only by the build settings: without an update
  // server, or without the key that every download is verified against,
  // there is no endpoint, and nothing is checked or installed.
  const ServiceSettings& services = service_settings();
  // The updater entry is always written here and replaces any "updater" entry that app.json had.
  // It gets one endpoint only when both the server URL and the key are set.
  Json endpoints = Json::array();
  if (!services.update_server_url.empty() && !services.update_pubkey.empty()) {
    endpoints.push_back(without_trailing_slash(services.update_server_url) +
                        std::string(kUpdateManifestPath));
  }
  cfg.plugins["updater"] =
      Json{{"endpoints", std::move(endpoints)}, {"pubkey", services.update_pubkey}};

  const Json& packaging = app.at("packaging");
  cfg.packaging.icons = packaging.at("icons").get<std::vector<std::string>>();
  cfg.packaging.frontend_dist = packaging.at("frontendDist").get<std::string>();
  cfg.packaging.dev_url = packaging.at("devUrl").get<std::string>();

  // The span points at the embedded data without copying it; at 32x32 it should hold 4096 bytes.
  ctx.default_window_icon = Icon{32, 32, config_data::kDefaultIconRgba};
  ctx.package.name = cfg.product_name;
  // The package version comes from app.json's "version", not from kAppVersion; a malformed value
  // ends the build through `corrupt`.
  ctx.package.version = parse_semver(cfg.version);
  ctx.package.package_name = app.at("packageName").get<std::string>();
  ctx.package.description = app.at("description").get<std::string>();
  ctx.assets = files;

  auto permissions = build_permission_tables();
  // A failure of the permission tables is treated as a build defect as well.
  if (!permissions.ok()) corrupt(permissions.error());
  ctx.permissions = std::move(permissions).value();
  return ctx;
}

AppContext context_creation_thread(platform::EmbeddedFiles files) {
  return build_context(files);
}

namespace {

// Lives on the caller's stack. The thread writes either result or failure, and the caller reads
// them only after pthread_join, which orders the two.
struct ThreadJob {
  std::function<AppContext()> body;
  std::string name;
  std::unique_ptr<AppContext> result;
  std::string failure;
};

void* run_job(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  // Thread names are at most 15 bytes.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  try {
    // On an exception result stays null, and spawn_context_thread uses that null to detect
    // failure.
    job->result = std::make_unique<AppContext>(job->body());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

Result<AppContext> spawn_context_thread(std::function<AppContext()> body, std::string name,
                                        std::size_t stack_size, ContextThreadError* error_kind) {
  ThreadJob job{std::move(body), std::move(name), nullptr, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // If the stack size is refused, the thread is not created and the failure is reported like a
  // failed create.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, &run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::string msg = fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc));
    if (error_kind) *error_kind = {true, msg};
    return make_error(std::move(msg));
  }
  // The join must come before `job` is read or leaves scope, because the thread uses it by
  // address.
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::string msg = fmt::format("the generated context failed during creation: {}", job.failure);
    if (error_kind) *error_kind = {false, msg};
    return make_error(std::move(msg));
  }
  return std::move(*job.result);
}

}  // namespace tandrell::shell
