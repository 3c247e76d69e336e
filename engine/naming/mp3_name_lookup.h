#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

/// The MP3 name for one wave file from the track list at `translationFile`: when the wave name is
/// prefix, a track number from 1 to 99 and suffix (ignoring case), the title on that line of the
/// list, with its "N." marker dropped, ".mp3" appended where missing and the characters a file
/// name cannot hold replaced by "_". Every other case gives `defaultMp3Name` unchanged. Prefix and
/// suffix are bytes like the wave name; bytes that are not UTF-8 match only themselves.
QByteArray LookupMp3Name(const QByteArray &defaultMp3Name, const QByteArray &translationFile,
                         const QByteArray &waveName, const QByteArray &prefix,
                         const QByteArray &suffix);

/// The track number in a wave name made of prefix, number and suffix (compared ignoring case),
/// from 1 to 99 and possibly with a fraction; nothing when the name has no such form.
std::optional<double> TrackNumber(const QByteArray &waveName, const QByteArray &prefix,
                                  const QByteArray &suffix);

/// The title on the wave file's line of the track list, as it stands there: blanks around it and
/// its "N." marker dropped, nothing else changed; nothing when the name has no track number or
/// the list has no such line.
std::optional<QString> LookupTrackTitle(const QByteArray &translationFile,
                                        const QByteArray &waveName, const QByteArray &prefix,
                                        const QByteArray &suffix);
/// The same for the track list named `listName` in `directory` (ending in "/"): its path is made
/// only for a wave that has a track number.
std::optional<QString> LookupTrackTitle(const QByteArray &directory, const QByteArray &listName,
                                        const QByteArray &waveName, const QByteArray &prefix,
                                        const QByteArray &suffix);

/// How many titles the track list at `translationFile` holds: its lines up to the 99th that hold
/// more than blanks and a "N." marker; nothing when it cannot be read or holds none.
std::optional<int> TrackListTitleCount(const QByteArray &translationFile);

/// The MP3 name a title gives: ".mp3" appended where missing and the characters a file name
/// cannot hold replaced by "_"; `defaultMp3Name` for a title that is only the extension.
QByteArray Mp3NameFromTitle(const QString &title, const QByteArray &defaultMp3Name);

/// The wave name without its last four characters (its extension, as the listing keeps only
/// names ending in ".wav").
QByteArrayView waveBaseName(const QByteArray &waveName);

/// The default MP3 name: the wave name without its last four characters, then ".mp3".
QByteArray defaultMp3Name(const QByteArray &waveName);
