#pragma once

// The calls an `strace -f -y -qq` log holds, with the paths each one touched.

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

struct TracedCall
{
    /// The call's name, with "at" and "at2" taken off ("renameat2" is "rename").
    QString name;
    /// The paths it names, in order: a descriptor as the path strace shows for it, followed by
    /// the name relative to it where one comes next ("N</dir>, "name"" is "/dir/name").
    QStringList paths;
};

inline QList<TracedCall> tracedCalls(const QByteArray &log)
{
    // "PID call(ARGS" up to ") = RESULT" or "<unfinished ...>".
    static const QRegularExpression call(QStringLiteral(R"(^\d+\s+(\w+)\((.*)$)"));
    static const QRegularExpression pathInArgument(
        QStringLiteral(R"re(\d+<([^>]*)>(?:, "([^"/]*)")?|"([^"]*)")re"));
    static const QRegularExpression atSuffix(QStringLiteral("at2?$"));
    QList<TracedCall> calls;
    for (const QByteArray &line : log.split('\n')) {
        const QRegularExpressionMatch match = call.match(QString::fromUtf8(line));
        if (!match.hasMatch())
            continue;
        TracedCall traced{match.captured(1).remove(atSuffix), {}};
        const QString arguments = match.captured(2).remove(QStringLiteral(" <unfinished ...>"));
        for (const QRegularExpressionMatch &path : pathInArgument.globalMatch(arguments)) {
            QString argument = path.captured(3);
            if (argument.isEmpty()) {
                argument = path.captured(1);
                if (!path.captured(2).isEmpty())
                    argument += u'/' + path.captured(2);
            }
            traced.paths.append(argument);
        }
        calls.append(traced);
    }
    return calls;
}
