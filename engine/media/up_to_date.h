#pragma once

#include <QByteArray>

#include "engine/fs/file_identity.h"

/// Whether the MP3 at `mp3Path` already stands for the wave at `wavePath`, whose identity is
/// `wave`, so that a run may skip it: a regular file (not a link), not empty, modified no earlier
/// than the wave, and, when the wave's playing time is known, MPEG audio that long (less
/// max(0.5 s, 1 %)). The wave's header is read only when the rest holds.
bool isUpToDate(const QByteArray &mp3Path, const QByteArray &wavePath, const FileIdentity &wave);
