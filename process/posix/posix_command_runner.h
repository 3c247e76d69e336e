#pragma once

#include "process/command_runner.h"

#include <chrono>
#include <memory>

class ProcessWindows;

/// Runs one program and waits for it without blocking the event loop: every 100 ms a polling pass
/// asks the program's window to close once its caption says it is finished, and tests whether the
/// program has ended. The end is also noticed at once through a pidfd, so a short program costs
/// one pass, not a fixed sleep. Standard input is the null device; standard output and standard
/// error pass through pipes to our own, and the tail of each is kept, so the program never touches
/// a terminal (from its own process group it would be stopped there).
class PosixCommandRunner : public CommandRunner
{
    Q_OBJECT
public:
    /// `windows` may be null: then the platform's own window search is used. The passes call it
    /// on the event loop's thread, so its calls must not wait.
    explicit PosixCommandRunner(std::shared_ptr<ProcessWindows> windows = {},
                                QObject *parent = nullptr);
    /// A program still running is left to run (one that terminate() was called for is killed);
    /// its output still passes through and it is reaped in the background, so destruction
    /// neither waits nor leaves a zombie.
    ~PosixCommandRunner() override;

    void start(const QList<QByteArray> &arguments) override;
    void terminate() override;
    bool isRunning() const override;
    /// How long terminate() waits after SIGTERM before it kills; three seconds unless set.
    void setTerminateGrace(std::chrono::milliseconds grace);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
