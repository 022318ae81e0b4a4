// libcurl's entry points as this program calls them. The library and its
// dependencies (TLS, LDAP, SSH, RTMP, Kerberos, IDN) serve only link previews,
// updates, error reports and the heartbeat, never a start, so the program
// loads them from its own module (libtandrell-web.so, built into the program)
// on the first request; tests and benchmarks link libcurl in. Only libcurl's
// C types cross the boundary.
#pragma once

#include <curl/curl.h>

#include "common/module_loader.h"

namespace tandrell::web {

// Changes whenever the table changes.
inline constexpr uint32_t kWebCallsAbi = 0x57450000u + 1;
inline constexpr const char* kWebModuleName = "libtandrell-web.so";
inline constexpr const char* kWebModuleEntry = "tandrell_web_module";

struct Calls {
  ModuleTable header;
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU* handle);
  CURLUcode (*url_set)(CURLU* handle, CURLUPart what, const char* part, unsigned int flags);
  CURLUcode (*url_get)(CURLU* handle, CURLUPart what, char** part, unsigned int flags);
  void (*free)(void* p);
};

// libcurl's functions; where the module is missing (logged once), stand-ins
// that fail the way libcurl fails without memory: easy_init and url give no
// handle, global_init and perform CURLE_FAILED_INIT, so every request ends as
// a failed one.
const Calls& calls();

// libcurl's own functions (in the module, or linked in).
const Calls& library_calls();

}  // namespace tandrell::web
