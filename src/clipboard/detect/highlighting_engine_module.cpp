// The highlighting engine loaded from the program's highlighting module on
// first use.
#include "clipboard/detect/highlighting_engine.h"

namespace tandrell {
namespace {
ModuleSlot<HighlightingEngine> g_module{kHighlightingModuleFile, kHighlightingModuleEntry,
                                        kHighlightingEngineAbi};
}  // namespace

const HighlightingEngine* highlighting_engine() {
  return g_module.get();
}

}  // namespace tandrell
