#include "engine/naming/directory_names.h"

#include <cerrno>

#include <sys/stat.h>

#include "engine/naming/mp3_names.h"
#include "engine/naming/name_safety.h"

using namespace Qt::StringLiterals;

DirectoryNames::DirectoryNames(const QByteArray &directory, const QList<QByteArray> &waveFiles,
                               const QList<QByteArray> *mp3Names)
    : m_directory(directory)
    , m_waveFiles(waveFiles)
{
    m_claimed.reserve(waveFiles.size());
    if (mp3Names) {
        m_present.emplace();
        for (const QByteArray &name : *mp3Names)
            m_present->insert(caseFoldedName(name));
    }
}

const QHash<QByteArray, QByteArray> &DirectoryNames::defaultMp3Owners()
{
    if (!m_defaultMp3Owners) {
        m_defaultMp3Owners.emplace();
        for (const QByteArray &waveName : std::as_const(m_waveFiles))
            m_defaultMp3Owners->insert(caseFoldedName(defaultMp3Name(waveName)), waveName);
    }
    return *m_defaultMp3Owners;
}

long DirectoryNames::nameMax()
{
    if (!m_nameMax)
        m_nameMax = nameLimit(m_directory);
    return *m_nameMax;
}

DirectoryNames::Decision DirectoryNames::claim(const QByteArray &waveName,
                                               const std::optional<QString> &listTitle)
{
    QByteArray defaultName = defaultMp3Name(waveName);
    const QByteArray title = listTitle ? Mp3NameFromTitle(*listTitle, defaultName) : QByteArray();
    if (!title.isEmpty() && title != defaultName) {
        const QByteArray folded = caseFoldedName(title);
        // Another wave file's own name belongs to that file, whichever comes first.
        const QHash<QByteArray, QByteArray> &owners = defaultMp3Owners();
        const auto owner = owners.constFind(folded);
        if (isSafeTitleName(title, nameMax()) && isFreeTarget(title, folded)
            && !m_claimed.contains(folded) && (owner == owners.cend() || *owner == waveName)) {
            m_claimed.insert(folded);
            return {title, {}};
        }
    }
    QByteArray folded = caseFoldedName(defaultName);
    if (!isFreeTarget(defaultName, folded))
        return {{}, u"unsafe MP3 name"_s};
    // Claimed in one look: a name handed out before leaves the set as it was. Both names are
    // handed on rather than copied, which for most names (folded as they are) would count the
    // one array's references up and down, atomically, for every file.
    const qsizetype claimedBefore = m_claimed.size();
    m_claimed.insert(std::move(folded));
    if (m_claimed.size() == claimedBefore)
        return {{}, u"MP3 name already used"_s};
    return {std::move(defaultName), {}};
}

// Not when the place holds something an MP3 must not replace (a directory, FIFO or device); a
// link is replaced by the rename, never written through. An MP3 name ends in ".mp3", so it never
// takes a wave file's name.
bool DirectoryNames::isFreeTarget(const QByteArray &name, const QByteArray &folded) const
{
    if (name == "." || name == "..")
        return false;
    // A name the listing did not see is free.
    if (m_present && !m_present->contains(folded))
        return true;
    struct stat status;
    if (::lstat((m_directory + name).constData(), &status) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode) || S_ISLNK(status.st_mode);
}
