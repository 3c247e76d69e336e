#include "engine/durable/delete_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/fs/stable_storage.h"

using namespace Qt::StringLiterals;

namespace {

// What the wave's name in its directory leads to now (through a link of its own, as the walk
// took it), or nothing.
std::optional<FileIdentity> identityNow(const PendingDelete &wave)
{
    struct stat status;
    if (::fstatat(wave.directory->get(), wave.name.constData(), &status, 0) != 0)
        return std::nullopt;
    return fileIdentityOf(status);
}

} // namespace

void DeleteQueue::add(const QByteArray &path, SharedDescriptor directory, const QByteArray &name,
                      const FileIdentity &wave, int pauseMs)
{
    m_waiting.push_back({path, std::move(directory), name, wave, QDeadlineTimer(qint64(pauseMs))});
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
        const std::optional<FileIdentity> now = identityNow(pending);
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
    std::vector<const FileDescriptor *> directories;
    for (const PendingDelete &wave : waves) {
        // Checked again right before the unlink: the wave may have changed since its pause began.
        const std::optional<FileIdentity> now = identityNow(wave);
        if (now && !(*now == wave.wave)) {
            failures.push_back({wave.path, u"wave file changed while it was encoded"_s});
            continue;
        }
        if (!now) {
            failures.push_back({wave.path, u"cannot delete"_s});
            continue;
        }
        if (::unlinkat(wave.directory->get(), wave.name.constData(), 0) != 0) {
            failures.push_back({wave.path,
                                u"cannot delete it (%1); its MP3 is in place"_s.arg(
                                    QString::fromLocal8Bit(std::strerror(errno))),
                                true});
            continue;
        }
        const FileDescriptor *directory = wave.directory.get();
        if (std::find(directories.cbegin(), directories.cend(), directory) == directories.cend())
            directories.push_back(directory);
    }
    // A wave that comes back after a power cut costs nothing; its MP3 is on disk already.
    for (const FileDescriptor *directory : directories)
        syncDescriptor(directory->get());
    return failures;
}
