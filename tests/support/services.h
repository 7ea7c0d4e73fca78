#pragma once

#include "services/app_services.h"
#include "services/file_service.h"
#include "services/settings_service.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// The application's services over a temporary folder, made afresh for each test: the Documents
// folder is the temporary folder itself (or `documents` inside it) until the test gives another,
// the settings file is "settings.json" in it, the history's folder "history" in it, and the export
// names take the system clock until the test sets one. Ending it ends the writer (after what is
// queued) and drops the store.
class TestServices
{
public:
    explicit TestServices(const QString &documents = QString())
        : _services(environmentIn(_dir))
    {
        setDocuments(documents.isEmpty() ? _dir.path() : _dir.filePath(documents));
    }

    bool isValid() const { return _dir.isValid(); }
    QString path() const { return _dir.path(); }
    QString filePath(const QString &name) const { return _dir.filePath(name); }

    AppServices &app() { return _services; }
    // A file service over these services, as a page makes its own.
    FileService files() { return FileService(_services.fileWriter(), _services.environment()); }
    SettingsService settings() { return SettingsService(_services.preferences()); }
    PreferencesStore &store() { return _services.preferences(); }
    // As a restart of the program: the next request loads the settings file again (from `path`
    // from now on, when given).
    void reopenSettings(const QString &path = QString()) { store().reopen(path); }

    // An empty text: the user has no Documents folder, and every lookup fails.
    void setDocuments(const QString &folder)
    {
        _services.environment().documentsDirectory = [folder] {
            return folder;
        };
    }
    void usePlatformDocuments()
    {
        _services.environment().documentsDirectory = &Environment::platformDocumentsDirectory;
    }
    void setClock(qint64 milliseconds)
    {
        _services.environment().clock = [milliseconds] {
            return milliseconds;
        };
    }
    // Every write queued so far has been carried out.
    void waitForFiles() { _services.fileWriter().waitUntilIdle(); }

private:
    static Environment environmentIn(const QTemporaryDir &dir)
    {
        Environment environment;
        environment.settingsFile = dir.filePath(QStringLiteral("settings.json"));
        environment.historyDirectory = dir.filePath(QStringLiteral("history"));
        return environment;
    }

    QTemporaryDir _dir;
    AppServices _services;
};
