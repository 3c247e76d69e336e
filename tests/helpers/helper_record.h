#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

/// The argument lists that the test helper's --record option appended to `file`, one list per
/// run, in the order of the runs. A record cut short ends the reading.
inline QList<QList<QByteArray>> readHelperRecords(const QString &file)
{
    QList<QList<QByteArray>> records;
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return records;
    const QByteArray data = input.readAll();
    QList<QByteArray> current;
    qsizetype at = 0;
    while (at < data.size()) {
        if (data.at(at) == '\n') {
            records.append(current);
            current.clear();
            ++at;
            continue;
        }
        const qsizetype colon = data.indexOf(':', at);
        if (colon < 0)
            break;
        bool ok = false;
        const qsizetype length = data.mid(at, colon - at).toLongLong(&ok);
        const qsizetype end = colon + 1 + length;
        if (!ok || length < 0 || end >= data.size() || data.at(end) != ',')
            break;
        current.append(data.mid(colon + 1, length));
        at = end + 1;
    }
    return records;
}
