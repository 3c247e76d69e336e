#include "app/command_line.h"

#ifdef CANTOREL_WITH_GUI
#include "ui/main_window.h"

#include <QApplication>
#endif

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));

#ifdef CANTOREL_WITH_GUI
    if (!isCommandLineInvocation(arguments)) {
        QApplication app(argc, argv);
        return runWindow(app);
    }
#endif
    QCoreApplication app(argc, argv);
    return runCommandLine(app, arguments);
}
