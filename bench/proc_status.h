#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

// A field of this process's /proc status in kilobytes ("VmHWM:", "VmRSS:"), or -1 where there is
// none (not Linux, or no such field).
inline qint64 procStatusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
