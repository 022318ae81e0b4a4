// A module for the loader's tests; TEST_MODULE_ABI makes one of another ABI,
// TEST_MODULE_FACTOR tells two modules apart.
#include "test_module.h"

namespace {
int twice(int x) {
  return TEST_MODULE_FACTOR * x;
}
const TestModuleTable kTable{{TEST_MODULE_ABI}, twice};
}  // namespace

extern "C" __attribute__((visibility("default"))) const tandrell::ModuleTable*
tandrell_test_module() {
  return &kTable.header;
}
