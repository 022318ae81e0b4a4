// The highlighting engine loaded from the highlighting module built into the
// program, on first use.
#include "clipboard/detect/highlighting_engine.h"

TANDRELL_MODULE_BYTES(tandrell_highlighting);

namespace tandrell {
namespace {
ModuleSlot<HighlightingEngine> g_module{kHighlightingModuleName, tandrell_highlighting_bytes,
                                        tandrell_highlighting_bytes_end, kHighlightingModuleEntry,
                                        kHighlightingEngineAbi};
}  // namespace

const HighlightingEngine* highlighting_engine() {
  return g_module.get();
}

}  // namespace tandrell
