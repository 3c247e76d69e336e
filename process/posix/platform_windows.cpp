#include "process/process_windows.h"

#include "process/background_windows.h"
#include "process/posix/x11_process_windows.h"

namespace {

// Where no display can be reached a started program has no window we could see, so the wait
// goes by the exit alone.
class NoProcessWindows final : public ProcessWindows
{
public:
    void programStarted(pid_t) override {}
    WindowId findWindow(pid_t) override { return noWindow; }
    QString caption(WindowId) override { return {}; }
    void requestClose(WindowId) override {}
};

} // namespace

std::unique_ptr<ProcessWindows> createPlatformWindows()
{
    // Read here, not on the search's own thread, which would race a change of the environment.
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return std::make_unique<NoProcessWindows>();
    // Even connecting waits for the X server's answer, so that is done in the background too.
    return createBackgroundWindows([display] { return createX11ProcessWindows(display); });
}
