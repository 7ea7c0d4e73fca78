/*
 * Turns a directory path into a file URL and hands it to the desktop's default opener.
 */
#include "pages/desktop_opener.h"

#include <QDesktopServices>

QUrl folderUrl(const QString &directory)
{
#ifdef Q_OS_WIN
    return QUrl(QStringLiteral("file:///") + directory);
#else
    return QUrl::fromLocalFile(directory);
#endif
}

bool openFolder(const QString &directory)
{
    return QDesktopServices::openUrl(folderUrl(directory));
}
