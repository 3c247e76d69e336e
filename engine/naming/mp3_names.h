#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

/// The MP3 name a title gives: ".mp3" appended where missing and the characters a file name
/// cannot hold replaced by "_"; `defaultMp3Name` for a title that is only the extension.
QByteArray Mp3NameFromTitle(const QString &title, const QByteArray &defaultMp3Name);

/// The MP3 name for one wave file from the track list at `translationFile`: when the wave name is
/// prefix, a track number from 1 to 99 and suffix (ignoring case), the title on that line of the
/// list, with its "N." marker dropped, ".mp3" appended where missing and the characters a file
/// name cannot hold replaced by "_". Every other case gives `defaultMp3Name` unchanged. Prefix and
/// suffix are bytes like the wave name; bytes that are not UTF-8 match only themselves.
QByteArray LookupMp3Name(const QByteArray &defaultMp3Name, const QByteArray &translationFile,
                         const QByteArray &waveName, const QByteArray &prefix,
                         const QByteArray &suffix);

/// The wave name without its last four characters (its extension, as the listing keeps only
/// names ending in ".wav").
QByteArrayView waveBaseName(const QByteArray &waveName);

/// The default MP3 name: the wave name without its last four characters, then ".mp3".
QByteArray defaultMp3Name(const QByteArray &waveName);
