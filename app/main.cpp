#include "app/command_line.h"

#ifdef CANTOREL_WITH_GUI
#include "app/exit_codes.h"
#include "engine/native_path.h"
#include "ui/main_window.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#endif

#include <QCoreApplication>

#ifdef CANTOREL_WITH_GUI
namespace {

constexpr char CommandLineHint[] =
    "cantorel: without a display, use the command line; see 'cantorel encode --help'.\n";

QtMessageHandler qtMessageHandler = nullptr;

// Qt ends the program with abort() when no platform can start, as with a display that is set but
// cannot be reached: a crash, for what is the user's setup. Its own messages still go out first.
void exitWhenNoPlatformStarts(QtMsgType type, const QMessageLogContext &context,
                              const QString &message)
{
    if (qtMessageHandler)
        qtMessageHandler(type, context, message);
    if (type != QtFatalMsg)
        return;
    std::fputs("cantorel: the window needs a display, and none could be opened.\n", stderr);
    std::fputs(CommandLineHint, stderr);
    std::_Exit(ExitUsage);
}

} // namespace
#endif

int main(int argc, char *argv[])
{
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));

#ifdef CANTOREL_WITH_GUI
    // A directory and no command opens the window on it, as a file manager's "Open with" asks.
    // The command words stay commands even where a directory of that name exists.
    QByteArray windowDirectory;
    if (arguments.size() == 2 && arguments[1] != "encode" && arguments[1] != "count"
        && !arguments[1].startsWith('-') && isDirectory(arguments[1]))
        windowDirectory = arguments[1];
    if (!windowDirectory.isEmpty() || !isCommandLineInvocation(arguments)) {
        // A platform the user chose (offscreen, vnc, ...) needs no display of ours.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
            && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            std::fputs("cantorel: the window needs a display, and neither DISPLAY nor "
                       "WAYLAND_DISPLAY is set.\n",
                       stderr);
            std::fputs(CommandLineHint, stderr);
            return ExitUsage;
        }
        qtMessageHandler = qInstallMessageHandler(exitWhenNoPlatformStarts);
        QApplication app(argc, argv);
        qInstallMessageHandler(qtMessageHandler);
        return runWindow(app, windowDirectory);
    }
#endif
    QCoreApplication app(argc, argv);
    return runCommandLine(app, arguments);
}
