#include "engine/delete_queue.h"

#include <algorithm>

#include <unistd.h>

#include "engine/stable_storage.h"

using namespace Qt::StringLiterals;

void DeleteQueue::add(const QByteArray &path, const FileIdentity &wave, int pauseMs)
{
    m_waiting.push_back({path, wave, QDeadlineTimer(qint64(pauseMs))});
}

std::optional<qint64> DeleteQueue::nextDueMs() const
{
    if (m_waiting.empty())
        return std::nullopt;
    return m_waiting.front().due.remainingTime();
}

std::vector<DeleteQueue::Due> DeleteQueue::takeDue()
{
    std::vector<Due> due;
    while (!m_waiting.empty() && m_waiting.front().due.hasExpired()) {
        PendingDelete pending = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Only the file that was encoded may go: not one put in its place since.
        const std::optional<FileIdentity> now = fileIdentity(pending.path);
        QString refusal;
        if (!now)
            refusal = u"cannot delete"_s;
        else if (!(*now == pending.wave))
            refusal = u"wave file changed while it was encoded"_s;
        due.push_back({std::move(pending), refusal});
    }
    return due;
}

std::vector<DeleteFailure> deleteWaves(const std::vector<PendingDelete> &waves)
{
    std::vector<DeleteFailure> failures;
    std::vector<QByteArray> directories;
    for (const PendingDelete &wave : waves) {
        // Checked again right before the unlink: the wave may have changed since its pause began.
        const std::optional<FileIdentity> now = fileIdentity(wave.path);
        if (now && !(*now == wave.wave)) {
            failures.push_back({wave.path, u"wave file changed while it was encoded"_s});
            continue;
        }
        if (!now || ::unlink(wave.path.constData()) != 0) {
            failures.push_back({wave.path, u"cannot delete"_s});
            continue;
        }
        const QByteArray directory = wave.path.left(wave.path.lastIndexOf('/') + 1);
        if (std::find(directories.cbegin(), directories.cend(), directory) == directories.cend())
            directories.push_back(directory);
    }
    // A wave that comes back after a power cut costs nothing; its MP3 is on disk already.
    for (const QByteArray &directory : directories)
        syncDirectory(directory);
    return failures;
}
