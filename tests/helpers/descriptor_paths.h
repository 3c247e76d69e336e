#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

// The run names its files to an encoder through descriptors (/proc/self/fd/N/NAME), which reach
// the directories it opened wherever they are now. Tests compare the paths those lead to.

/// `argument` with a leading /proc/self/fd/N/ replaced by the directory descriptor N is open as,
/// in the calling process; any other argument as it is.
inline std::string resolvedDescriptorPath(std::string_view argument)
{
    constexpr std::string_view prefix = "/proc/self/fd/";
    if (argument.substr(0, prefix.size()) != prefix)
        return std::string(argument);
    const std::size_t slash = argument.find('/', prefix.size());
    if (slash == std::string_view::npos)
        return std::string(argument);
    const std::string link(argument.substr(0, slash));
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return std::string(argument);
    return std::string(target, std::size_t(length)) + std::string(argument.substr(slash));
}

#ifdef QT_CORE_LIB
#include <QByteArray>
#include <QList>

/// The arguments with each path through a descriptor as the path it leads to, now.
inline QList<QByteArray> resolvedDescriptorPaths(const QList<QByteArray> &arguments)
{
    QList<QByteArray> resolved;
    resolved.reserve(arguments.size());
    for (const QByteArray &argument : arguments) {
        const std::string path =
            resolvedDescriptorPath({argument.constData(), std::size_t(argument.size())});
        resolved.append(QByteArray(path.data(), qsizetype(path.size())));
    }
    return resolved;
}
#endif
