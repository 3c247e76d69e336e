#include "engine/naming/mp3_names.h"

#include <cstring>

#include "engine/naming/track_list.h"

using namespace Qt::StringLiterals;

QByteArray Mp3NameFromTitle(const QString &title, const QByteArray &defaultMp3Name)
{
    QString name = title;
    if (!name.toUpper().endsWith(u".MP3"_s))
        name += u".mp3"_s;
    // A name that is only the extension would be a hidden file, and the same for every such track.
    if (name.size() <= 4)
        return defaultMp3Name;
    for (QChar &c : name) {
        if (QStringView(u"/\\:*?<>|\"").contains(c))
            c = u'_';
    }
    return name.toUtf8();
}

QByteArray LookupMp3Name(const QByteArray &defaultMp3Name, const QByteArray &translationFile,
                         const QByteArray &waveName, const QByteArray &prefix,
                         const QByteArray &suffix)
{
    const std::optional<QString> title =
        LookupTrackTitle(translationFile, waveName, prefix, suffix);
    return title ? Mp3NameFromTitle(*title, defaultMp3Name) : defaultMp3Name;
}

QByteArrayView waveBaseName(const QByteArray &waveName)
{
    return QByteArrayView(waveName).chopped(qMin(qsizetype(4), waveName.size()));
}

QByteArray defaultMp3Name(const QByteArray &waveName)
{
    const QByteArrayView base = waveBaseName(waveName);
    // Made for every file of a run, so written in place rather than appended piece by piece.
    QByteArray name(base.size() + 4, Qt::Uninitialized);
    if (!base.isEmpty())
        std::memcpy(name.data(), base.data(), std::size_t(base.size()));
    std::memcpy(name.data() + base.size(), ".mp3", 4);
    return name;
}
