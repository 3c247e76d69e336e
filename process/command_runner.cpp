/*
 * Gives the abstract runner's virtual destructor its single out-of-line definition.
 */
#include "process/command_runner.h"

CommandRunner::~CommandRunner() = default;
