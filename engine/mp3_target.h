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

/// The name of a run's workspace in a directory it writes MP3s to: hidden, so no listing shows it
/// and no walk enters it; unique to this process and `token`, drawn anew for every workspace.
QByteArray workspaceName(quint64 token);

/// The name of the lock file inside a workspace.
inline constexpr char WorkspaceLockName[] = "lock";

/// The name under which the encoder writes the `fileNumber`th file's MP3 in its run's workspace
/// before it is proven complete: ending in ".mp3", since some encoders choose the format by the
/// extension.
QByteArray temporaryMp3Name(quint64 fileNumber);

/// A token that tells one workspace from every other, in this process or another.
quint64 newRunToken();

/// The owner ("PID-TOKEN") that a leftover's name gives, and what it is; nothing for every other
/// name, so that only files of exactly these shapes are ever taken for leftovers. Earlier versions
/// wrote their temporaries and lock files beside the MP3s; those shapes are still known, so that
/// what they left is cleared too.
struct TemporaryOwnerName
{
    enum class Kind {
        Workspace,
        /// An earlier version's temporary (".cantorel-PID-TOKEN-NUMBER.mp3").
        Temporary,
        /// An earlier version's lock file (".cantorel-PID-TOKEN.lock").
        LockFile,
    };
    QByteArray owner;
    Kind kind = Kind::Temporary;
};
std::optional<TemporaryOwnerName> temporaryOwnerName(const QByteArray &name);

/// The lock file's name of an earlier version's `owner`, as temporaryOwnerName gives it.
QByteArray lockNameOfOwner(const QByteArray &owner);
