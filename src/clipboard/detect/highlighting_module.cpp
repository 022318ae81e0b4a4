// Entry point of libtandrell-highlighting.so.
#include "clipboard/detect/highlighting_engine.h"

// Hands the loader the table's header, its first member.
extern "C" __attribute__((visibility("default"))) const tandrell::ModuleTable*
tandrell_highlighting_module() {
  return &tandrell::highlighting_engine_table().header;
}
