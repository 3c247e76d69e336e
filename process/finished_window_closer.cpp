/*
 * Follows one program's window across polling passes, from programStarted() to programEnded(). The
 * start must come before the first look(), since it fills in a missing window search.
 */
#include "process/finished_window_closer.h"

#include <utility>

FinishedWindowCloser::FinishedWindowCloser(std::shared_ptr<ProcessWindows> windows)
    : m_windows(std::move(windows))
{
}

void FinishedWindowCloser::programStarted(pid_t pid)
{
    m_pid = pid;
    m_window = ProcessWindows::noWindow;
    if (!m_windows)
        m_windows = createPlatformWindows();
    m_windows->programStarted(pid);
}

bool FinishedWindowCloser::look()
{
    if (m_window == ProcessWindows::noWindow)
        m_window = m_windows->findWindow(m_pid);
    // The window is kept but its caption is read afresh each pass, so the close is requested again
    // while it still says finished.
    if (m_window == ProcessWindows::noWindow || !captionSaysFinished(m_windows->caption(m_window)))
        return false;
    m_windows->requestClose(m_window);
    return true;
}

void FinishedWindowCloser::programEnded()
{
    m_pid = -1;
    m_window = ProcessWindows::noWindow;
}

bool FinishedWindowCloser::captionSaysFinished(const QString &caption)
{
    return caption.startsWith(QStringLiteral("FINISHED"), Qt::CaseInsensitive);
}
