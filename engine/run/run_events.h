#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <optional>

/// Something a run reports as it goes: its kind and its fields. Each front end makes its own
/// words of it; `statusText` gives the run's own, as the status line shows them.
struct RunEvent
{
    enum class Kind {
        /// A subdirectory is queued, to be walked after the directory's own files.
        Queueing,
        /// The track list is read for a file's MP3 name.
        LookingUpName,
        /// `file` is left out: its MP3 is up to date.
        UpToDate,
        /// `file` goes to the encoder, into `mp3`: the `number`th of the run, of `total` once
        /// the count is in.
        Encoding,
        /// `file` is about to be deleted: its MP3 was proven and is on disk.
        Deleting,
        /// `file`'s MP3 is in place, but its wave is kept: `text` says why (its header cannot be
        /// read, its format tells no length, it cannot be deleted).
        WaveKeptUnproven,
        /// `file` goes to its encoder without its loudness measured, and its MP3 without ReplayGain
        /// frames: `text` says why.
        LoudnessNotMeasured,
        /// `number` hidden files that dead runs left are gone from `directory`.
        LeftoversRemoved,
        /// In `directory`, `number` dead runs' lock files were held by someone else's read lock,
        /// which no run takes; their leftovers went all the same.
        LeftoverLockIgnored,
        /// The template cannot run: `text` says why.
        TemplateProblem,
        /// The volume mounted at `directory` is full: no further file starts.
        NoRoomLeft,
        /// Stop: the running encoders finish, nothing starts after them.
        Stopping,
        /// The album command of the directory named `file` (its own name, ending in "/") starts:
        /// its last file is done.
        AlbumCommand,
        /// The encoder of `file` has started, writing `path` (its hidden temporary) for the MP3
        /// `mp3`, which should come to about `bytes` (0 when the wave's length is not known). No
        /// words.
        Started,
        /// The MP3 of `file` is in place, `elapsedMs` after its encoder started. No words.
        Landed,
        /// The encoder of `file` (writing `path`) ended without an MP3, by stop now or on a full
        /// volume after the first file there: its wave is kept, and the end text counts it. No
        /// words.
        WaveKept,
        /// `file` failed: `text` says why, `output` holds its encoder's last lines, `path` its
        /// temporary when its encoder had started. Its words are the reports'.
        Failed,
        /// The run has ended: `text` is its end text (empty when it has nothing to say).
        Ended,
    };

    Kind kind = Kind::Ended;
    /// Display names of the wave file and its MP3.
    QString file{};
    QString mp3{};
    /// A directory (as shown), a problem or the end text.
    QString text{};
    quint64 number = 0;
    std::optional<quint64> total{};
    QByteArray path{};
    QByteArray output{};
    quint64 bytes = 0;
    qint64 elapsedMs = 0;
};

Q_DECLARE_METATYPE(RunEvent)

/// The run's own words for `event`, as the window's status line shows them.
QString statusText(const RunEvent &event);
/// Whether the run says anything of events of `kind` (some only feed a view of the files).
bool hasWords(RunEvent::Kind kind);

/// What an event tells, for a display that shows some kinds only.
enum class StatusKind {
    /// A routine step: queueing subdirectories, looking up a name, skipping an MP3 that is up to
    /// date, clearing leftovers.
    Routine,
    /// A step of one file, which a progress display stands in for: encoding it, deleting its wave;
    /// or a directory's album command.
    FileStep,
    /// Anything else: a problem, the stop, the end.
    Other,
};

StatusKind statusKind(RunEvent::Kind kind);
