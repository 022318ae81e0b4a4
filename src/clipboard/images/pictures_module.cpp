// Entry point of libtandrell-pictures.so.
#include "clipboard/images/picture_engine.h"

// The loader looks up this exported C symbol by name and receives the engine table's header.
extern "C" __attribute__((visibility("default"))) const tandrell::ModuleTable*
tandrell_pictures_module() {
  return &tandrell::images::engine::table().header;
}
