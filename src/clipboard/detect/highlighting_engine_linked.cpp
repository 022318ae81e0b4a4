// The highlighting engine linked into the binary (tests and benchmarks).
#include "clipboard/detect/highlighting_engine.h"

namespace tandrell {

const HighlightingEngine* highlighting_engine() {
  return &highlighting_engine_table();
}

}  // namespace tandrell
