#pragma once

#include <QString>

/// True for the errors that mean the volume (or the user's quota on it) has no room left.
bool isNoSpaceError(int error);

/// `what` failed, and the system's words for `error`: "cannot write the MP3 to disk: No space
/// left on device".
QString withError(const QString &what, int error);
