#pragma once

#include "models/answer_fault.h"
#include "services/ack_builder.h"
#include "services/outcome.h"

#include <QObject>
#include <QString>

class PreferencesStore;

// Every stored setting read at once, each with its own outcome, so that each caller keeps its own
// rule for a failed read (the shell stops at the first failed key in its order, the settings page
// applies none of its five). When the store cannot be loaded every key fails with the store's
// error.
//
// The keys are declared once, in the table of settings_service.cpp: name, type, default and how a
// stored value of another type reads. A new key is its row there and its field here (and in
// PageSettings when the settings page saves it); loading, the per-key outcomes and the ordered
// save follow from the row.
struct StoredSettings
{
    Outcome<QString> ip;
    Outcome<qint64> port;
    Outcome<QString> protocol;
    Outcome<QString> language;
    Outcome<bool> autoAck;
    // Fails only with the store: a stored text the program does not know, or a value of another
    // type, reads as Fixed, so that it cannot keep the other settings from applying.
    Outcome<AckMode> ackMode;
    Outcome<bool> autoLog;
    // TLS for the TCP listener and the paths of its PEM files (empty: not set). A stored value of
    // another type fails its read: it never reads as "off" or "not set".
    Outcome<bool> tls;
    Outcome<QString> tlsCertificate;
    Outcome<QString> tlsKey;
    Outcome<QString> tlsClientCa;
    // The Send page's target, stored when a run starts. A stored value of another type, or one
    // out of range (a port past 65535, an empty host, a framing it does not know), reads as the
    // key's default, except sendTls: that one fails its read, and the page then shows TLS on.
    Outcome<QString> sendHost;
    Outcome<qint64> sendPort;
    Outcome<QString> sendFraming; // "mllp" or "unframed"
    Outcome<qint64> sendTimeoutMs;
    Outcome<bool> sendTls;
    Outcome<QString> sendServerCa;
    Outcome<QString> sendClientCertificate;
    Outcome<QString> sendClientKey;
    // Answer faults, for testing a sender: the delay of every answer in ms (0 to 600,000), the
    // fault and every how many messages it applies (1 and up). Like `ackMode`, a stored value of
    // another type, out of range or naming no fault reads as the default.
    Outcome<qint64> faultDelayMs;
    Outcome<AnswerFault> fault;
    Outcome<qint64> faultEvery;
    // The history: whether it records, and its age (days) and size (MiB) limits. A stored value
    // of another type, or a limit below 1, reads as the key's default.
    Outcome<bool> history;
    Outcome<qint64> historyDays;
    Outcome<qint64> historyMaxMb;

    // False when the store itself could not be loaded.
    bool storeLoaded = false;

    // The value read for `field`, or its key's default when it could not be read.
    template<typename T>
    T orDefault(Outcome<T> StoredSettings::*field) const;
};

// What the settings page saves with its one button, written in the table's order.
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
    qint64 faultDelayMs = 0;
    AnswerFault fault = AnswerFault::None;
    qint64 faultEvery = 1;
    bool history = false;
    qint64 historyDays = 30;
    qint64 historyMaxMb = 1024;
};

// What the Send page stores when a run starts, written in the table's order.
struct SendSettings
{
    QString host;
    qint64 port = 0;
    QString framing;
    qint64 timeoutMs = 0;
    bool tls = false;
    QString serverCa;
    QString clientCertificate;
    QString clientKey;

    // The stored texts of the two framings.
    static constexpr QLatin1String mllp {"mllp"};
    static constexpr QLatin1String unframed {"unframed"};
};

// How a stored value of another type than its key's (or a choice the program does not know)
// reads.
enum class WrongValue {
    // The read fails with the reason; its caller keeps what it had.
    Fails,
    // The read gives the key's default, so that a stray value never stops the others.
    IsDefault,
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

    // Every key at its default, as a first start with nothing stored reads them.
    static const StoredSettings &defaults();

    // All stored values at once, from one obtaining of the store.
    void load(QObject *context, std::function<void(const StoredSettings &)> done);
    // The page's values, each key written in PageSettings' order. Fails, writing nothing, when the
    // store cannot be loaded; otherwise completes as a success whose `Done::notWritten` holds the
    // first reason a write did not reach the disk (the values hold in memory all the same).
    void save(const PageSettings &values, QObject *context, Completion<Done> done = {});
    // The Send page's values, as save() writes the settings page's.
    void saveSend(const SendSettings &values, QObject *context, Completion<Done> done = {});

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
    // The single read and write of the key whose place in a load is `field`.
    template<typename T>
    void _get(Outcome<T> StoredSettings::*field, QObject *context, Completion<T> done);
    template<typename T>
    void _set(Outcome<T> StoredSettings::*field, T value, QObject *context, Completion<Done> done);

    PreferencesStore &_prefs;
};

template<typename T>
T StoredSettings::orDefault(Outcome<T> StoredSettings::*field) const
{
    const Outcome<T> &read = this->*field;
    return read.ok() ? read.value() : (SettingsService::defaults().*field).value();
}
