#pragma once

#include "engine/fs/file_descriptor.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// Where another user may write, a name is only a name: even a directory of ours can be renamed
// away within its parent and a link put in its place between one step and the next. So the run
// works from descriptors of the directories it walks, opened once, and names files only relative
// to them.

/// An open file or directory, shared by every job that works in it; closed with the last of them.
using SharedDescriptor = std::shared_ptr<const FileDescriptor>;

/// Shares `descriptor` (nothing when it is negative).
SharedDescriptor shareDescriptor(int descriptor);

/// Opens the directory at `relative` beneath the open directory `base`: names separated by "/",
/// none of them "." or "..", without following a link at any step, so that a directory swapped for
/// a link after it was listed cannot lead out of the tree. An empty `relative` opens `base` again.
/// A close-on-exec descriptor, or -1 with errno set.
int openDirectoryBeneath(int base, QByteArrayView relative);

/// The same, first making each directory on the way that is missing, with the permissions the
/// user's umask leaves.
int makeDirectoriesBeneath(int base, QByteArrayView relative);

/// A path that names the file open as `descriptor`, for this process and for a program that
/// inherits the descriptor: it reaches that very file, whatever its name holds now.
QByteArray descriptorPath(int descriptor);
/// A path that names `name` in the directory open as `directory` (the directory itself, ending in
/// "/", for an empty name): it reaches that directory wherever it has been moved to.
QByteArray descriptorPath(int directory, QByteArrayView name);
