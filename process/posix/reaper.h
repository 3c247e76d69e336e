#pragma once

#include <vector>

#include <sys/types.h>

#include "process/posix/output_pipes.h"

/// Takes over a program that its runner leaves running: a thread of its own passes the program's
/// output on until the program closes it (closing the read ends would kill the program on its next
/// write) and then reaps it, so that whoever hands it over neither waits nor leaves a zombie.
void reapInBackground(pid_t pid, std::vector<OutputRelay> relays);
