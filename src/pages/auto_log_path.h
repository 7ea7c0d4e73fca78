#pragma once

#include <QString>

#include <functional>

class FileService;
class QObject;

// Sets up the file service's auto-log path, then finds the folder and hands over the full path
// of the auto-log file, always joined with a forward slash. Nothing is handed over when the
// folder cannot be found, or when `context` is gone by then.
void loadAutoLogPath(FileService &files, QObject *context,
                     std::function<void(const QString &path)> found);
