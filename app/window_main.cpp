// The window, a program of its own: `cantorel` starts it for no command or a directory alone, so
// that the command line never loads the widget libraries.

#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "app/exit_codes.h"
#include "ui/main_window.h"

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

int main(int argc, char *argv[])
{
    // A platform the user chose (offscreen, vnc, ...) needs no display of ours.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs("cantorel: the window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY "
                   "is set.\n",
                   stderr);
        std::fputs(CommandLineHint, stderr);
        return ExitUsage;
    }
    // The launcher passes at most the directory to open.
    const QByteArray directory = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    qtMessageHandler = qInstallMessageHandler(exitWhenNoPlatformStarts);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtMessageHandler);
    return runWindow(app, directory);
}
