#pragma once

#include "process/process_windows.h"

#include <functional>
#include <memory>

/// Makes a window search whose calls may wait on a display server (one that has stalled, such as
/// the far end of a forwarded session whose link has died) fit for a polling pass: `open` makes
/// the search on a thread of its own, which then does all its work. Every call returns at once,
/// answering from the last search or caption read that has come back for that program (noWindow
/// or an empty caption before the first), and asks for a fresh one on the way; close requests are
/// handed on. Destruction does not wait for the thread, which ends once the call it is in returns.
/// When `open` gives null, nothing is ever found.
std::unique_ptr<ProcessWindows>
createBackgroundWindows(std::function<std::unique_ptr<ProcessWindows>()> open);
