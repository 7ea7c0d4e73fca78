#pragma once

#include "services/history_types.h"
#include "services/outcome.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

class QSqlDatabase;

// How a HistoryQuery is answered. Every search walks ids (the history's time order) downwards,
// driven by the most selective thing it has: the full-text index when the query holds words (its
// own, or those of the message type, control ID and patient filters), else the index on the
// source, the invalid rows or a protocol other than TCP, else the table itself. The other filters
// are checked on the rows the driver gives. A step reads a bounded number of the driver's rows, so
// that no query runs long on one statement and a search can be dropped between two steps.
namespace HistorySearch {

// Called between steps; true: stop, the caller no longer wants the answer.
using Cancelled = std::function<bool()>;

struct Plan
{
    enum class Driver { FullText, Source, Invalid, Protocol, All };
    Driver driver = Driver::All;
    // The full-text expression (every token quoted), when the driver is the full-text index.
    QString match;
    // The source's or the protocol's text, when it drives.
    QVariant driverValue;
    // Checks on the row's columns (over `p`): an SQL condition with `?` placeholders for
    // `values`, or empty.
    QString condition;
    QVariantList values;
    // Checks on the text of every row (over `b`, its body), and on the text of the rows the
    // full-text index does not hold yet (the words it would have found), with their values.
    QString textCheck;
    QVariantList textValues;
    QString unindexedCheck;
    QVariantList unindexedValues;
    // The ids of the date range, inclusive.
    qint64 lowId = 0;
    qint64 highId = 0;
    // The query cannot match anything (its range is empty).
    bool empty = false;
};

Plan plan(const HistoryQuery &query);

// Up to `limit` matching rows below `cursor` (none: from the newest), newest first.
Outcome<HistoryPage> page(QSqlDatabase &db, const Plan &plan, std::optional<qint64> cursor,
                          int limit, const Cancelled &cancelled = {});
// How many rows match. Steps of a bounded size, `cancelled` asked between them.
Outcome<qint64> count(QSqlDatabase &db, const Plan &plan, const Cancelled &cancelled = {});

// The stored packets with these ids, in the order given; an id not found is left out.
Outcome<QList<HistoryRecord>> records(QSqlDatabase &db, const QList<qint64> &ids);

} // namespace HistorySearch
