#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

/// The MP3 names of one directory's wave files, handed out as the walk reaches each file. MP3s
/// live beside their waves, so the names of one directory never meet another's, and what is
/// handed out needs to be kept only while the directory is being named.
class DirectoryNames
{
public:
    /// `directory` ends in "/"; `waveFiles` are the names of all its wave files. `mp3Names`, when
    /// given, are all the names ending in ".mp3" that the directory holds, so that a free name
    /// needs no look at the file system.
    DirectoryNames(const QByteArray &directory, const QList<QByteArray> &waveFiles,
                   const QList<QByteArray> *mp3Names = nullptr);

    /// The MP3 name of one wave file, or why the file cannot have one.
    struct Decision
    {
        QByteArray mp3Name;
        QString failure;

        bool ok() const { return failure.isEmpty(); }
    };

    /// Names `waveName`'s MP3 and claims the name. The name the track list's title gives (see
    /// `Mp3NameFromTitle`; none without a title) is taken only when it is a safe name: no control
    /// character, no leading ".", within the file system's limit, not another wave file's own name
    /// ignoring case, not held by a directory, FIFO or device, and not equal, ignoring case, to a
    /// name handed out before. Otherwise the wave's own name is taken, under the same rules but the
    /// first; where that fails too, the file fails ("unsafe MP3 name", "MP3 name already used").
    Decision claim(const QByteArray &waveName, const std::optional<QString> &listTitle);

private:
    bool isFreeTarget(const QByteArray &name, const QByteArray &folded) const;
    const QHash<QByteArray, QByteArray> &defaultMp3Owners();
    long nameMax();

    QByteArray m_directory;
    // The file system's limit for one name, asked for when a title first needs it: most
    // directories have no track list, and the question costs a system call.
    std::optional<long> m_nameMax;
    QList<QByteArray> m_waveFiles;
    // Case-folded default MP3 names, each with the wave file that owns it; made when a title
    // first needs them.
    std::optional<QHash<QByteArray, QByteArray>> m_defaultMp3Owners;
    // Case-folded MP3 names handed out: on a case-insensitive volume two of them would be one
    // file.
    QSet<QByteArray> m_claimed;
    // Case-folded names ending in ".mp3" that are there, when they are known.
    std::optional<QSet<QByteArray>> m_present;
};
