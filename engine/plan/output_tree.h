#pragma once

#include <QByteArray>
#include <QString>

/// Where the MP3s of `directory` go: `directory` itself without an output tree, else its place
/// below `outputDirectory`, mirroring its path below `root` (all three ending in "/" or empty).
QByteArray mp3DirectoryFor(const QByteArray &root, const QByteArray &outputDirectory,
                           const QByteArray &directory);

/// Makes the directory and every missing parent, from the file system's bytes, with the
/// permissions the user's umask leaves; true when it is there at the end.
bool makeDirectories(const QByteArray &path);

/// Why MP3s of the tree at `tree` cannot go into the output tree at `outputDirectory` (none when
/// empty), or an empty text: an output tree inside the tree being encoded (the walk would enter
/// it and take its MP3s' directories for the tree's own), or one that cannot be made. Makes it
/// when `create` is set.
QString outputTreeProblem(const QByteArray &tree, const QByteArray &outputDirectory, bool create);
