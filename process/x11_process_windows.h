#pragma once

#include "process/process_windows.h"

#include <memory>

/// The X11 window search, or null when no display can be reached.
std::unique_ptr<ProcessWindows> createX11ProcessWindows();
