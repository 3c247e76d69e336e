#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

/// What became of one started command.
struct ProcessResult
{
    /// The single result number: the exit code; 128 + S for a process killed by signal S; for a
    /// start that failed, the error number plus 0x80040000 as a signed 32-bit number.
    qint32 code = 0;
    /// errno of a start that failed, else 0.
    int startError = 0;
    /// The exit code when the process exited by itself, else -1.
    int exitCode = -1;
    /// The signal that ended the process, else 0.
    int signal = 0;
    /// The last few KiB the process wrote to its standard output and its standard error.
    QByteArray stdoutTail;
    QByteArray stderrTail;
    /// Polling passes made while waiting (0 for a start that failed).
    int passes = 0;
    /// Close requests sent to the process's window.
    int closeRequests = 0;

    bool started() const { return startError == 0; }
    bool succeeded() const { return started() && signal == 0 && exitCode == 0; }
};

/// The result number of a start that failed with the error number `error`.
qint32 startFailureCode(int error);

/// Why a start failed, as a person reads it: "program not found" for ENOENT, "argument list too
/// long" for E2BIG, "permission denied" for EACCES, and so on; the system's text for the rest.
QString startErrorText(int errorNumber);

Q_DECLARE_METATYPE(ProcessResult)
