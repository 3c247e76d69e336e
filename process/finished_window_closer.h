#pragma once

#include <QString>

#include <memory>

#include "process/process_windows.h"

/// The part of a polling pass that looks at the started program's window: it keeps the window
/// once found and asks it to close whenever its caption begins with "FINISHED" (any case), as an
/// encoder's console says when it is done but waits to be closed.
class FinishedWindowCloser
{
public:
    /// `windows` may be null: then the platform's own window search is made at the first start.
    /// The passes call it on the event loop's thread, so its calls must not wait.
    explicit FinishedWindowCloser(std::shared_ptr<ProcessWindows> windows = {});

    /// Hands the new program over to the window search, right after its start.
    void programStarted(pid_t pid);
    /// Looks for the program's window unless it is known, and asks it to close when its caption
    /// says it is finished; whether a close was requested.
    bool look();
    /// Forgets the program and its window.
    void programEnded();

    static bool captionSaysFinished(const QString &caption);

private:
    std::shared_ptr<ProcessWindows> m_windows;
    pid_t m_pid = -1;
    ProcessWindows::WindowId m_window = ProcessWindows::noWindow;
};
