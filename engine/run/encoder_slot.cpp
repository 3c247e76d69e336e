#include "engine/run/encoder_slot.h"

#include <utility>

#include "engine/durable/temporary_ownership.h"
#include "process/command_runner.h"

EncoderSlot::EncoderSlot(CommandRunner *runner)
    : m_runner(runner)
{
}

void EncoderSlot::take(EncodingJob job, std::shared_ptr<TemporaryOwnership> ownership,
                       qint64 startedAtMs)
{
    m_job.emplace(std::move(job));
    m_ownership = std::move(ownership);
    begin(startedAtMs);
}

void EncoderSlot::takeAlbumCommand(const QByteArray &directory, qint64 startedAtMs)
{
    m_albumDirectory = directory;
    begin(startedAtMs);
}

void EncoderSlot::begin(qint64 startedAtMs)
{
    m_startedAtMs = startedAtMs;
    m_terminated = false;
    m_shownOutput = TerminalScreen();
    for (TerminalScreen &channel : m_channelOutput) {
        channel = TerminalScreen();
        channel.setKeepsFinishedLines(!m_runner->outputRelayed());
    }
}

QList<QByteArray> EncoderSlot::write(int channel, const QByteArray &bytes)
{
    if (!isBusy() || channel < 1 || channel > 2)
        return {};
    m_shownOutput.write(bytes);
    // Relayed output reached our own streams as it came; only captured output is passed on.
    if (m_runner->outputRelayed())
        return {};
    TerminalScreen &screen = m_channelOutput[std::size_t(channel)];
    screen.write(bytes);
    // A progress meter redrawn in place gives its line once it is left, not one per drawing.
    return screen.takeFinishedLines();
}

EncoderSlot::Ended EncoderSlot::release()
{
    Ended ended{std::move(m_job), std::move(m_albumDirectory), std::move(m_ownership), {}, {}};
    m_job.reset();
    m_albumDirectory.reset();
    // What is left of a line when the encoder ends is a line too.
    for (std::size_t channel = 1; channel <= 2; ++channel) {
        m_channelOutput[channel].finish();
        if (!m_runner->outputRelayed())
            ended.lastLines[channel] = m_channelOutput[channel].takeFinishedLines();
    }
    m_shownOutput.finish();
    ended.shownOutput = m_shownOutput.text();
    return ended;
}
