#include "process/process_windows.h"

#include "process/x11_process_windows.h"

ProcessWindows::~ProcessWindows() = default;

namespace {

// Where no display can be reached a started program has no window we could see, so the wait
// goes by the exit alone.
class NoProcessWindows final : public ProcessWindows
{
public:
    void programStarted(pid_t, int) override {}
    WindowId findWindow(pid_t) override { return noWindow; }
    QString caption(WindowId) override { return {}; }
    void requestClose(WindowId) override {}
};

} // namespace

std::unique_ptr<ProcessWindows> createPlatformWindows()
{
    if (auto x11 = createX11ProcessWindows())
        return x11;
    return std::make_unique<NoProcessWindows>();
}
