#include "engine/wave_count.h"

#include <vector>

#include "engine/directory_listing.h"
#include "engine/native_path.h"

namespace {

// One directory of the walk down: who it is, and the subdirectories still to enter.
struct Level
{
    DirectoryIdentity identity;
    QByteArray path;
    std::vector<QByteArray> pending;
};

} // namespace

WaveCount CountWaveFiles(const QByteArray &directory, bool recurse, bool withSizes)
{
    WaveCount count;
    const Subdirectories subdirectories = recurse ? Subdirectories::List : Subdirectories::Skip;
    // Depth first with one level per open ancestor, so memory follows the tree's width and depth,
    // and a link back to an ancestor is noticed.
    std::vector<Level> levels;
    QByteArray next = directoryPath(directory);
    for (;;) {
        {
            DirectoryReader reader(next);
            bool loop = false;
            if (reader.isOpen()) {
                for (const Level &level : levels)
                    loop = loop || level.identity == reader.identity();
            } else {
                count.unreadableDirectories.append(withoutTrailingSlash(next));
            }
            if (reader.isOpen() && !loop) {
                Level level{reader.identity(), next, {}};
                for (EntryKind kind; (kind = reader.next(subdirectories)) != EntryKind::End;) {
                    if (kind == EntryKind::WaveFile) {
                        ++count.waveFiles;
                        if (withSizes)
                            count.waveBytes += quint64(reader.size());
                    } else
                        level.pending.push_back(reader.name().toByteArray());
                }
                if (!level.pending.empty())
                    levels.push_back(std::move(level));
            }
        }
        while (!levels.empty() && levels.back().pending.empty())
            levels.pop_back();
        if (levels.empty())
            break;
        Level &top = levels.back();
        next = top.path + top.pending.back() + '/';
        top.pending.pop_back();
    }
    return count;
}
