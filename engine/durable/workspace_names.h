#pragma once

#include <QByteArray>

#include <optional>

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
