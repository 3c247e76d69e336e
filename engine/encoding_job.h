#pragma once

#include "engine/command_template.h"
#include "engine/encoded_output.h"
#include "engine/mp3_tags.h"
#include "engine/replaygain.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <future>
#include <optional>

struct ProcessResult;

/// How a finished encoder's file ended up: in place as the MP3, or why not.
struct FinishOutcome
{
    /// Empty when the MP3 is in place, else why the file failed.
    QString problem;
    /// The errno of Cantorel's own call that failed (the flush or the rename), else 0; the
    /// encoder's own errors are not known here.
    int systemError = 0;

    /// Whether the file failed for want of room: its MP3's volume was full when it failed (looked
    /// at before its temporary was removed, which frees room), or a write or flush of ours got
    /// ENOSPC.
    bool ranOutOfRoom = false;

    /// The wave's loudness, measured when ReplayGain is on and its samples could be read; the
    /// MP3 in place carries its track frames.
    std::optional<TrackLoudness> loudness = std::nullopt;

    bool ok() const { return problem.isEmpty(); }
};

/// The reason a finished encoder counts as failed ("exit code 3", "killed by signal 9", ...), or
/// an empty text when it succeeded.
QString encoderFailureReason(const ProcessResult &result);

/// One wave file on its way to its MP3: the encoder writes a hidden temporary in the MP3's
/// directory, and only a temporary proven complete is renamed to the MP3's name. What the wave
/// was when its encoder started is kept, so that its delete can later be proven to remove the file
/// that was encoded and no other.
class EncodingJob
{
public:
    /// `target` names the wave and its MP3 (directories end in "/"; the MP3's name is already
    /// claimed) and holds the tags; its `mp3Name` is the final name, not the temporary. With
    /// `tags`, they are written into the temporary once it is proven, before it takes its name.
    explicit EncodingJob(const TemplateValues &target, std::optional<Mp3Tags> tags = {});

    /// Keeps `wave`, the wave file's identity as a look just before found it (or why it found
    /// none), reads its length and picks a temporary name that nothing holds; an empty text, or
    /// why the file fails.
    QString prepare(const FileLookup &wave, quint64 runToken, quint64 fileNumber);

    /// The encoder's argument vector: the template's words expanded for this file, `%m` naming the
    /// temporary.
    QList<QByteArray> arguments(const TemplateWords &words) const;

    /// Starts measuring the wave's loudness on a thread of its own, beside its encoder, whose
    /// reads bring the wave into the page cache for both: finish() then writes the track's
    /// ReplayGain frames without waiting for a measurement of its own.
    void startMeasuringLoudness();

    /// After the encoder has ended: proves its output, writes its tags, proves it again, flushes it
    /// to stable storage and renames it over the MP3's name, so that a power cut leaves the old
    /// file or the whole new one under that name, never an empty one. With `syncName`, the MP3's
    /// directory is flushed after the rename too, so that the name is on disk before its wave may
    /// go. With `album`, the album's frames are written beside the track's. On failure nothing of
    /// the temporary is left. Touches only this job and the disk, so it may run on any thread; it
    /// may take long on a slow card or share.
    FinishOutcome finish(const ProcessResult &result, bool syncName,
                         const std::optional<TrackLoudness> &album = {}) const;
    /// The wave's loudness as startMeasuringLoudness measures it; not valid unless started.
    const std::shared_future<std::optional<TrackLoudness>> &loudness() const { return m_loudness; }

    const QByteArray &waveName() const { return m_target.waveName; }
    /// The wave's directory, ending in "/".
    const QByteArray &directory() const { return m_target.directory; }
    const QByteArray &mp3Name() const { return m_target.mp3Name; }
    QByteArray wavePath() const { return m_target.directory + m_target.waveName; }
    /// The directory the MP3 and its temporary are written to, ending in "/".
    const QByteArray &mp3Directory() const { return m_target.mp3Directory; }
    /// The wave file as it was when the job was prepared.
    const FileIdentity &wave() const { return m_wave; }
    /// Whether the wave's header names a format whose playing time it does not tell (a
    /// compressed one), so that its MP3 cannot be checked for length.
    bool waveLengthUnknown() const { return m_waveLengthUnknown; }
    /// The wave's playing time from its header, when it tells.
    std::optional<double> waveSeconds() const { return m_waveLength; }
    /// Where the encoder writes, hidden, until the MP3 is proven.
    QByteArray temporaryPath() const { return m_target.mp3Directory + m_temporaryName; }

    /// Where the MP3 lands under its final name.
    QByteArray mp3Path() const { return m_target.mp3Directory + m_target.mp3Name; }

private:
    TemplateValues m_target;
    std::optional<Mp3Tags> m_tags;
    QByteArray m_temporaryName;
    FileIdentity m_wave;
    std::optional<double> m_waveLength;
    bool m_waveLengthUnknown = false;
    // Shared, since a job is copied on its way to its landing; finish() waits for it, so that no
    // copy waits for it on the run's thread.
    std::shared_future<std::optional<TrackLoudness>> m_loudness;
};
