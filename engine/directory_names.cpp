#include "engine/directory_names.h"

#include <cerrno>

#include <sys/stat.h>

#include "engine/mp3_name_lookup.h"
#include "engine/mp3_target.h"
#include "engine/native_path.h"

using namespace Qt::StringLiterals;

DirectoryNames::DirectoryNames(const QByteArray &directory, const QList<QByteArray> &waveFiles,
                               const QList<QByteArray> *mp3Names)
    : m_directory(directory)
    , m_nameMax(nameLimit(directory))
{
    if (mp3Names) {
        m_present.emplace();
        for (const QByteArray &name : *mp3Names)
            m_present->insert(caseFoldedName(name));
    }
    for (const QByteArray &waveName : waveFiles) {
        m_defaultMp3Owners.insert(caseFoldedName(defaultMp3Name(waveName)), waveName);
        m_foldedWaveNames.insert(caseFoldedName(waveName));
    }
}

DirectoryNames::Decision DirectoryNames::claim(const QByteArray &waveName, const QByteArray &title)
{
    const QByteArray defaultName = defaultMp3Name(waveName);
    if (!title.isEmpty() && title != defaultName) {
        const QByteArray folded = caseFoldedName(title);
        // Another wave file's own name belongs to that file, whichever comes first.
        const auto owner = m_defaultMp3Owners.constFind(folded);
        if (isSafeTitleName(title, m_nameMax) && isFreeTarget(title) && !m_claimed.contains(folded)
            && (owner == m_defaultMp3Owners.cend() || *owner == waveName)) {
            m_claimed.insert(folded);
            return {title, {}};
        }
    }
    if (!isFreeTarget(defaultName))
        return {{}, u"unsafe MP3 name"_s};
    const QByteArray folded = caseFoldedName(defaultName);
    if (m_claimed.contains(folded))
        return {{}, u"MP3 name already used"_s};
    m_claimed.insert(folded);
    return {defaultName, {}};
}

// Not when the name would take a wave file's, nor when the place holds something an MP3 must not
// replace (a directory, FIFO or device); a link is replaced by the rename, never written through.
bool DirectoryNames::isFreeTarget(const QByteArray &name) const
{
    const QByteArray folded = caseFoldedName(name);
    if (name == "." || name == ".." || m_foldedWaveNames.contains(folded))
        return false;
    // Every MP3 name ends in ".mp3": one the listing did not see is free.
    if (m_present && !m_present->contains(folded))
        return true;
    struct stat status;
    if (::lstat((m_directory + name).constData(), &status) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode) || S_ISLNK(status.st_mode);
}

QByteArray mp3DirectoryFor(const QByteArray &root, const QByteArray &outputDirectory,
                           const QByteArray &directory)
{
    if (outputDirectory.isEmpty())
        return directory;
    return directoryPath(outputDirectory) + directory.mid(root.size());
}
