// libcurl linked into the binary (tests and benchmarks).
#include "common/web_calls.h"

namespace tandrell::web {

const Calls& calls() {
  return library_calls();
}

}  // namespace tandrell::web
