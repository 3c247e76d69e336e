#pragma once

#include <cerrno>
#include <csignal>

#include <sys/wait.h>

#include <QString>

#include "process/process_windows.h"

/// Stands in for the platform's windows: the started program "has" one window, found after a
/// chosen number of searches, whose caption the test sets. A close request may end the program,
/// as a real window would on its way out.
class FakeProcessWindows : public ProcessWindows
{
public:
    static constexpr WindowId theWindow = 42;

    void programStarted(pid_t pid) override
    {
        m_startedPid = pid;
        ++m_starts;
        if (m_awaitEndOnStart) {
            // Leaves the child to be reaped by the runner: only its end is awaited.
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0
                   && errno == EINTR) {
            }
        }
    }

    WindowId findWindow(pid_t pid) override
    {
        ++m_findCalls;
        if (pid != m_startedPid || m_findCalls <= m_searchesBeforeFound)
            return noWindow;
        return theWindow;
    }

    QString caption(WindowId window) override
    {
        ++m_captionReads;
        return window == theWindow ? m_caption : QString();
    }

    void requestClose(WindowId window) override
    {
        ++m_closeRequests;
        if (window == theWindow && m_closeEndsProgram)
            ::kill(m_startedPid, SIGTERM);
    }

    pid_t m_startedPid = 0;
    int m_starts = 0;
    int m_findCalls = 0;
    int m_captionReads = 0;
    int m_closeRequests = 0;

    int m_searchesBeforeFound = 0;
    QString m_caption;
    bool m_closeEndsProgram = true;
    /// Holds the start until the program has ended, so that it has ended before the first pass
    /// however slow the machine is.
    bool m_awaitEndOnStart = false;
};
