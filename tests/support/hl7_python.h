#pragma once

#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// The interpreter that python3-hl7 was installed for, as a program and its leading arguments:
// the one its own mllp_send names, else python3 from the path; empty when neither imports hl7.
inline QStringList hl7Python()
{
    QList<QStringList> candidates;
    const QString mllpSend = QStandardPaths::findExecutable(QStringLiteral("mllp_send"));
    QFile script(mllpSend);
    if (!mllpSend.isEmpty() && script.open(QIODevice::ReadOnly)) {
        const QByteArray line = script.readLine(512).trimmed();
        if (line.startsWith("#!")) {
            const QStringList words =
                    QString::fromLocal8Bit(line.mid(2)).split(u' ', Qt::SkipEmptyParts);
            if (!words.isEmpty())
                candidates.append(words);
        }
    }
    const QString python3 = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!python3.isEmpty())
        candidates.append(QStringList {python3});
    for (const QStringList &candidate : candidates) {
        QProcess probe;
        probe.start(candidate.first(),
                    candidate.mid(1) +
                            QStringList {QStringLiteral("-c"), QStringLiteral("import hl7")});
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return candidate;
    }
    return {};
}
