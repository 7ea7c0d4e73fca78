#pragma once

#include "services/history_types.h"
#include "services/outcome.h"

#include <QByteArray>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QSqlDatabase;

// The history's SQLite file as both of its threads see it: the schema and its migrations, the
// settings of a connection, and how a packet becomes a row and a row a packet again.
//
// A row's id is its received time in milliseconds since 1970 (UTC) shifted left by `serialBits`,
// plus a serial for packets of the same millisecond: ids are the history's time order, so the
// newest rows of any search, full-text ones included, are read by walking ids downwards. (Whole
// milliseconds keep the ids' steps, and with them the full-text index, small.)
namespace HistoryDatabase {

inline constexpr int schemaVersion = 1;
inline constexpr int serialBits = 10;
inline constexpr int pageSize = 16384;

QString fileName(); // "history.sqlite"

// One migration: takes the schema from version `to - 1` to `to`.
struct Migration
{
    int to;
    std::function<Outcome<Done>(QSqlDatabase &)> apply;
};
// Every migration from an empty file on, in order.
QList<Migration> migrations();
// The schema version the file holds: 0 for an empty file. Fails for a file that holds tables but
// no version (not a history file).
Outcome<int> storedVersion(QSqlDatabase &db);
// Brings the file to the last of `steps`, each step in a transaction of its own. Fails, changing
// nothing, for a file written by a later version of the program.
Outcome<int> migrate(QSqlDatabase &db, const QList<Migration> &steps = migrations());

// Opens `db` (already added under its name, QSQLITE) on the file at `path` for writing: WAL,
// synchronous NORMAL, secure delete, and at most `maxBytes` (0: no limit). Creates the folder.
Outcome<Done> openForWriting(QSqlDatabase &db, const QString &path, qint64 maxBytes);
// Opens `db` on an existing file for reading only; fails when there is no file. False when the
// file holds no tables yet (the writer is making it): nothing to read, and a later open may find
// the schema.
Outcome<bool> openForReading(QSqlDatabase &db, const QString &path);

// Runs `sql`; fails with SQLite's reason.
Outcome<Done> exec(QSqlDatabase &db, const QString &sql);
// Why the last statement of `query` failed.
QString errorOf(const QSqlQuery &query);

// A statement run many times with new values, which are written in place into the list the driver
// binds from: QSqlQuery::bindValue() looks every place up under a name it makes for it, and costs
// more than SQLite's own insert of the row.
class Statement
{
public:
    explicit Statement(const QSqlDatabase &db);
    // Prepares `sql`, which has `count` positional placeholders ("?").
    bool prepare(const QString &sql, int count);
    // The value of the placeholder `index` (from 0) for the next exec(); values stay until set
    // again.
    QVariant &operator[](qsizetype index) { return (*_values)[index]; }
    bool exec() { return _query.exec(); }
    QSqlQuery &query() { return _query; }

private:
    QSqlQuery _query;
    QVariantList *_values = nullptr;
};

// The local time stamp text of a packet ("yyyy-MM-dd hh:mm:ss.zzz" and optionally three more
// digits) read in the local time zone; none when the text is not in that form.
struct ReceivedTime
{
    qint64 us = 0;
    int utcOffsetSeconds = 0;
};
std::optional<ReceivedTime> parseTimestamp(QStringView timestamp);

// The columns a search filters on, read from the text as the packet's own readers read it.
struct Fields
{
    QString messageType; // MSH-9
    QString controlId;   // MSH-10
    QString version;     // MSH-12
    QString patientId;   // PID-3
    QString patientName; // PID-5
};
Fields fieldsOf(QStringView raw);

// The words of a text as the full-text index holds them, in lower case: runs of letters and
// digits, except numbers of one or two digits.
QStringList wordsOf(QStringView text);
// What the full-text index takes for a packet's bytes, in UTF-8: its distinct words read as
// Latin-1 and, where the bytes are UTF-8 with letters outside ASCII, read as UTF-8 too.
QByteArray indexText(const QByteArray &bytes);

// A packet's identity for imports: its time stamp text, its source and its bytes, hashed.
qint64 digest(const QString &timestamp, const QString &source, const QByteArray &bytes);

// The packet a row holds, rebuilt as it was recorded: validated again from the same text, its
// version as stored (none stays none), and its TLS mark.
std::shared_ptr<const Packet> restorePacket(const QString &timestamp, const QString &protocol,
                                            const QString &source, const QByteArray &bytes,
                                            const std::optional<QString> &version, bool tls);

} // namespace HistoryDatabase
