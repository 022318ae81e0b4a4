// libcurl loaded from the program's web module on the first request.
#include "common/web_calls.h"

TANDRELL_MODULE_BYTES(tandrell_web);

namespace tandrell::web {
namespace {

CURLcode no_global_init(long) {
  return CURLE_FAILED_INIT;
}
CURL* no_easy_init() {
  return nullptr;
}
CURLcode no_easy_setopt(CURL*, CURLoption, ...) {
  return CURLE_BAD_FUNCTION_ARGUMENT;
}
CURLcode no_easy_perform(CURL*) {
  return CURLE_FAILED_INIT;
}
CURLcode no_easy_getinfo(CURL*, CURLINFO, ...) {
  return CURLE_BAD_FUNCTION_ARGUMENT;
}
void no_easy_cleanup(CURL*) {}
const char* no_easy_strerror(CURLcode) {
  return "the web module is unavailable";
}
curl_slist* no_slist_append(curl_slist*, const char*) {
  return nullptr;
}
void no_slist_free_all(curl_slist*) {}
CURLU* no_url() {
  return nullptr;
}
void no_url_cleanup(CURLU*) {}
CURLUcode no_url_set(CURLU*, CURLUPart, const char*, unsigned int) {
  return CURLUE_BAD_HANDLE;
}
CURLUcode no_url_get(CURLU*, CURLUPart, char**, unsigned int) {
  return CURLUE_BAD_HANDLE;
}
void no_free(void*) {}

// Aggregate initialisation: the order must follow the Calls fields exactly, since positions, not
// names, pick the slots.
const Calls kMissing{
    {kWebCallsAbi},  no_global_init,  no_easy_init,     no_easy_setopt,  no_easy_perform,
    no_easy_getinfo, no_easy_cleanup, no_easy_strerror, no_slist_append, no_slist_free_all,
    no_url,          no_url_cleanup,  no_url_set,       no_url_get,      no_free,
};

ModuleSlot<Calls> g_module{kWebModuleName, tandrell_web_bytes, tandrell_web_bytes_end,
                           kWebModuleEntry, kWebCallsAbi};

}  // namespace

// Any null from get() falls back to kMissing, so callers never test for the module. A request then
// fails at easy_init, url or perform instead of crashing.
const Calls& calls() {
  const Calls* c = g_module.get();
  return c != nullptr ? *c : kMissing;
}

}  // namespace tandrell::web
