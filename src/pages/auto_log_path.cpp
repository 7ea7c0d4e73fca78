#include "pages/auto_log_path.h"

#include "services/file_service.h"

void loadAutoLogPath(FileService &files, QObject *context,
                     std::function<void(const QString &path)> found)
{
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
