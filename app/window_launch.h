#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

/// Whether the arguments (argv, program name first) ask for the window rather than the command
/// line, and on which directory: empty for the start directory of the stored setup.
std::optional<QByteArray> windowRequest(const QList<QByteArray> &arguments);

/// Replaces this process with the window program, which lives apart so that the command line never
/// loads the widget libraries. `argv` goes on unchanged but for the arguments: only `directory`,
/// when one was given. Returns only when the window program cannot be started, with the exit status
/// to end with, having said why.
int execWindowProgram(char *argv0, const QByteArray &directory);
