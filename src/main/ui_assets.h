// The web UI's files, compressed into the program at build time.
#pragma once

#include "platform/embedded_files.h"

namespace tandrell {

// Sorted by path; empty when the UI was not built before the program.
platform::EmbeddedFiles ui_assets();

}  // namespace tandrell
