// The program as its entry runs it; the test build runs the same after
// pointing the service settings at loopback fakes.
#pragma once

namespace tandrell {

// Never returns: ends the process with the program's exit code.
[[noreturn]] void program_main(int argc, char** argv);

}  // namespace tandrell
