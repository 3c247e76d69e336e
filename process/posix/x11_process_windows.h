#pragma once

#include "process/process_windows.h"

#include <QByteArray>

#include <memory>

/// The X11 window search on `display`, named as DISPLAY names it, or null when that display
/// cannot be reached. Its calls wait for the X server's answers.
std::unique_ptr<ProcessWindows> createX11ProcessWindows(const QByteArray &display);
