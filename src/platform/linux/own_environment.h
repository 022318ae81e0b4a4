// Settings the program makes in its own environment for itself and the WebKit
// processes it starts, which inherit it, and keeps from the programs it starts
// for the user (links, folders) or a relaunch: those see the environment the
// program was started with, as if started anywhere else.
#pragma once

#include <string>
#include <vector>

#include <gio/gio.h>

namespace tandrell::platform {

// Sets NAME=value for this process and the processes WebKit starts, unless
// NAME is set already (even empty): the user's word either way. True when it
// was set. Call first thing in main, before GTK or WebKit start and before
// any other thread runs.
bool set_for_own_processes(const char* name, const char* value);

// The environment for programs the user runs through us or a relaunch: without
// the settings made above. "NAME=value" entries.
std::vector<std::string> environment_for_other_programs();

// A launch context for GIO that leaves those settings out; unref when done.
GAppLaunchContext* make_launch_context();

}  // namespace tandrell::platform
