#include "process/background_windows.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <QTest>

namespace {

constexpr int hangGuard = 30000;
constexpr ProcessWindows::WindowId theWindow = 42;

// Holds every call of the search until the test lets it through, as a stalled X server would.
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;
    int closeRequests = 0;

    void pass()
    {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.wait(lock, [this] { return open; });
        --waiting;
    }
    void setOpen(bool isOpen)
    {
        const std::lock_guard lock(mutex);
        open = isOpen;
        changed.notify_all();
    }
    int waitingCalls()
    {
        const std::lock_guard lock(mutex);
        return waiting;
    }
    int closes()
    {
        const std::lock_guard lock(mutex);
        return closeRequests;
    }
};

// Every program has theWindow, whose caption says it is done.
class GatedWindows final : public ProcessWindows
{
public:
    explicit GatedWindows(std::shared_ptr<Gate> gate)
        : m_gate(std::move(gate))
    {
    }
    void programStarted(pid_t) override { m_gate->pass(); }
    WindowId findWindow(pid_t) override
    {
        m_gate->pass();
        return theWindow;
    }
    QString caption(WindowId) override
    {
        m_gate->pass();
        return QStringLiteral("Finished");
    }
    void requestClose(WindowId) override
    {
        m_gate->pass();
        const std::lock_guard lock(m_gate->mutex);
        ++m_gate->closeRequests;
    }

private:
    std::shared_ptr<Gate> m_gate;
};

std::unique_ptr<ProcessWindows> gatedBackground(const std::shared_ptr<Gate> &gate)
{
    return createBackgroundWindows([gate] { return std::make_unique<GatedWindows>(gate); });
}

} // namespace

class TestBackgroundWindows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void callsNeverWaitForTheSearch();
    void answerForAnEarlierProgramIsDropped();
};

void TestBackgroundWindows::callsNeverWaitForTheSearch()
{
    const auto gate = std::make_shared<Gate>();
    auto windows = gatedBackground(gate);
    windows->programStarted(7);
    QTRY_COMPARE_WITH_TIMEOUT(gate->waitingCalls(), 1, hangGuard);

    // Each pass of a stalled server asks again; none of that waits or piles up.
    for (int pass = 0; pass < 100; ++pass) {
        QCOMPARE(windows->findWindow(7), ProcessWindows::noWindow);
        QCOMPARE(windows->caption(theWindow), QString());
        windows->requestClose(theWindow);
    }
    gate->setOpen(true);
    QTRY_COMPARE_WITH_TIMEOUT(windows->findWindow(7), theWindow, hangGuard);
    QTRY_COMPARE_WITH_TIMEOUT(windows->caption(theWindow), QStringLiteral("Finished"), hangGuard);
    QCOMPARE(gate->closes(), 1);
    QCOMPARE(windows->findWindow(8), ProcessWindows::noWindow); // not the program searched for

    // Destruction does not wait for a search that hangs.
    gate->setOpen(false);
    windows->findWindow(7);
    QTRY_COMPARE_WITH_TIMEOUT(gate->waitingCalls(), 1, hangGuard);
    windows.reset();
    gate->setOpen(true);
}

void TestBackgroundWindows::answerForAnEarlierProgramIsDropped()
{
    // Window ids come back after a window is gone, so the caption the last program's window had
    // must not be taken for that of the next program's window.
    const auto gate = std::make_shared<Gate>();
    gate->setOpen(true);
    const auto windows = gatedBackground(gate);
    windows->programStarted(7);
    QTRY_COMPARE_WITH_TIMEOUT(windows->caption(theWindow), QStringLiteral("Finished"), hangGuard);

    gate->setOpen(false);
    windows->caption(theWindow);
    QTRY_COMPARE_WITH_TIMEOUT(gate->waitingCalls(), 1, hangGuard);
    windows->programStarted(8);
    gate->setOpen(true);
    // The search for the new program comes after the read that was under way.
    QTRY_COMPARE_WITH_TIMEOUT(windows->findWindow(8), theWindow, hangGuard);
    QCOMPARE(windows->caption(theWindow), QString());
}

QTEST_GUILESS_MAIN(TestBackgroundWindows)
#include "tst_background_windows.moc"
