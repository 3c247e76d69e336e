#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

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
