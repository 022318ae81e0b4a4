/*
 * Builds the engine's table once as a function-local static, stamped with kHighlightingEngineAbi
 * and pointing at the engine functions.
 */
#include "clipboard/detect/highlighting_engine.h"

namespace tandrell {

const HighlightingEngine& highlighting_engine_table() {
  static const HighlightingEngine engine{
      {kHighlightingEngineAbi},
      syntax_set::engine::find_by_first_line,
      syntax_set::engine::highlight_body,
      content_patterns::engine::search,
  };
  return engine;
}

}  // namespace tandrell
