/*
 * Each call sets one JavaScriptCore option through set_for_own_processes, which keeps any value
 * the user already set.
 */
#include "platform/linux/script_jit.h"

#include "platform/linux/own_environment.h"

namespace tandrell::platform {

void keep_script_jit_out() {
  set_for_own_processes("JSC_useJIT", "false");
}

void mark_script_heap_on_one_thread() {
  set_for_own_processes("JSC_numberOfGCMarkers", "1");
}

}  // namespace tandrell::platform
