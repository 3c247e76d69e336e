#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

#include "engine/media/replaygain_mode.h"

/// Everything one run reads. The window and the command line fill it when the run starts; nothing
/// of it can change while the run goes on.
struct RunOptions
{
    /// A wave file and its MP3's path, both decided beforehand (by a dry run, on another host as
    /// like as not): the run does that one file's whole job, with no walk, no count and no naming
    /// of its own.
    struct SingleWave
    {
        QByteArray wavePath;
        QByteArray mp3Path;
    };

    /// The directory to encode, as file system bytes, with or without a trailing "/".
    QByteArray directory;
    bool recurse = false;
    bool deleteWaveFiles = false;
    /// The template and the three names below are bytes, as given: none need be valid UTF-8.
    QByteArray commandTemplate;
    /// The bitrate entry in bits per second, such as "128000".
    QByteArray bitrate = QByteArrayLiteral("128000");
    /// Write each MP3's title, track number (with the total) and album into it as ID3v2.4 tags,
    /// whatever the encoder wrote.
    bool writeTags = true;
    bool useTranslation = false;
    QByteArray translationFile;
    QByteArray prefix;
    QByteArray suffix;
    /// Count the files to encode beside the run: once the count is in, progress shows the total,
    /// the percent and the time left, and with several encoders the longest waves start first.
    bool countEnabled = false;
    /// A count made beforehand, of files and their bytes: when either is set, the run counts
    /// nothing itself and shows these.
    quint64 waveTotal = 0;
    quint64 waveBytesTotal = 0;
    /// Walk and look up names, report each command, start and delete nothing.
    bool dryRun = false;
    /// Report the texts of each file's steps ("Looking up name…", "Encoding…"). A dry run that
    /// nobody follows file by file may leave them out: over a large tree they cost more than the
    /// walk itself.
    bool fileTexts = true;
    /// The pause before a delete, in milliseconds.
    int deletePauseMs = 1000;
    /// How many encoders may run at once (at least one). With one, files start in walk order;
    /// with more, the longest waves the count has found start first, and the rest in walk order.
    int jobs = 1;
    /// With several encoders and a count on its way: how long, in milliseconds, the encoders
    /// after the first wait for it, so that the longest waves can start first. 0 starts them all
    /// at once in walk order.
    int countWaitMs = 100;
    /// Where the MP3s go: this directory, mirroring the tree below `directory`, created as
    /// needed; beside the waves when empty.
    QByteArray outputDirectory;
    /// Leave out each wave file whose MP3 is there and up to date; such a wave is never deleted.
    bool skipEncoded = false;
    /// When set, the run encodes this file alone; `directory` is then its wave's directory.
    std::optional<SingleWave> singleWave;
    /// In a dry run, when not empty: each file's line is these words followed by the wave's path
    /// and its MP3's, in place of its encoder's command, so that whoever runs the line does the
    /// file's whole job.
    QList<QByteArray> jobLineWords;
    /// The track total the tags carry, decided beforehand (0: none): a job's line carries its
    /// directory's, counted when the lines were made, since the directory changes as jobs on
    /// other hosts delete their waves. Unset, the run works it out for each directory.
    std::optional<int> trackTotal;
    /// Run once for each directory whose MP3s this run wrote, once they are all done (and carry
    /// their album gain), with %F for them; bytes, as given. Empty, or blanks only: none.
    QByteArray albumCommand;
    /// The loudness frames written into each MP3: with Album, a directory's MP3s also carry the
    /// album's, written once its last file is done.
    ReplayGainMode replayGain = ReplayGainMode::Off;
};
