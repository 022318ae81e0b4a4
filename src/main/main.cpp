// Tandrell's entry.
#include "main/program.h"

// Passes the arguments on; main then returns 0 implicitly.
int main(int argc, char** argv) { tandrell::program_main(argc, argv); }
