#include "app/window_launch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "app/command_line.h"
#include "app/command_line_options.h"
#include "app/exit_codes.h"
#include "engine/fs/native_path.h"

namespace {

// The directory of the running program, from the kernel: argv[0] may be a bare name found on PATH.
QByteArray programDirectory()
{
    QByteArray path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), size_t(path.size()));
    if (length <= 0 || length >= path.size())
        return {};
    path.truncate(length);
    return path.left(path.lastIndexOf('/'));
}

} // namespace

std::optional<QByteArray> windowRequest(const QList<QByteArray> &arguments)
{
    // A directory and no command opens the window on it, as a file manager's "Open with" asks.
    // The command words stay commands even where a directory of that name exists.
    if (arguments.size() == 2 && !CommandLineArguments::isCommandWord(arguments[1])
        && !arguments[1].startsWith('-') && isDirectory(arguments[1]))
        return arguments[1];
    if (!isCommandLineInvocation(arguments))
        return QByteArray();
    return std::nullopt;
}

int execWindowProgram(char *argv0, const QByteArray &directory)
{
    const QByteArray here = programDirectory();
    // Beside the binary in a build tree; in its own folder of private programs once installed.
    const QByteArray candidates[] = {here + "/cantorel-window",
                                     here + '/' + CANTOREL_BIN_TO_LIBEXEC "/cantorel-window"};
    QByteArray directoryArgument = directory;
    char *windowArguments[] = {argv0, directory.isEmpty() ? nullptr : directoryArgument.data(),
                               nullptr};
    int error = ENOENT;
    for (const QByteArray &candidate : candidates) {
        if (here.isEmpty())
            break;
        ::execv(candidate.constData(), windowArguments);
        if (errno != ENOENT)
            error = errno;
    }
    std::fprintf(stderr, "cantorel: cannot start the window program cantorel-window: %s\n",
                 std::strerror(error));
    std::fputs("cantorel: use the command line; see 'cantorel encode --help'.\n", stderr);
    return ExitUsage;
}
