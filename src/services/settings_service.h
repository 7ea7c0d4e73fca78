#pragma once

#include "services/ack_builder.h"
#include "services/outcome.h"

#include <QObject>
#include <QString>

class PreferencesStore;

// Every stored setting read at once, each with its own outcome, so that each caller keeps its own
// rule for a failed read (the shell stops at the first failed key in its order, the settings page
// applies none). When the store cannot be loaded every key fails with the store's error.
// A new key is a field here, a field in PageSettings if the settings page saves it, and a line in
// SettingsService::load and save.
struct StoredSettings
{
    Outcome<QString> ip;
    Outcome<qint64> port;
    Outcome<QString> protocol;
    Outcome<QString> language;
    Outcome<bool> autoAck;
    // Never fails for its own value: a stored text the program does not know, or a value of
    // another type, reads as Fixed, so that it cannot keep the other settings from applying.
    Outcome<AckMode> ackMode;
    Outcome<bool> autoLog;
    // TLS for the TCP listener and the paths of its PEM files (empty: not set).
    Outcome<bool> tls;
    Outcome<QString> tlsCertificate;
    Outcome<QString> tlsKey;
    Outcome<QString> tlsClientCa;
};

// What the settings page saves with its one button, written in this order.
struct PageSettings
{
    QString ip;
    qint64 port = 0;
    QString protocol;
    QString language;
    bool autoAck = false;
    AckMode ackMode = AckMode::Fixed;
    bool tls = false;
    QString tlsCertificate;
    QString tlsKey;
    QString tlsClientCa;
};

// Typed access to the operator's settings. Every SettingsService of the process shares the
// application's one store, loaded once and read from memory; a write goes into memory at once and
// then to the persistent copy, a JSON file in the application's configuration folder, written
// atomically.
//
// Every operation returns at once and completes later on `context`'s event loop (dropped when
// `context` is gone). A read fails when the store cannot be loaded or when the key holds a value
// of another type. A write fails only when the store cannot be loaded (its file is then never
// overwritten); a write whose persistent copy could not be written completes as a success whose
// `Done::notWritten` gives the reason, the value holding in memory for this run.
class SettingsService
{
public:
    // `store` must outlive this object.
    explicit SettingsService(PreferencesStore &store);

    void getIp(QObject *context, Completion<QString> done);
    void getPort(QObject *context, Completion<qint64> done);
    void getProtocol(QObject *context, Completion<QString> done);
    void getLanguage(QObject *context, Completion<QString> done);
    void getAutoAck(QObject *context, Completion<bool> done);
    // Stored as its text ("fixed", "accept", "validate", "reject"); read like
    // StoredSettings::ackMode.
    void getAckMode(QObject *context, Completion<AckMode> done);
    void getAutoLog(QObject *context, Completion<bool> done);

    // All stored values at once, from one obtaining of the store.
    void load(QObject *context, std::function<void(const StoredSettings &)> done);
    // The page's values, each key written in PageSettings' order. Fails, writing nothing, when the
    // store cannot be loaded; otherwise completes as a success whose `Done::notWritten` holds the
    // first reason a write did not reach the disk (the values hold in memory all the same).
    void save(const PageSettings &values, QObject *context, Completion<Done> done = {});

    void saveIp(const QString &value, QObject *context, Completion<Done> done = {});
    void savePort(qint64 value, QObject *context, Completion<Done> done = {});
    void saveProtocol(const QString &value, QObject *context, Completion<Done> done = {});
    void saveLanguage(const QString &value, QObject *context, Completion<Done> done = {});
    void saveAutoAck(bool value, QObject *context, Completion<Done> done = {});
    void saveAckMode(AckMode value, QObject *context, Completion<Done> done = {});
    void saveAutoLog(bool value, QObject *context, Completion<Done> done = {});

private:
    // Continues with the loaded store: at once when it is loaded, otherwise once its load is done.
    void _getPrefs(std::function<void(const Outcome<PreferencesStore *> &)> next);

    PreferencesStore &_prefs;
};
