#pragma once

#include <QString>
#include <QUrl>

// The file URL of a folder: on Windows "file:///" followed by the path (drive letter first); on
// platforms whose absolute paths begin with "/", the URL Qt forms from the local path.
QUrl folderUrl(const QString &directory);

// Hands the folder's URL to the desktop's default opener; false when no opener took it (no file
// manager, say).
bool openFolder(const QString &directory);
