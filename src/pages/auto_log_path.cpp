/*
 * Helpers for the auto-log file's path. They ask FileService asynchronously and act in callbacks,
 * with `context` as the object those callbacks are tied to. loadAutoLogPath asks in two steps: it
 * sets up the auto log first, then asks for the directory. copyLogPath works at once.
 */
#include "pages/auto_log_path.h"

#include "l10n/app_localizations.h"
#include "pages/desktop_opener.h"
#include "services/diagnostics.h"
#include "services/file_service.h"

#include <QClipboard>
#include <QGuiApplication>

void loadAutoLogPath(FileService &files, QObject *context,
                     std::function<void(const QString &path)> found)
{
    // `files` is captured by reference, so the service must outlive both callbacks. A failed setup
    // ends the chain without a call.
    files.initAutoLog(
            context, [&files, context, found = std::move(found)](const Outcome<Done> &initialised) {
                if (!initialised.ok())
                    return;
                files.getLogDirectory(context, [found](const Outcome<QString> &directory) {
                    if (directory.ok())
                        found(directory.value() + QStringLiteral("/hl7_auto_log.txt"));
                });
            });
}

QString copyLogPath(const QString &path)
{
    QGuiApplication::clipboard()->setText(path);
    return l10n::text("pathCopied");
}

void openLogFolder(FileService &files, QObject *context,
                   std::function<void(const QString &folder)> failed)
{
    files.getLogDirectory(context, [failed](const Outcome<QString> &directory) {
        // `failed` is called only when the directory was found but no opener took it, and only if
        // a callback was given. A failed lookup calls nothing.
        if (directory.ok() && !openFolder(directory.value()) && failed)
            failed(directory.value());
    });
}

void openLogFolder(FileService &files, QObject *context, Diagnostics &diagnostics)
{
    // `diagnostics` is captured by reference and must outlive the request.
    openLogFolder(files, context, [&diagnostics](const QString &folder) {
        diagnostics.note(QStringLiteral("Open folder failed: no application opened ") + folder);
    });
}
