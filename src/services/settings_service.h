#pragma once

#include "services/outcome.h"

#include <QObject>
#include <QString>

class PreferencesStore;

// Typed access to the operator's six settings. Every SettingsService of the process shares one
// store, loaded once and read from memory; a write goes into memory at once and then to the
// persistent copy, a JSON file in the application's configuration folder, written atomically.
//
// Every operation returns at once and completes later on `context`'s event loop (dropped when
// `context` is gone). A read fails when the store cannot be loaded or when the key holds a value
// of another type. A write fails only when the store cannot be loaded (its file is then never
// overwritten); a write whose persistent copy could not be written completes as a success whose
// `Done::notWritten` gives the reason, the value holding in memory for this run.
class SettingsService
{
public:
    SettingsService() = default;

    void getIp(QObject *context, Completion<QString> done);
    void getPort(QObject *context, Completion<qint64> done);
    void getProtocol(QObject *context, Completion<QString> done);
    void getLanguage(QObject *context, Completion<QString> done);
    void getAutoAck(QObject *context, Completion<bool> done);
    void getAutoLog(QObject *context, Completion<bool> done);

    void saveIp(const QString &value, QObject *context, Completion<Done> done = {});
    void savePort(qint64 value, QObject *context, Completion<Done> done = {});
    void saveProtocol(const QString &value, QObject *context, Completion<Done> done = {});
    void saveLanguage(const QString &value, QObject *context, Completion<Done> done = {});
    void saveAutoAck(bool value, QObject *context, Completion<Done> done = {});
    void saveAutoLog(bool value, QObject *context, Completion<Done> done = {});

    // Where the persistent copy lives: "settings.json" in QStandardPaths::AppConfigLocation.
    static QString storePath();
    // Tests only: forget the loaded store so that the next request loads the file again, as a
    // restart of the program would; with a path, keep the persistent copy there from now on.
    static void resetStoreForTesting(const QString &storePath = QString());

private:
    // Continues with the loaded store: at once when it is loaded, otherwise once its load is done.
    void _getPrefs(std::function<void(const Outcome<PreferencesStore *> &)> next);

    PreferencesStore *_prefs = nullptr;
};
