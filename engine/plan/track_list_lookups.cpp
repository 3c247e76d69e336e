/*
 * Takes a wave's title from the track list alone, but an album's track total from the list or,
 * failing that, from the wave names.
 */
#include "engine/plan/track_list_lookups.h"

#include <algorithm>

#include "engine/naming/track_list.h"
#include "engine/plan/run_options.h"

std::optional<QString> listTitleFor(const RunOptions &options, const QByteArray &directory,
                                    const QByteArray &waveName)
{
    if (!options.useTranslation)
        return std::nullopt;
    return LookupTrackTitle(directory, options.translationFile, waveName, options.prefix,
                            options.suffix);
}

std::optional<int> trackTotalFor(const RunOptions &options, const QByteArray &directory,
                                 const QList<QByteArray> &waveFiles)
{
    if (options.useTranslation) {
        // A list that gives no count falls through to the names.
        if (const auto titles = TrackListTitleCount(directory + options.translationFile))
            return titles;
    }
    // Names with a number are counted, not the highest number sought: waves 1, 2 and 9 give 3,
    // which mp3TagsFrom leaves off track 9.
    const auto numbered =
        std::count_if(waveFiles.cbegin(), waveFiles.cend(), [&](const auto &name) {
            return TrackNumber(name, options.prefix, options.suffix).has_value();
        });
    return numbered > 0 ? std::optional(int(numbered)) : std::nullopt;
}
