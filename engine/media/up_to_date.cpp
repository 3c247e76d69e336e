/*
 * Decides whether an MP3 can be kept, running the cheap checks on one open descriptor before the
 * audio is examined.
 */
#include "engine/media/up_to_date.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/fs/file_descriptor.h"
#include "engine/media/durations.h"
#include "engine/media/mp3_proof.h"

bool isUpToDate(const QByteArray &mp3Path, const QByteArray &wavePath, const FileIdentity &wave)
{
    // Opened once, not following a link, and never waiting on a FIFO put at its name.
    const FileDescriptor mp3(
        ::open(mp3Path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat status;
    if (mp3.get() < 0 || ::fstat(mp3.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_size <= 0)
        return false;
    // Equal times pass, and nanoseconds count only within the same second: 10.5 s against a wave's
    // 10.7 s is too old.
    const timespec &modified = status.st_mtim;
    if (modified.tv_sec < wave.modified.tv_sec
        || (modified.tv_sec == wave.modified.tv_sec && modified.tv_nsec < wave.modified.tv_nsec))
        return false;
    return mp3LengthProblem(mp3.get(), waveSeconds(wavePath)).isEmpty();
}
