#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>
#include <time.h>

/// Which file a path named at one moment: enough to tell whether it is still the same file, with
/// the same contents as far as the file system says, at a later one.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    friend bool operator==(const FileIdentity &left, const FileIdentity &right)
    {
        return left.device == right.device && left.inode == right.inode && left.size == right.size
               && left.modified.tv_sec == right.modified.tv_sec
               && left.modified.tv_nsec == right.modified.tv_nsec;
    }
};

/// The identity of the file `path` names (following links), or nothing when there is none.
std::optional<FileIdentity> fileIdentity(const QByteArray &path);

/// What a look at a path found: the identity of the file it names, or the errno of the look.
struct FileLookup
{
    std::optional<FileIdentity> identity;
    int error = 0;
};

/// The identity of the file `path` names (following links), or why there is none.
FileLookup lookUpFile(const QByteArray &path);

/// Why a wave file that a look did not find, failing with `error`, cannot be encoded: `goneText`
/// when there is no such file (ENOENT, ENOTDIR), else the system's words ("wave path too long:
/// File name too long", "cannot look at the wave file: Permission denied").
QString waveLookupProblem(int error,
                          const QString &goneText = QStringLiteral("wave file vanished"));

/// The playing time in seconds of a wave file, from its header (see WaveHeader::seconds): nothing
/// when the header does not tell, as for compressed formats.
std::optional<double> waveSeconds(const QByteArray &path);

/// The playing time in seconds of the MPEG audio in `path`, from the frames it holds whole (see
/// scanMpegAudio), whatever an encoder's header frame claims; nothing when it holds none.
std::optional<double> mp3Seconds(const QByteArray &path);
/// The same of the file open as `descriptor`.
std::optional<double> mp3Seconds(int descriptor);

/// Whether the MP3 at `mp3Path` already stands for the wave at `wavePath`, whose identity is
/// `wave`, so that a run may skip it: a regular file (not a link), not empty, modified no earlier
/// than the wave, and, when the wave's playing time is known, MPEG audio that long (less
/// max(0.5 s, 1 %)). The wave's header is read only when the rest holds.
bool isUpToDate(const QByteArray &mp3Path, const QByteArray &wavePath, const FileIdentity &wave);

/// Why the file that an encoder wrote at `temporaryPath` cannot stand for the wave `wave`, or an
/// empty text when it can: it must be a regular file, not a link, not empty and not the wave
/// itself; when the wave's playing time is known it must be MPEG audio at least that long, less
/// max(0.5 s, 1 %).
QString encodedMp3Problem(const QByteArray &temporaryPath, const FileIdentity &wave,
                          std::optional<double> waveLength);
/// The same of the file open as `descriptor`.
QString encodedMp3Problem(int descriptor, const FileIdentity &wave,
                          std::optional<double> waveLength);
