#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

/// The tags Cantorel writes into an MP3 itself, whatever the encoder wrote or left out.
struct Mp3Tags
{
    /// Empty: no title is known and the encoder's, if any, stays.
    QString title;
    /// The track number; 0 when the wave name carries none.
    int track = 0;
    /// The number of tracks of the album; 0 when it is not known.
    int trackTotal = 0;
    /// Empty: no album is known and the encoder's, if any, stays.
    QString album;

    bool operator==(const Mp3Tags &) const = default;
};

/// Writes `tags` into the MP3 at `path` as an ID3v2.4 tag in UTF-8, in place of the frames the
/// encoder wrote for the same fields, and drops an ID3v1 tag: one holds 30 Latin-1 characters a
/// field, so for the titles that need tags most it would disagree with the ID3v2 tag. An empty
/// text, or why the tags could not be written (the file is then not to be used). The MP3 is opened
/// as openTagFile opens it: a link, a FIFO or anything but a regular file is refused.
QString writeMp3Tags(const QByteArray &path, const Mp3Tags &tags);

/// The same for the MP3 open for reading and writing at `descriptor`, which must be a regular file
/// and stays open (its offset left anywhere).
QString writeMp3Tags(int descriptor, const Mp3Tags &tags);
