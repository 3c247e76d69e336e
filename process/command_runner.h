#pragma once

#include "process/process_result.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <utility>

/// Starts one program at a time and reports asynchronously when it has ended. The real runner is
/// the platform's (createPlatformCommandRunner); tests put a fake in its place.
class CommandRunner : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~CommandRunner() override;

    /// Starts `arguments[0]`, looked up on PATH, with the whole list as its argument vector, byte
    /// for byte. `finished` follows exactly once, also when the start fails (then queued, after no
    /// wait). Must not be called while a program is running.
    virtual void start(const QList<QByteArray> &arguments) = 0;

    /// Ends the running program and its whole process group: the first call asks them to end
    /// (SIGTERM, and SIGCONT for a stopped one) and kills them if the program is still there after
    /// a short grace; a further call kills them at once. Never used by a run on its own; only the
    /// command line's interrupts after the first call it.
    virtual void terminate() = 0;

    virtual bool isRunning() const = 0;

    /// Whether the program's output passes on to our own standard output and standard error as
    /// it comes (the default; only what cannot act on a terminal passes as it is, the rest is
    /// shown as escapes), or is only reported through `outputReceived`: the output of several
    /// programs at once would mix into noise. Takes effect at the next start.
    void setOutputRelayed(bool relayed) { m_outputRelayed = relayed; }
    bool outputRelayed() const { return m_outputRelayed; }

    /// Open descriptors the next program keeps under their own numbers, for arguments that name
    /// files through them (/proc/self/fd/N/...): every other descriptor of ours stays closed to
    /// it. Takes effect at the next start, for that start only.
    void setInheritedDescriptors(QList<int> descriptors)
    {
        m_inheritedDescriptors = std::move(descriptors);
    }
    /// The descriptors for the next start, handed over once.
    QList<int> takeInheritedDescriptors() { return std::exchange(m_inheritedDescriptors, {}); }

Q_SIGNALS:
    void finished(const ProcessResult &result);
    /// Output of the running program as it comes, byte for byte, whether it is relayed or not:
    /// `channel` is 1 for its standard output and 2 for its standard error. The tails in the
    /// result keep it too.
    void outputReceived(int channel, const QByteArray &bytes);

private:
    bool m_outputRelayed = true;
    QList<int> m_inheritedDescriptors;
};

/// The runner of the platform this is built for, owned by `parent`. The one place that names it,
/// so that another platform's build swaps one set of files and no caller changes.
CommandRunner *createPlatformCommandRunner(QObject *parent);
