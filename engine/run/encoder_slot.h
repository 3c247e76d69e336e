#pragma once

#include "engine/command/terminal_screen.h"
#include "engine/run/encoding_job.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <memory>
#include <optional>

class CommandRunner;
class TemporaryOwnership;

/// One encoder at a time, or one directory's album command in its place: its runner, the file
/// (or directory) it works on, and what a terminal would show of its output.
class EncoderSlot
{
public:
    explicit EncoderSlot(CommandRunner *runner);

    CommandRunner *runner() const { return m_runner; }
    bool isBusy() const { return m_job || m_albumDirectory; }
    /// The file of the encoder in the slot; only while it holds one.
    const EncodingJob &job() const { return *m_job; }
    /// The wave directory (ending in "/") whose album command the slot holds, if it holds one.
    const std::optional<QByteArray> &albumDirectory() const { return m_albumDirectory; }

    /// Takes `job`, whose temporary `ownership` claims, for the encoder about to start; its
    /// output is read afresh. Captured output keeps its lines as they end; relayed output went
    /// to the terminal already.
    void take(EncodingJob job, std::shared_ptr<TemporaryOwnership> ownership, qint64 startedAtMs);
    /// Takes the album command of the wave directory `directory` about to start, as take() does
    /// an encoder.
    void takeAlbumCommand(const QByteArray &directory, qint64 startedAtMs);
    /// When its encoder started, on the run's clock.
    qint64 startedAtMs() const { return m_startedAtMs; }
    /// Output of the encoder on `channel` (1 standard output, 2 standard error): the lines it
    /// ended, when the output is captured.
    QList<QByteArray> write(int channel, const QByteArray &bytes);
    /// Stop now was sent to its encoder, so a failure of its file is the stop's.
    void markTerminated() { m_terminated = true; }
    bool terminated() const { return m_terminated; }

    /// What the slot gives back when its encoder has ended.
    struct Ended
    {
        /// The encoder's file, or the directory of the album command.
        std::optional<EncodingJob> job;
        std::optional<QByteArray> albumDirectory;
        std::shared_ptr<TemporaryOwnership> ownership;
        /// What is left of each channel's lines (1 and 2), when the output is captured.
        std::array<QList<QByteArray>, 3> lastLines;
        /// Both channels as a terminal that both go to shows them: the lines under a failure.
        QByteArray shownOutput;
    };
    /// The encoder has ended: the slot is free again.
    Ended release();

private:
    // Output is read afresh for whatever starts in the slot.
    void begin(qint64 startedAtMs);

    CommandRunner *m_runner;
    std::optional<EncodingJob> m_job;
    std::optional<QByteArray> m_albumDirectory;
    std::shared_ptr<TemporaryOwnership> m_ownership;
    bool m_terminated = false;
    qint64 m_startedAtMs = 0;
    TerminalScreen m_shownOutput;
    // Each channel alone, for its lines as they end when the output is captured.
    std::array<TerminalScreen, 3> m_channelOutput;
};
