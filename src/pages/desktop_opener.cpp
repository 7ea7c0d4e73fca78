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

void openFolder(const QString &directory)
{
    QDesktopServices::openUrl(folderUrl(directory));
}
