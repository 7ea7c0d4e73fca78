#pragma once

#include "models/packet.h"
#include "services/diagnostics.h"
#include "services/environment.h"
#include "services/history_store.h"
#include "support/completion.h"
#include "support/local_clock.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

// A history in a temporary folder: the real SQLite file, its own diagnostics, and a clock the test
// may set (milliseconds since 1970; the second of March 2026 until set).
class TempHistory
{
public:
    explicit TempHistory(HistoryConfig config = enabledConfig(), Environment environment = {})
    {
        environment.historyDirectory = _dir.path();
        environment.clock = [this] {
            return _now;
        };
        _environment = environment;
        _store = std::make_unique<HistoryStore>(_environment, diagnostics, config);
    }

    static HistoryConfig enabledConfig()
    {
        HistoryConfig config;
        config.enabled = true;
        return config;
    }

    HistoryStore &store() { return *_store; }
    QString folder() const { return _dir.path(); }
    QString file() const { return _dir.filePath(QStringLiteral("history.sqlite")); }
    void setNow(qint64 msSince1970) { _now = msSince1970; }
    // Ends the store (as the program ends) and makes a new one over the same folder.
    void reopen(HistoryConfig config = enabledConfig())
    {
        _store.reset();
        _store = std::make_unique<HistoryStore>(_environment, diagnostics, config);
    }
    void close() { _store.reset(); }

    Diagnostics diagnostics;

private:
    QTemporaryDir _dir;
    // The tests' packets are from the first of March 2026: within the 30 days of the age limit.
    qint64 _now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          localTime(2026, 3, 2, 0, 0, 0, 0).time_since_epoch())
                          .count();
    Environment _environment;
    std::unique_ptr<HistoryStore> _store;
};

// A connection of the test's own to a history file, closed with it.
class Inspect
{
public:
    explicit Inspect(const QString &file)
        : _name(QStringLiteral("inspect-%1").arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _name);
        db.setDatabaseName(file);
        db.open();
    }
    ~Inspect()
    {
        QSqlDatabase::database(_name).close();
        QSqlDatabase::removeDatabase(_name);
    }

    // The first column of the first row of `sql`.
    QVariant value(const QString &sql) const
    {
        QSqlQuery query(QSqlDatabase::database(_name));
        if (!query.exec(sql) || !query.next())
            return QVariant();
        return query.value(0);
    }
    QVariantList column(const QString &sql) const
    {
        QVariantList values;
        QSqlQuery query(QSqlDatabase::database(_name));
        query.exec(sql);
        while (query.next())
            values.append(query.value(0));
        return values;
    }
    QSqlDatabase database() const { return QSqlDatabase::database(_name); }

private:
    QString _name;
};

// A packet as the listener makes it, received at the given local time.
inline std::shared_ptr<const Packet> receivedAt(std::chrono::system_clock::time_point time,
                                                const QString &text,
                                                const QString &source = QStringLiteral("10.0.0.7"),
                                                const QString &protocol = QStringLiteral("TCP"))
{
    return Packet::received(Packet::formatTimestamp(time), protocol, source, text);
}

// An HL7 message with the given control ID, patient and type.
inline QString hl7(const QString &controlId, const QString &patientId = QStringLiteral("MRN1"),
                   const QString &patientName = QStringLiteral("DOE^JOHN"),
                   const QString &type = QStringLiteral("ORU^R01^ORU_R01"))
{
    return QStringLiteral("MSH|^~\\&|LAB|HOSP|LIS|HOSP|20261214130854||%1|%2|P|2.5\r"
                          "PID|1||%3^^^HOSP^MR||%4||19750412|F\r"
                          "OBX|1|NM|718-7^Hemoglobin^LN||13.2|g/dL|12-16|N|||F\r")
            .arg(type, controlId, patientId, patientName);
}

// Every stored packet of `store` whose id is in `ids`, waited for.
inline QList<HistoryRecord> loadRecords(HistoryStore &store, const QList<qint64> &ids)
{
    Result<QList<HistoryRecord>> result;
    store.loadRecords(ids, nullptr, result.sink());
    const Outcome<QList<HistoryRecord>> outcome = wait(result, 10000);
    return outcome.ok() ? outcome.value() : QList<HistoryRecord>();
}
