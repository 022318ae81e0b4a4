/*
 * ABI number and function table shared by the test module and tests.
 */
#pragma once

#include <cstdint>

#include "common/module_loader.h"

inline constexpr uint32_t kTestModuleAbi = 0x54450000u + 1;

struct TestModuleTable {
  tandrell::ModuleTable header;
  int (*twice)(int);
};
