#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct RunOptions;

/// The title that the track list of `directory` (ending in "/") gives `waveName`, when `options`
/// use the list and it has one.
std::optional<QString> listTitleFor(const RunOptions &options, const QByteArray &directory,
                                    const QByteArray &waveName);

/// The number of tracks of the album in `directory` (ending in "/"), whose wave files are
/// `waveFiles`: the titles of its track list, when `options` use one and it has titles, else its
/// wave files whose names carry a track number; nothing when neither gives one.
std::optional<int> trackTotalFor(const RunOptions &options, const QByteArray &directory,
                                 const QList<QByteArray> &waveFiles);
