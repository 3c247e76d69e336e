#include "engine/plan/output_tree.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include <QList>

#include "engine/fs/native_path.h"

using namespace Qt::StringLiterals;

namespace {

// `rest` ("/name/..."), which names nothing that exists yet, with "." and ".." taken as they
// will be once it is made: nothing in it can be a link.
QByteArray lexicallyCleaned(const QByteArray &rest)
{
    QList<QByteArray> names;
    for (const QByteArray &name : rest.split('/')) {
        if (name.isEmpty() || name == ".")
            continue;
        // One that climbs above the names made here stays, for what exists to resolve.
        if (name == ".." && !names.isEmpty() && names.last() != "..") {
            names.removeLast();
            continue;
        }
        names.append(name);
    }
    QByteArray cleaned;
    for (const QByteArray &name : std::as_const(names))
        cleaned += '/' + name;
    return cleaned;
}

// The path with every link resolved, also when its last parts do not exist yet.
QByteArray resolvedPath(const QByteArray &path)
{
    QByteArray existing = withoutTrailingSlash(path);
    QByteArray rest;
    for (;;) {
        if (char *real = ::realpath(existing.isEmpty() ? "." : existing.constData(), nullptr)) {
            QByteArray resolved(real);
            std::free(real);
            // A ".." after a name yet to be made climbs back into what exists: resolved anew.
            if (rest.contains("/.."))
                return resolvedPath(resolved + lexicallyCleaned(rest));
            rest = lexicallyCleaned(rest);
            return resolved == "/" && !rest.isEmpty() ? rest : resolved + rest;
        }
        const qsizetype slash = existing.lastIndexOf('/');
        if (slash < 0) {
            rest = '/' + existing + rest;
            existing.clear();
        } else {
            rest = existing.mid(slash) + rest;
            existing = slash == 0 ? QByteArray("/") : existing.left(slash);
        }
    }
}

} // namespace

QByteArray mp3DirectoryFor(const QByteArray &root, const QByteArray &outputDirectory,
                           const QByteArray &directory)
{
    if (outputDirectory.isEmpty())
        return directory;
    return directoryPath(outputDirectory) + directory.mid(root.size());
}

bool makeDirectories(const QByteArray &path)
{
    // The error that kept the first missing directory from being made is the one to tell, not
    // the "no such file" of the ones below it.
    int firstError = 0;
    const auto make = [&firstError](const QByteArray &directory) {
        if (::mkdir(directory.constData(), 0777) != 0 && errno != EEXIST && firstError == 0)
            firstError = errno;
    };
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1))
        make(path.left(slash));
    make(path);
    if (isDirectory(path))
        return true;
    errno = firstError != 0 ? firstError : ENOTDIR;
    return false;
}

QString outputTreeProblem(const QByteArray &tree, const QByteArray &outputDirectory, bool create)
{
    if (outputDirectory.isEmpty())
        return {};
    const QByteArray resolvedTree = resolvedPath(directoryPath(tree));
    const QByteArray output = resolvedPath(directoryPath(outputDirectory));
    const QString shown = displayPath(withoutTrailingSlash(outputDirectory));
    if (output == resolvedTree || output.startsWith(directoryPath(resolvedTree)))
        return u"The output directory %1 lies inside the directory being encoded."_s.arg(shown);
    // Made as it was resolved: a ".." after a name yet to be made makes nothing of that name.
    if (create && !makeDirectories(withoutTrailingSlash(output)))
        return u"Cannot create the output directory %1: %2"_s.arg(
            shown, QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}
