/*
 * Defines the interface's destructor out of line, anchoring its vtable here.
 */
#include "process/process_windows.h"

ProcessWindows::~ProcessWindows() = default;
