#pragma once

#include <QByteArray>

#include <memory>

namespace TagLib {
class FileStream;
}

// TagLib opens a name it is given as it stands: it follows a link, and a FIFO put there holds it
// until someone writes. Tags are therefore read and written only through a descriptor that Cantorel
// opened itself and found to be a regular file.

/// Opens `path` for its tags, read-only or for reading and writing: not through a link, without
/// waiting on a FIFO or a device, and only a regular file. The descriptor, or -1 with errno set
/// (EINVAL for a file that is not a regular one).
int openTagFile(const QByteArray &path, bool writable);

/// A TagLib stream over the open regular file `descriptor`, which stays open for the caller (the
/// stream works on a duplicate of it, since TagLib closes its own); nothing when `descriptor` is
/// not an open regular file or cannot be duplicated. The duplicate shares the file offset, which
/// TagLib leaves anywhere: read and write the descriptor at explicit offsets afterwards.
std::unique_ptr<TagLib::FileStream> tagStream(int descriptor, bool writable);
