#pragma once

#include <QString>

#include <functional>

class Diagnostics;
class FileService;
class QObject;

// The auto-log file's path and its folder, as the home and settings pages offer them.

// Sets up the file service's auto-log path, then finds the folder and hands over the full path
// of the auto-log file, always joined with a forward slash. Nothing is handed over when the
// folder cannot be found, or when `context` is gone by then.
void loadAutoLogPath(FileService &files, QObject *context,
                     std::function<void(const QString &path)> found);

// Puts the auto-log file's `path` on the clipboard; gives the confirmation to show for
// copyConfirmationMs.
QString copyLogPath(const QString &path);

// Hands the auto-log file's folder to the desktop's file manager; `failed` is told the folder when
// no opener took it.
void openLogFolder(FileService &files, QObject *context,
                   std::function<void(const QString &folder)> failed = {});
// The same, a folder no opener took noted among the window's events.
void openLogFolder(FileService &files, QObject *context, Diagnostics &diagnostics);
