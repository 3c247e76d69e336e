#pragma once

#include <QByteArray>
#include <QList>

/// The word quoted for a POSIX shell where it needs it, so that pasted into any such shell it
/// means the same word: bare when it can be, else in single quotes, with each run of control
/// characters outside them as `"$(printf '\ooo')"`. Bytes that are not UTF-8 stay as they are. A
/// word that holds a newline keeps all of it inside the quotes, the newline too: only a whole
/// command line (shellCommandLine) can be kept to one line then.
QByteArray shellQuote(const QByteArray &word);

/// The words shell-quoted and joined by blanks, as one line that every POSIX shell reads as these
/// words (bytes, as a shell would receive them). A command whose words hold a newline is written
/// as `eval "$(printf '...')"`.
QByteArray shellCommandLine(const QList<QByteArray> &words);
/// The same appended to `line`, which must not be one of the words.
void appendShellCommandLine(QByteArray &line, const QList<QByteArray> &words);
