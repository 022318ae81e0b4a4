// Keeps the software GL driver out of the program and its web processes.
// The web view renders on the CPU, but WebKitGTK still opens an EGL display
// (and GTK a GL context for it) in the program and in each web process;
// through Mesa that loads the GL driver and LLVM, costing start-up time and
// memory for nothing drawn. The program's own EGL vendor (no_gl_egl.cpp),
// installed beside the executable, answers instead. Nothing here reports an
// error: without the vendor the process keeps the desktop's EGL, as before.
#pragma once

#include <filesystem>

#include "platform/linux/own_environment.h"

namespace tandrell::platform {

// The vendor description beside `program`.
std::filesystem::path no_gl_vendor_file(const std::filesystem::path& program);

// Selects the vendor for this process and the processes WebKit starts, when
// its description is installed beside the running executable and the user
// chose no EGL vendor of their own (a GTK GL setting of theirs is kept); the
// programs started for the user see the desktop's GL (own_environment.h). Call
// first thing in main, before GTK or WebKit start and before any other
// thread runs.
void keep_gl_driver_out();
// The same for the executable `program`.
void keep_gl_driver_out(const std::filesystem::path& program);

}  // namespace tandrell::platform
