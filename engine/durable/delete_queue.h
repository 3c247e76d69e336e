#pragma once

#include "engine/fs/directory_descriptors.h"
#include "engine/fs/file_identity.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <deque>
#include <optional>
#include <vector>

/// A wave file whose MP3 the run put in place, waiting out the pause before it is deleted.
struct PendingDelete
{
    /// The wave's path, as the walk named it: for the texts alone.
    QByteArray path;
    /// Its directory, open, and its name there: what is deleted.
    SharedDescriptor directory;
    QByteArray name;
    /// The wave as it was when it was encoded: only that file may go.
    FileIdentity wave;
    QDeadlineTimer due;
};

/// A wave that was not deleted, and why.
struct DeleteFailure
{
    QByteArray path;
    QString reason;
    /// The wave is the file that was encoded and its MP3 stands; only the unlink failed.
    bool keptBesideItsMp3 = false;
};

/// The waves to delete, each after a pause that runs beside the next encoder, never in front
/// of it. In the order their MP3s landed, which is the order they fall due.
class DeleteQueue
{
public:
    void add(const QByteArray &path, SharedDescriptor directory, const QByteArray &name,
             const FileIdentity &wave, int pauseMs);
    bool isEmpty() const { return m_waiting.empty(); }
    void clear() { m_waiting.clear(); }
    /// How long until the first wave falls due (0 when one has), nothing when none waits.
    std::optional<qint64> nextDueMs() const;

    /// A wave whose pause is over: to be deleted, or refused with the reason.
    struct Due
    {
        PendingDelete wave;
        /// Empty when it may go: it is still the file that was encoded.
        QString refusal;
    };
    /// Takes the waves whose pause is over, each checked against what was encoded.
    std::vector<Due> takeDue();

private:
    std::deque<PendingDelete> m_waiting;
};

/// Deletes `waves`, each only while its name in its open directory still leads to the file that
/// was encoded (checked again right before the unlink), then makes the deletes durable with one
/// flush of each directory they were in. Waits for the disk: for a worker thread, not the event
/// loop's. The waves not deleted.
std::vector<DeleteFailure> deleteWaves(const std::vector<PendingDelete> &waves);
