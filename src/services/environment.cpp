#include "services/environment.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>

QString Environment::platformDocumentsDirectory()
{
    // Qt hands out paths with forward slashes; the platform's own form is what the pages show
    // and copy.
    return QDir::toNativeSeparators(
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString Environment::platformSettingsFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (folder.isEmpty())
        return QString();
    return folder + QStringLiteral("/settings.json");
}

QString Environment::platformHistoryDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

qint64 Environment::systemClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}
