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
        /// `file` is deleted on the encoder's word alone: its format tells no length. Once a run.
        DeletedUnchecked,
        /// `number` hidden files that dead runs left are gone from `directory`.
        LeftoversRemoved,
        /// The template cannot run: `text` says why.
        TemplateProblem,
        /// The volume mounted at `directory` is full: no further file starts.
        NoRoomLeft,
        /// Stop: the running encoders finish, nothing starts after them.
        Stopping,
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
};

Q_DECLARE_METATYPE(RunEvent)

/// The run's own words for `event`, as the window's status line shows them.
QString statusText(const RunEvent &event);

/// What an event tells, for a display that shows some kinds only.
enum class StatusKind {
    /// A routine step: queueing subdirectories, looking up a name, skipping an MP3 that is up to
    /// date, clearing leftovers.
    Routine,
    /// A step of one file, which a progress display stands in for: encoding it, deleting its wave.
    FileStep,
    /// Anything else: a problem, the stop, the end.
    Other,
};

StatusKind statusKind(RunEvent::Kind kind);
