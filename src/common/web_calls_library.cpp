/*
 * Builds, once, a table of libcurl's own functions in the order of the Calls fields, with the ABI
 * number in its header; the module's entry point returns this same table.
 */
#include "common/web_calls.h"

namespace tandrell::web {

const Calls& library_calls() {
  static const Calls calls{
      {kWebCallsAbi},    curl_global_init,    curl_easy_init,    curl_easy_setopt,
      curl_easy_perform, curl_easy_getinfo,   curl_easy_cleanup, curl_easy_strerror,
      curl_slist_append, curl_slist_free_all, curl_url,          curl_url_cleanup,
      curl_url_set,      curl_url_get,        curl_free,
  };
  return calls;
}

}  // namespace tandrell::web
