#include "engine/walk/directory_listing.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include "engine/fs/native_path.h"

namespace {

bool endsIn(QByteArrayView name, const char (&extension)[5])
{
    if (name.size() < 4)
        return false;
    const char *tail = name.data() + name.size() - 4;
    return tail[0] == '.' && (tail[1] | 0x20) == extension[1] && (tail[2] | 0x20) == extension[2]
           && (tail[3] | 0x20) == extension[3];
}

bool endsInWave(QByteArrayView name)
{
    return endsIn(name, ".wav");
}

// The listing order for names already decoded: by text ignoring case, ties by bytes.
bool decodedOrderLess(const QString &leftText, const QByteArray &left, const QString &rightText,
                      const QByteArray &right)
{
    const int byText = leftText.compare(rightText, Qt::CaseInsensitive);
    return byText != 0 ? byText < 0 : left < right;
}

// The listing order for ASCII names: by lowered bytes, ties by bytes.
bool asciiOrderLess(const QByteArray &left, const QByteArray &right)
{
    const int ignoringCase = QByteArrayView(left).compare(right, Qt::CaseInsensitive);
    return ignoringCase != 0 ? ignoringCase < 0 : left < right;
}

// The first eight bytes of an ASCII name, lowered, as one number that orders as they do; a
// shorter name's missing bytes count as zeros, which no name holds, so a name comes before the
// longer ones it begins. Most names of a directory differ there, and two numbers compare in a
// fraction of the time two names do.
quint64 asciiOrderKey(const QByteArray &name)
{
    quint64 key = 0;
    for (qsizetype i = 0; i < 8; ++i) {
        const auto c = i < name.size() ? static_cast<unsigned char>(name[i]) : 0u;
        key = key << 8 | (c >= 'A' && c <= 'Z' ? c | 0x20u : c);
    }
    return key;
}

// Sorts `names` by `less` of their keys, each made once by `keyOf`.
template<typename KeyOf, typename Less>
void sortByKeys(QList<QByteArray> &names, KeyOf keyOf, Less less)
{
    using Key = std::invoke_result_t<KeyOf, const QByteArray &>;
    std::vector<std::pair<Key, QByteArray>> keyed;
    keyed.reserve(std::size_t(names.size()));
    for (QByteArray &name : names) {
        Key key = keyOf(name);
        keyed.emplace_back(std::move(key), std::move(name));
    }
    std::sort(keyed.begin(), keyed.end(), less);
    for (qsizetype i = 0; i < names.size(); ++i)
        names[i] = std::move(keyed[std::size_t(i)].second);
}

} // namespace

DirectoryReader::DirectoryReader(const QByteArray &directory)
{
    m_directory = opendir(directory.isEmpty() ? "/" : directory.constData());
    takeIdentity();
}

DirectoryReader::DirectoryReader(int descriptor)
{
    // A descriptor of its own, so that the owner's is neither closed nor moved on.
    const int own =
        descriptor < 0 ? -1 : ::openat(descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_directory = own < 0 ? nullptr : fdopendir(own);
    if (own >= 0 && !m_directory)
        ::close(own);
    takeIdentity();
}

void DirectoryReader::takeIdentity()
{
    if (!m_directory)
        return;
    struct stat status;
    if (fstat(dirfd(m_directory), &status) == 0)
        m_identity = {status.st_dev, status.st_ino};
}

DirectoryReader::~DirectoryReader()
{
    if (m_directory)
        closedir(m_directory);
}

EntryKind DirectoryReader::next(Subdirectories subdirectories)
{
    if (!m_directory)
        return EntryKind::End;
    const bool wantSubdirectories = subdirectories != Subdirectories::Skip;
    const bool wantLinkedSubdirectories = subdirectories == Subdirectories::ListWithLinks;
    while (const dirent *entry = readdir(m_directory)) {
        // Hidden entries, "." and ".." among them.
        if (entry->d_name[0] == '.')
            continue;
        const QByteArrayView name(entry->d_name, qsizetype(std::strlen(entry->d_name)));
        const bool wave = endsInWave(name);
        if (m_mp3Names && endsIn(name, ".mp3"))
            m_mp3Names->append(name.toByteArray());
        if (!wave && !wantSubdirectories)
            continue;

        unsigned char type = entry->d_type;
        bool linked = type == DT_LNK;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            // A link counts as what it names; a dangling link is left out.
            struct stat status;
            const int fd = dirfd(m_directory);
            if (!linked && fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
                linked = S_ISLNK(status.st_mode);
            else if (!linked)
                continue;
            if (linked && wave && !mayFollowLinkAt(fd, entry->d_name))
                continue;
            if (linked && fstatat(fd, entry->d_name, &status, 0) != 0)
                continue;
            type = S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_DIR && linked && !wantLinkedSubdirectories)
            continue;
        if (type == DT_REG && wave) {
            m_name = name;
            return EntryKind::WaveFile;
        }
        if (type == DT_DIR && wantSubdirectories) {
            m_name = name;
            return EntryKind::Subdirectory;
        }
    }
    m_name = {};
    return EntryKind::End;
}

qint64 DirectoryReader::size() const
{
    struct stat status;
    // The name is the directory entry's own, which ends in a NUL.
    if (!m_directory || m_name.isEmpty()
        || fstatat(dirfd(m_directory), m_name.data(), &status, 0) != 0)
        return 0;
    return status.st_size;
}

namespace {

DirectoryListing listReader(DirectoryReader &reader, Subdirectories subdirectories,
                            ListingDetail detail);

} // namespace

DirectoryListing listDirectory(const QByteArray &directory, Subdirectories subdirectories,
                               ListingDetail detail)
{
    DirectoryReader reader(directory);
    return listReader(reader, subdirectories, detail);
}

DirectoryListing listDirectory(int descriptor, Subdirectories subdirectories, ListingDetail detail)
{
    DirectoryReader reader(descriptor);
    return listReader(reader, subdirectories, detail);
}

namespace {

DirectoryListing listReader(DirectoryReader &reader, Subdirectories subdirectories,
                            ListingDetail detail)
{
    DirectoryListing listing;
    if (detail.mp3Names)
        reader.collectMp3Names(&listing.mp3Names);
    listing.readable = reader.isOpen();
    listing.identity = reader.identity();
    for (EntryKind kind; (kind = reader.next(subdirectories)) != EntryKind::End;) {
        if (kind == EntryKind::WaveFile) {
            listing.waveFiles.append(reader.name().toByteArray());
            if (detail.waveSizes)
                listing.waveSizes.append(reader.size());
        } else {
            listing.subdirectories.append(reader.name().toByteArray());
        }
    }
    // Each name is decoded once, not at every comparison.
    auto sortNames = [](QList<QByteArray> &names) {
        if (std::all_of(names.cbegin(), names.cend(), isAscii)) {
            // Ignoring case, ASCII text orders as its lowered bytes do: no decoding needed, and
            // only names alike in their first eight bytes are compared whole.
            sortByKeys(names, asciiOrderKey, [](const auto &left, const auto &right) {
                return left.first != right.first ? left.first < right.first
                                                 : asciiOrderLess(left.second, right.second);
            });
            return;
        }
        sortByKeys(
            names, [](const QByteArray &name) { return QString::fromUtf8(name); },
            [](const auto &left, const auto &right) {
                return decodedOrderLess(left.first, left.second, right.first, right.second);
            });
    };
    Q_ASSERT(!(detail.ordered && detail.waveSizes));
    if (detail.ordered)
        sortNames(listing.waveFiles);
    // Always: where two paths lead to one directory, every walk takes the same one first.
    sortNames(listing.subdirectories);
    return listing;
}

} // namespace

bool mayFollowLinkAt(int directory, const char *name)
{
    struct stat link;
    if (fstatat(directory, name, &link, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISLNK(link.st_mode) || link.st_uid == geteuid())
        return true;
    struct stat holder;
    return fstat(directory, &holder) == 0 && link.st_uid == holder.st_uid;
}

bool listingOrderLess(const QByteArray &left, const QByteArray &right)
{
    return decodedOrderLess(QString::fromUtf8(left), left, QString::fromUtf8(right), right);
}
