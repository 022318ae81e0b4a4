#include "platform/linux/script_jit.h"

#include "platform/linux/own_environment.h"

namespace tandrell::platform {

void keep_script_jit_out() {
  set_for_own_processes("JSC_useJIT", "false");
}

}  // namespace tandrell::platform
