/*
 * Converts a mode to its name and back; parsing compares with the names written here, ignoring
 * case.
 */
#include "engine/media/replaygain_mode.h"

using namespace Qt::StringLiterals;

QString replayGainModeName(ReplayGainMode mode)
{
    switch (mode) {
    case ReplayGainMode::Off:
        return u"off"_s;
    case ReplayGainMode::Track:
        return u"track"_s;
    case ReplayGainMode::Album:
        break;
    }
    // Any value outside the enum is also named "album".
    return u"album"_s;
}

std::optional<ReplayGainMode> replayGainModeNamed(QStringView name)
{
    // A new mode must be listed here too, or its name yields nothing.
    for (const ReplayGainMode mode :
         {ReplayGainMode::Off, ReplayGainMode::Track, ReplayGainMode::Album}) {
        if (name.compare(replayGainModeName(mode), Qt::CaseInsensitive) == 0)
            return mode;
    }
    return std::nullopt;
}
