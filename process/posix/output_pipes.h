#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "process/terminal_safe_filter.h"

class EpollWatch;

/// One output stream of a program as it passes on to one of our own: the read end of its pipe
/// (-1 once closed), our own descriptor it passes on to (-1: read and dropped), and where the
/// filter of what passes stands, so that a name the program prints cannot act on the user's
/// terminal.
struct OutputRelay
{
    int fd = -1;
    int relayTo = -1;
    TerminalSafeFilter safe;

    /// Passes `bytes` on through the filter; `shown` is room for what the filter makes of them.
    void pass(QByteArrayView bytes, QByteArray &shown);
    /// Passes on what the filter still holds back, at the end of the stream.
    void finish();
};

/// The program's standard output and standard error, through pipes rather than our own streams:
/// the program runs in a process group of its own, which the terminal stops (with `stty tostop`)
/// as soon as it writes to it. What comes is handed to `received`, passed on to our own stream
/// of the same number when relayed, and its tail is kept.
class OutputPipes
{
public:
    static constexpr qsizetype tailSize = 4096;
    /// `channel` is 1 for standard output, 2 for standard error.
    using Received = std::function<void(int channel, const QByteArray &bytes)>;

    /// The read ends are watched through `events` while open.
    OutputPipes(EpollWatch &events, Received received);
    ~OutputPipes();
    OutputPipes(const OutputPipes &) = delete;
    OutputPipes &operator=(const OutputPipes &) = delete;

    /// Makes both pipes; 0, or the error number (then nothing is left open).
    int open();
    /// The write ends, for the program to inherit as its standard output and standard error.
    const std::array<int, 2> &writeEnds() const { return m_writeEnds; }
    /// Called once the program has its copies of the write ends, or could not start.
    void closeWriteEnds();
    /// Closes the read ends of a start that failed: nothing was read from them.
    void discard();
    /// Starts reading the program's output: relayed or not, with fresh tails.
    void begin(bool relayed);

    /// The stream (0 or 1) whose read end is `fd`, or nullopt.
    std::optional<std::size_t> streamOf(int fd) const;
    /// Reads what is there without waiting; closes the stream once the program has closed it.
    void read(std::size_t stream);
    void readAll();
    bool isOpen() const;
    /// Ends both streams, passing on what the filter still holds back.
    void close();
    /// Hands the streams still open over for another to read to their end; what nobody asked to
    /// see is read and dropped, so the program never blocks on it.
    std::vector<OutputRelay> handOver();

    const QByteArray &stdoutTail() const { return m_tails[0]; }
    const QByteArray &stderrTail() const { return m_tails[1]; }

private:
    void closeStream(std::size_t stream);

    EpollWatch &m_events;
    Received m_received;
    bool m_relayed = true;
    std::array<OutputRelay, 2> m_streams;
    std::array<int, 2> m_writeEnds{-1, -1};
    std::array<QByteArray, 2> m_tails;
    QByteArray m_shown;
};

/// Passes a program's output on to one of our own streams. A stream whose reader has gone (as
/// under `cantorel ... | head`) would raise SIGPIPE, which ends a process by default; so it is
/// blocked here and the one the write raised is taken back.
void writeAll(int fd, const char *data, qsizetype size);
