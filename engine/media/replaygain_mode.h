#pragma once

#include <QString>
#include <QStringView>

#include <optional>

/// What a run writes of loudness into its MP3s: nothing, each file's own, or each file's own and
/// its directory's.
enum class ReplayGainMode { Off, Track, Album };

/// The mode's name as settings and the command line spell it: "off", "track", "album".
QString replayGainModeName(ReplayGainMode mode);
/// The mode that `name` spells (any case), or nothing.
std::optional<ReplayGainMode> replayGainModeNamed(QStringView name);
