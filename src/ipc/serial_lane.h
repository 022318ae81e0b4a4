// A lane for commands that may wait on something outside the program for as
// long as the user takes (the desktop keyring's password prompt): its tasks
// run one after another, in the order posted, on a thread of the lane's own,
// so they keep their order among themselves and never hold the command thread.
#pragma once

#include "ipc/command_table.h"

namespace tandrell::ipc {

// The thread starts with the first task and ends once the lane is dropped and
// its queue is empty. It is never joined: a task blocked on a prompt nobody
// answers must not hold the program's end.
TaskSpawner make_serial_lane();

}  // namespace tandrell::ipc
