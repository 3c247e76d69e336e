#pragma once

#include <QByteArray>
#include <QList>

class QCoreApplication;

/// True when the arguments (argv, program name first) ask for the command line ("encode",
/// "count", "--help", "--version", or anything else that is not empty) rather than the window.
bool isCommandLineInvocation(const QList<QByteArray> &arguments);

/// Runs the command line: parses `arguments` (argv as bytes, so a directory whose name is not
/// valid UTF-8 arrives intact), queues the work on the event loop and returns the exit status.
int runCommandLine(QCoreApplication &app, const QList<QByteArray> &arguments);
