#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "engine/fs/file_identity.h"

/// Why the file that an encoder wrote at `temporaryPath` cannot stand for the wave `wave`, or an
/// empty text when it can: it must be a regular file, not a link, not empty and not the wave
/// itself; when the wave's playing time is known it must be MPEG audio at least that long, less
/// max(0.5 s, 1 %).
QString encodedMp3Problem(const QByteArray &temporaryPath, const FileIdentity &wave,
                          std::optional<double> waveLength);
/// The same of the file open as `descriptor`.
QString encodedMp3Problem(int descriptor, const FileIdentity &wave,
                          std::optional<double> waveLength);

/// Why the MPEG audio in the file open as `descriptor` does not hold the whole of a wave
/// `waveLength` seconds long (less max(0.5 s, 1 %)), or an empty text when it does or the length
/// is not known.
QString mp3LengthProblem(int descriptor, std::optional<double> waveLength);
