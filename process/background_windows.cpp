#include "process/background_windows.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using WindowId = ProcessWindows::WindowId;

// What the caller's thread and the search's thread share. The search's thread holds its own
// reference, so that the caller never has to wait for it to end.
struct Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    // Counts the programs started, so that an answer for an earlier one is dropped.
    quint64 program = 0;

    // Asked for and not yet taken up by the search's thread.
    std::optional<pid_t> started;
    std::optional<pid_t> searchFor;
    std::optional<WindowId> captionOf;
    std::vector<WindowId> closes;

    // The last answers of the current program.
    std::optional<std::pair<pid_t, WindowId>> found;
    std::optional<std::pair<WindowId, QString>> caption;

    bool hasWork() const { return started || searchFor || captionOf || !closes.empty(); }
};

void serve(const std::shared_ptr<Shared> &shared,
           const std::function<std::unique_ptr<ProcessWindows>()> &open)
{
    // Without a search nothing is ever found, so the requests left with nobody to take them up
    // stay bounded: one search, one caption read, and no window to close.
    const std::unique_ptr<ProcessWindows> windows = open();
    if (!windows)
        return;
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->quit || shared->hasWork(); });
        if (shared->quit)
            return;
        const quint64 program = shared->program;
        const auto started = std::exchange(shared->started, std::nullopt);
        const auto searchFor = std::exchange(shared->searchFor, std::nullopt);
        const auto captionOf = std::exchange(shared->captionOf, std::nullopt);
        const std::vector<WindowId> closes = std::exchange(shared->closes, {});
        lock.unlock();

        if (started)
            windows->programStarted(*started);
        const WindowId found =
            searchFor ? windows->findWindow(*searchFor) : ProcessWindows::noWindow;
        const QString caption = captionOf ? windows->caption(*captionOf) : QString();
        for (WindowId window : closes)
            windows->requestClose(window);

        lock.lock();
        if (program != shared->program)
            continue;
        if (searchFor)
            shared->found.emplace(*searchFor, found);
        if (captionOf)
            shared->caption.emplace(*captionOf, caption);
    }
}

class BackgroundWindows final : public ProcessWindows
{
public:
    explicit BackgroundWindows(std::function<std::unique_ptr<ProcessWindows>()> open)
        : m_shared(std::make_shared<Shared>())
    {
        std::thread([shared = m_shared, open = std::move(open)] { serve(shared, open); }).detach();
    }

    ~BackgroundWindows() override
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->quit = true;
        m_shared->wake.notify_one();
    }

    BackgroundWindows(const BackgroundWindows &) = delete;
    BackgroundWindows &operator=(const BackgroundWindows &) = delete;

    void programStarted(pid_t pid) override
    {
        const std::lock_guard lock(m_shared->mutex);
        ++m_shared->program;
        m_shared->searchFor.reset();
        m_shared->captionOf.reset();
        m_shared->closes.clear();
        m_shared->found.reset();
        m_shared->caption.reset();
        // The search starts at once, so that the first answer is there for an early pass.
        m_shared->started = pid;
        m_shared->searchFor = pid;
        m_shared->wake.notify_one();
    }

    WindowId findWindow(pid_t pid) override
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->searchFor = pid;
        m_shared->wake.notify_one();
        const auto &found = m_shared->found;
        return found && found->first == pid ? found->second : noWindow;
    }

    QString caption(WindowId window) override
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->captionOf = window;
        m_shared->wake.notify_one();
        const auto &caption = m_shared->caption;
        return caption && caption->first == window ? caption->second : QString();
    }

    void requestClose(WindowId window) override
    {
        const std::lock_guard lock(m_shared->mutex);
        // A server that answers nothing must not gather a request for every pass.
        std::vector<WindowId> &closes = m_shared->closes;
        if (std::find(closes.begin(), closes.end(), window) == closes.end()) {
            closes.push_back(window);
            m_shared->wake.notify_one();
        }
    }

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace

std::unique_ptr<ProcessWindows>
createBackgroundWindows(std::function<std::unique_ptr<ProcessWindows>()> open)
{
    return std::make_unique<BackgroundWindows>(std::move(open));
}
