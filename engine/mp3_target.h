#pragma once

#include <QByteArray>

#include <optional>

/// A file name as a case-insensitive file system (exFAT, FAT, NTFS) compares it: case-folded when
/// it is valid UTF-8, else with ASCII letters folded and every other byte kept.
QByteArray caseFoldedName(const QByteArray &name);

/// True when `name` may be the MP3 name made from a track-list title: it holds no control
/// character, does not begin with "." (a hidden file, which the listing would skip) and fits
/// `nameMax` bytes, the directory's limit for one name.
bool isSafeTitleName(const QByteArray &name, long nameMax);

/// The largest name the file system of `directory` takes, in bytes.
long nameLimit(const QByteArray &directory);

/// The name under which the encoder writes one file's MP3 before it is proven complete: hidden,
/// so no listing shows it and a later walk never takes it for a result; ending in ".mp3", since
/// some encoders choose the format by the extension; unique to `runToken` (one per run of a
/// process) and `fileNumber`, and short enough for any file system.
QByteArray temporaryMp3Name(quint64 runToken, quint64 fileNumber);

/// How many temporary names freeTemporaryName tries; one is nearly always enough.
inline constexpr quint64 TemporaryNameAttempts = 1000;

/// The first of the temporary names of `runToken` numbered from `firstNumber` on, at most
/// TemporaryNameAttempts of them, that nothing in `directory` (ending in "/") holds; nothing when
/// every one is taken.
std::optional<QByteArray> freeTemporaryName(const QByteArray &directory, quint64 runToken,
                                            quint64 firstNumber);

/// A token that tells this run's temporaries from every other run's, in this process or another.
quint64 newRunToken();

/// The name of the file whose lock tells that the run of `runToken` in this process still owns
/// its temporaries in a directory.
QByteArray temporaryLockName(quint64 runToken);

/// The owner ("PID-TOKEN") that a temporary's or a lock file's name gives, and whether it is the
/// lock file; nothing for every other name, so that only files of exactly these shapes are ever
/// taken for leftovers.
struct TemporaryOwnerName
{
    QByteArray owner;
    bool lockFile = false;
};
std::optional<TemporaryOwnerName> temporaryOwnerName(const QByteArray &name);

/// The lock file's name of `owner`, as temporaryOwnerName gives it.
QByteArray lockNameOfOwner(const QByteArray &owner);
