// The one application state that start-up registers and that the dispatcher
// hands to every command asking for it. Command libraries include this header
// without any toolkit: the running application is only forward-declared.
#pragma once

#include <cstdint>
#include <memory>

#include "database/database.h"
#include "platform/event_sink.h"
#include "platform/key_input.h"
#include "shell/process_flags.h"

namespace tandrell::platform {
// The handle on the running application: window "main", tray icon, global
// shortcuts, exit. Defined by the platform layer (src/platform/app_handle.h);
// commands that take it get a pointer that is null in headless runs.
class AppHandle;
class TrayIcons;
class GlobalShortcutService;
class CredentialStore;
}  // namespace tandrell::platform

namespace tandrell::og {
class LinkPreviewPool;
}  // namespace tandrell::og

namespace tandrell {

// How many history items, and items of each pinboard, sync hands to the
// service when a device joins an account.
struct SyncLimits {
  std::int64_t history = 1000;
  std::int64_t per_pinboard = 500;
};

struct AppState {
  // The single history database of the process.
  std::shared_ptr<Database> db;
  // Events to the web UI ("clipboard-changed", ...); never null once running.
  std::shared_ptr<platform::EventSink> events;
  // Null when no application runs (tests, tools).
  std::shared_ptr<platform::AppHandle> app;
  // Types the paste shortcut; null when there is no display.
  std::shared_ptr<platform::KeyInput> keys;
  // The tray icons by id and the global-shortcut service of the running
  // application; null when none runs.
  std::shared_ptr<platform::TrayIcons> trays;
  std::shared_ptr<platform::GlobalShortcutService> shortcuts;
  // The desktop's credential store; null when the desktop offers none (the
  // credential commands then fail).
  std::shared_ptr<platform::CredentialStore> credentials;
  // The bounded workers that fetch link previews, shared by the capture path
  // and the sync engine's requests; null when no application runs.
  std::shared_ptr<og::LinkPreviewPool> link_previews;
  SyncLimits sync_limits;
};

}  // namespace tandrell
