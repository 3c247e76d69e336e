#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <sys/types.h>

/// The platform's view of the windows that a started program opens: find the program's top-level
/// window, read its caption, ask it to close. Where the platform gives programs no windows the
/// search finds none.
class ProcessWindows
{
public:
    using WindowId = quint32;
    static constexpr WindowId noWindow = 0;

    virtual ~ProcessWindows();

    /// Called right after a start, so that the search for the new program's window can begin.
    virtual void programStarted(pid_t pid) = 0;
    /// The process's unowned, mapped top-level window, topmost first, or noWindow.
    virtual WindowId findWindow(pid_t pid) = 0;
    /// The window's caption, at most 255 characters; empty when the window is gone.
    virtual QString caption(WindowId window) = 0;
    /// Asks the window to close; returns once the request has been sent.
    virtual void requestClose(WindowId window) = 0;
};

/// The windows of the display this process can reach: X11 when DISPLAY names one, otherwise a
/// search that finds nothing. Its calls never wait for the display server (see
/// createBackgroundWindows), so a polling pass may make them.
std::unique_ptr<ProcessWindows> createPlatformWindows();
