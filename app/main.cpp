/*
 * Copies the raw arguments, then hands them to the window program or to the command line.
 */
#include "app/command_line.h"

#ifdef CANTOREL_WITH_GUI
#include "app/window_launch.h"
#endif

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));

#ifdef CANTOREL_WITH_GUI
    // An engaged but empty directory still asks for the window; the return is reached only when
    // exec fails.
    if (const std::optional<QByteArray> directory = windowRequest(arguments))
        return execWindowProgram(argv[0], *directory);
#endif
    QCoreApplication app(argc, argv);
    return runCommandLine(app, arguments);
}
