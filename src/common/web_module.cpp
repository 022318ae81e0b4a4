// Entry point of libtandrell-web.so.
#include "common/web_calls.h"

extern "C" __attribute__((visibility("default"))) const tandrell::ModuleTable*
tandrell_web_module() {
  return &tandrell::web::library_calls().header;
}
