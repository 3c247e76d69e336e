#pragma once

#include "engine/command/command_template.h"
#include "engine/fs/directory_descriptors.h"
#include "engine/fs/file_identity.h"
#include "engine/media/durations.h"
#include "engine/media/mp3_tags.h"
#include "engine/media/replaygain.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <future>
#include <optional>

struct ProcessResult;
struct stat;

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

/// Where a job works, each open: the wave's directory, the MP3's, and the run's workspace in the
/// latter, where the encoder writes.
struct JobPlaces
{
    SharedDescriptor waveDirectory;
    SharedDescriptor mp3Directory;
    SharedDescriptor workspace;
};

/// One wave file on its way to its MP3: the encoder writes a temporary in the run's own
/// workspace beside the MP3, and only a temporary proven complete is renamed to the MP3's name.
/// Every step names its files relative to the open directories, never by a path that another user
/// could redirect. What the wave was when its encoder started is kept, so that its delete can later
/// be proven to remove the file that was encoded and no other.
class EncodingJob
{
public:
    /// `target` names the wave and its MP3 (directories end in "/"; the MP3's name is already
    /// claimed) and holds the tags; its `mp3Name` is the final name, not the temporary. With
    /// `tags`, they are written into the temporary once it is proven, before it takes its name.
    explicit EncodingJob(const TemplateValues &target, std::optional<Mp3Tags> tags = {});

    /// Opens the wave in `places` (a link only when the wave's own rules allow it; a regular file,
    /// opened without blocking), keeps what it is, reads its length and names its temporary, the
    /// `fileNumber`th of the run. With `expected`, the wave as the skip rule saw it, the file
    /// fails when the wave is no longer that one. An empty text, or why the file fails.
    QString prepare(JobPlaces places, const std::optional<FileIdentity> &expected,
                    quint64 fileNumber);

    /// The encoder's argument vector: the template's words expanded for this file, every path
    /// through the open directories (/proc/self/fd/N/...), `%m` naming the temporary.
    QList<QByteArray> arguments(const TemplateWords &words) const;
    /// The descriptors those paths go through, which the encoder must inherit.
    QList<int> inheritedDescriptors() const;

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
    /// Whether the wave's length is unknown (a header that cannot be read, or a compressed format
    /// whose header does not tell), so that its MP3 cannot be proven whole and the wave is kept.
    bool waveLengthUnknown() const { return !m_waveLength; }
    /// Whether the wave's header could be read at all.
    bool waveHeaderRead() const { return m_waveHeaderRead; }
    /// The wave's playing time from its header, when it tells.
    std::optional<double> waveSeconds() const { return m_waveLength; }
    /// Where the encoder writes until the MP3 is proven, as this process reaches it.
    QByteArray temporaryPath() const;
    /// Whether the wave's name still leads to the file that is being encoded.
    bool waveStillInPlace() const;
    /// The wave as this process reaches it: the very file that was opened, whatever its name
    /// holds now.
    QByteArray openWavePath() const
    {
        return m_waveFile ? descriptorPath(m_waveFile->get()) : QByteArray();
    }
    /// The wave's directory, open.
    const SharedDescriptor &waveDirectory() const { return m_places.waveDirectory; }

    /// Where the MP3 lands under its final name.
    QByteArray mp3Path() const { return m_target.mp3Directory + m_target.mp3Name; }

private:
    // Writes the tags and the ReplayGain frames into the proven temporary open as `temporary`
    // (`written` as the encoder left it), and proves it again; a failure goes into `outcome`.
    void tagAndProveAgain(int temporary, const struct stat &written,
                          const std::optional<TrackLoudness> &loudness,
                          const std::optional<TrackLoudness> &album, FinishOutcome &outcome) const;

    TemplateValues m_target;
    std::optional<Mp3Tags> m_tags;
    JobPlaces m_places;
    // The wave, open as it was when its encoder started.
    SharedDescriptor m_waveFile;
    QByteArray m_temporaryName;
    FileIdentity m_wave;
    std::optional<double> m_waveLength;
    bool m_waveHeaderRead = false;
    // Shared, since a job is copied on its way to its landing; finish() waits for it, so that no
    // copy waits for it on the run's thread.
    std::shared_future<std::optional<TrackLoudness>> m_loudness;
};
