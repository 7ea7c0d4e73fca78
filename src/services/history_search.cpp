/*
 * Turns a HistoryQuery into a Plan of SQL pieces and runs it over the history database, newest
 * packet first. plan picks one driver: the full-text index, the source, the invalid flag, a
 * protocol other than TCP, or else every packet. The driver's rows between lowId and highId are
 * the candidates, and every other filter becomes a check on each candidate joined with its packets
 * row, reading bodies only where a text must be searched. page reads candidates in growing steps
 * below a cursor and count in fixed steps or straight from the driver, both stopping between steps
 * when `cancelled` says so; records then loads whole packets for chosen ids.
 */
#include "services/history_search.h"

#include "services/history_database.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <limits>

namespace HistorySearch {

namespace {

using Driver = Plan::Driver;

// Rows a page step reads from its driver at most: the first step reads a little more than a
// page, each later one four times as many, up to this.
constexpr int maxStep = 5000;
// The number of candidates count reads in each step.
constexpr int countStep = 20000;

// Makes a token one quoted full-text phrase, doubling any quote in it: a"b becomes "a""b", so no
// token is read as query syntax.
QString quoted(const QString &token)
{
    QString text = token;
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

// Whether every character fits in one Latin-1 byte, so that toLatin1 keeps it unchanged.
bool isLatin1(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

// ASCII letters to lower case, all else unchanged: what SQLite's lower() does to the stored text.
QByteArray asciiLower(QByteArray bytes)
{
    for (char &c : bytes) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return bytes;
}

// Every token must be present, and with lastIsPrefix the last may begin a longer word: {"abc",
// "de"} gives ("abc" AND "de"*).
QString allOf(const QStringList &tokens, bool lastIsPrefix)
{
    QStringList terms;
    for (qsizetype i = 0; i < tokens.size(); ++i)
        terms.append(quoted(tokens.at(i)) + (lastIsPrefix && i == tokens.size() - 1 ? "*" : ""));
    return u'(' + terms.join(QStringLiteral(" AND ")) + u')';
}

// The id bounds of a time, clamped so that shifting cannot overflow.
qint64 idOf(const QDateTime &time, bool upper)
{
    // ms is clamped to ±(max >> serialBits), so multiplying by 2^serialBits cannot overflow. The
    // lower id is ms × 2^serialBits and the upper adds 2^serialBits − 1, so the range covers every
    // id of its last millisecond.
    constexpr qint64 limit = std::numeric_limits<qint64>::max() >> HistoryDatabase::serialBits;
    const qint64 ms = std::clamp(time.toMSecsSinceEpoch(), -limit, limit);
    const qint64 id = ms * (qint64(1) << HistoryDatabase::serialBits);
    return upper ? id + ((qint64(1) << HistoryDatabase::serialBits) - 1) : id;
}

// Collects conditions that must all hold, with their positional values in the order of their
// placeholders.
class Builder
{
public:
    void require(const QString &sql, const QVariantList &values)
    {
        _conditions.append(sql);
        _values += values;
    }
    QString condition() const
    {
        // Empty when nothing was required.
        return _conditions.isEmpty() ? QString() : u'(' + _conditions.join(") AND (") + u')';
    }
    const QVariantList &values() const { return _values; }

private:
    QStringList _conditions;
    QVariantList _values;
};

// A field equal to `value`, or beginning with `value` and a component separator.
void fieldLike(Builder &builder, const QStringList &columns, const QString &value)
{
    QStringList alternatives;
    QVariantList values;
    for (const QString &column : columns) {
        // Each column either equals the value or its first size + 1 characters are the value and
        // "^": for "ADT", "ADT" and "ADT^A01" pass but "ADTX" does not. The columns are
        // alternatives joined by OR, with three values each.
        alternatives.append(QStringLiteral("%1 = ? OR substr(%1, 1, ?) = ?").arg(column));
        values << value << value.size() + 1 << QString(value + u'^');
    }
    builder.require(alternatives.join(QStringLiteral(" OR ")), values);
}

// The protocol's index holds the rows of other protocols than TCP; the planner takes it when
// the query says so.
const char *const protocolIndexed = "protocol <> 'TCP' AND protocol";

// The driver's rows in the range, newest first, at most `?` of them, each with whether the
// full-text index holds its text. Rows written but not yet indexed join the full-text driver's.
QString candidates(const Plan &plan)
{
    switch (plan.driver) {
    // Up to `?` index matches and up to `?` unindexed rows, each taken newest first within the
    // range, are merged and cut to `?` again. Unindexed rows come with indexed 0 and have their
    // text checked by passing. The eight placeholders are bound by bindCandidates in this order.
    case Driver::FullText:
        return QStringLiteral(
                "SELECT id, indexed FROM (SELECT rowid AS id, 1 AS indexed FROM bodies_text "
                "WHERE bodies_text MATCH ? AND rowid <= ? AND rowid >= ? ORDER BY rowid DESC "
                "LIMIT ?) UNION ALL SELECT id, 0 FROM (SELECT id FROM unindexed WHERE id <= ? AND "
                "id >= ? ORDER BY id DESC LIMIT ?) ORDER BY id DESC LIMIT ?");
    case Driver::Source:
    case Driver::Protocol:
        // For Protocol the column becomes protocolIndexed, which gives "protocol <> 'TCP' AND
        // protocol = ?".
        return QStringLiteral("SELECT id, 1 AS indexed FROM packets WHERE %1 = ? AND id <= ? AND "
                              "id >= ? ORDER BY id DESC LIMIT ?")
                .arg(plan.driver == Driver::Source ? "source" : protocolIndexed);
    case Driver::Invalid:
        return QStringLiteral("SELECT id, 1 AS indexed FROM packets WHERE valid = 0 AND id <= ? "
                              "AND id >= ? ORDER BY id DESC LIMIT ?");
    case Driver::All:
        break;
    }
    // Driver::All: every packet in the range.
    return QStringLiteral("SELECT id, 1 AS indexed FROM packets WHERE id <= ? AND id >= ? ORDER "
                          "BY id DESC LIMIT ?");
}

void bindCandidates(QSqlQuery &query, const Plan &plan, qint64 upper, int limit)
{
    // Values go in placeholder order: match, upper, lowId and limit for the index part, then
    // upper, lowId and limit for the unindexed part, then the final limit. Callers bind passing's
    // values before these, as that expression comes first in their SQL.
    if (plan.driver == Driver::FullText) {
        for (const QVariant &value :
             {QVariant(plan.match), QVariant(upper), QVariant(plan.lowId), QVariant(limit),
              QVariant(upper), QVariant(plan.lowId), QVariant(limit), QVariant(limit)})
            query.addBindValue(value);
        return;
    }
    // Source and Protocol put the value their column must equal ahead of the range and the limit.
    if (plan.driver == Driver::Source || plan.driver == Driver::Protocol)
        query.addBindValue(plan.driverValue);
    query.addBindValue(upper);
    query.addBindValue(plan.lowId);
    query.addBindValue(limit);
}

// Whether a candidate `c` passes every check beyond its driver: SQL and its values, in order.
// The text is read only where a check needs it, and for indexed rows only when every row's
// text is checked.
std::pair<QString, QVariantList> passing(const Plan &plan)
{
    QStringList parts;
    QVariantList values;
    // The field filters, on packets as p.
    if (!plan.condition.isEmpty()) {
        parts.append(plan.condition);
        values += plan.values;
    }
    // Words the index cannot find whole: the body of every candidate is searched.
    if (!plan.textCheck.isEmpty()) {
        parts.append(QStringLiteral("(SELECT %1 FROM bodies AS b WHERE b.id = c.id)")
                             .arg(plan.textCheck));
        values += plan.textValues;
    }
    // The index already matched whole words on indexed rows, so only unindexed rows have their
    // body searched. Such checks come only with words, which always make the driver FullText.
    if (plan.driver == Driver::FullText && !plan.unindexedCheck.isEmpty()) {
        parts.append(QStringLiteral("CASE WHEN c.indexed THEN 1 ELSE (SELECT %1 FROM bodies AS b "
                                    "WHERE b.id = c.id) END")
                             .arg(plan.unindexedCheck));
        values += plan.unindexedValues;
    }
    // With no check, "1" lets every candidate pass.
    if (parts.isEmpty())
        return {QStringLiteral("1"), {}};
    return {u'(' + parts.join(QStringLiteral(") AND (")) + u')', values};
}

template<typename T>
Outcome<T> failed(const QSqlQuery &query)
{
    return Outcome<T>::failure(HistoryDatabase::errorOf(query));
}

QString directCount(const Plan &plan)
{
    // The same drivers as candidates, counted over their range with no limit.
    switch (plan.driver) {
    case Driver::FullText:
        return QStringLiteral("SELECT count(*) FROM bodies_text WHERE bodies_text MATCH ? AND "
                              "rowid <= ? AND rowid >= ?");
    case Driver::Source:
    case Driver::Protocol:
        return QStringLiteral("SELECT count(*) FROM packets WHERE %1 = ? AND id <= ? AND id >= ?")
                .arg(plan.driver == Driver::Source ? "source" : protocolIndexed);
    case Driver::Invalid:
        return QStringLiteral(
                "SELECT count(*) FROM packets WHERE valid = 0 AND id <= ? AND id >= ?");
    case Driver::All:
        break;
    }
    return QStringLiteral("SELECT count(*) FROM packets WHERE id <= ? AND id >= ?");
}

// The stored bytes, ASCII letters in lower case, hold one of `needles`.
QString holdsOneOf(const QList<QByteArray> &needles, QVariantList &values)
{
    QStringList alternatives;
    for (const QByteArray &needle : needles) {
        // The stored bytes are cast to text, lower-cased (ASCII letters only, which asciiLower
        // mirrors) and cast back, so the needle is sought as raw bytes.
        alternatives.append(
                QStringLiteral("instr(CAST(lower(CAST(b.raw AS TEXT)) AS BLOB), ?) > 0"));
        // Values are appended to the caller's list in the order of their placeholders.
        values.append(needle);
    }
    return u'(' + alternatives.join(QStringLiteral(" OR ")) + u')';
}

} // namespace

Plan plan(const HistoryQuery &query)
{
    Plan plan;
    // A missing `from` or `to` leaves the range open at that end. A `from` later than `to` makes
    // the plan empty, and page and count then return nothing without querying.
    plan.lowId =
            query.from.isValid() ? idOf(query.from, false) : std::numeric_limits<qint64>::min() + 1;
    plan.highId = query.to.isValid() ? idOf(query.to, true) : std::numeric_limits<qint64>::max();
    plan.empty = plan.lowId > plan.highId;

    QStringList terms;
    Builder checks;
    QStringList textChecks;
    QStringList unindexedChecks;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // Words are split on white space, and each must be found.
    for (const QString &typed : query.words.split(space, Qt::SkipEmptyParts)) {
        // A trailing "*" marks a prefix only on a longer word; "*" alone is searched as typed.
        const bool prefix = typed.size() > 1 && typed.endsWith(u'*');
        const QString word = prefix ? typed.chopped(1) : typed;
        const QStringList tokens = HistoryDatabase::wordsOf(word);
        // One word of letters and digits is found as a whole word (or, with "*", as the
        // beginning of one) by the index; anything else by its words in the index and then in
        // the text as typed.
        const bool oneWord = tokens.size() == 1 && tokens.first().size() == word.size();
        if (!tokens.isEmpty())
            terms.append(allOf(tokens, prefix && oneWord));
        // The stored bytes, ASCII letters in lower case, hold the word: as UTF-8 or, where it
        // can be, as Latin-1; outside ASCII as typed, in lower or in upper case.
        QList<QByteArray> needles;
        // For "Abc" all three forms give "abc" in UTF-8 and in Latin-1, one needle after
        // deduplication; a form outside Latin-1 gets only its UTF-8 needle.
        for (const QString &form : {word, word.toLower(), word.toUpper()}) {
            needles.append(asciiLower(form.toUtf8()));
            if (isLatin1(form))
                needles.append(asciiLower(form.toLatin1()));
        }
        std::sort(needles.begin(), needles.end());
        needles.erase(std::unique(needles.begin(), needles.end()), needles.end());
        // The index already matches a whole word on indexed rows, so its needles check only
        // unindexed ones; any other word's needles check every candidate's text.
        if (oneWord)
            unindexedChecks.append(holdsOneOf(needles, plan.unindexedValues));
        else
            textChecks.append(holdsOneOf(needles, plan.textValues));
    }
    // All words must hold, so their checks join with AND.
    if (!textChecks.isEmpty())
        plan.textCheck = textChecks.join(QStringLiteral(" AND "));
    if (!unindexedChecks.isEmpty())
        plan.unindexedCheck = unindexedChecks.join(QStringLiteral(" AND "));

    // The filters on fields hold words too: the index narrows them down, and the fields
    // themselves are checked on what it gives.
    const QString type = query.messageType.trimmed();
    const QString control = query.controlId.trimmed();
    const QString patient = query.patient.trimmed();
    // Their tokens join the full-text terms without prefixes, so any of these filters that has
    // tokens makes the driver FullText.
    for (const QString &field : {type, control, patient}) {
        const QStringList tokens = HistoryDatabase::wordsOf(field);
        if (!tokens.isEmpty())
            terms.append(allOf(tokens, false));
    }
    if (!type.isEmpty())
        fieldLike(checks, {QStringLiteral("p.msh9")}, type);
    // The control id must match exactly.
    if (!control.isEmpty())
        checks.require(QStringLiteral("p.msh10 = ?"), {control});
    // The patient matches either the id or the name column.
    if (!patient.isEmpty())
        fieldLike(checks, {QStringLiteral("p.pid3"), QStringLiteral("p.pid5")}, patient);

    const QString source = query.source.trimmed();
    const QString protocol = query.protocol.trimmed();
    // One driver, chosen in this order: terms, source, invalid, a protocol other than TCP; without
    // any, every packet in the range is read. TCP cannot drive, since the protocol's index holds
    // no TCP rows.
    if (!terms.isEmpty()) {
        plan.driver = Driver::FullText;
        plan.match = terms.join(QStringLiteral(" AND "));
    } else if (!source.isEmpty()) {
        plan.driver = Driver::Source;
        plan.driverValue = source;
    } else if (query.validity == HistoryQuery::Validity::Invalid) {
        plan.driver = Driver::Invalid;
    } else if (!protocol.isEmpty() && protocol != QLatin1String("TCP")) {
        plan.driver = Driver::Protocol;
        plan.driverValue = protocol;
    }
    // Filters that did not become the driver are checked on each candidate.
    if (!source.isEmpty() && plan.driver != Driver::Source)
        checks.require(QStringLiteral("p.source = ?"), {source});
    if (!protocol.isEmpty() && plan.driver != Driver::Protocol)
        checks.require(QStringLiteral("p.protocol = ?"), {protocol});
    // Valid has no driver of its own, so it is always a check.
    if (query.validity == HistoryQuery::Validity::Valid)
        checks.require(QStringLiteral("p.valid = 1"), {});
    else if (query.validity == HistoryQuery::Validity::Invalid && plan.driver != Driver::Invalid)
        checks.require(QStringLiteral("p.valid = 0"), {});

    plan.condition = checks.condition();
    plan.values = checks.values();
    return plan;
}

// Fills at most `limit` rows below `cursor`, or from highId, newest first. The returned cursor is
// the last candidate read, and passing it back goes on below it.
Outcome<HistoryPage> page(QSqlDatabase &db, const Plan &plan, std::optional<qint64> cursor,
                          int limit, const Cancelled &cancelled)
{
    HistoryPage result;
    result.complete = true;
    // Nothing to read: an empty plan, no room, or a cursor at or below the range's low end.
    if (plan.empty || limit <= 0 || (cursor && *cursor <= plan.lowId))
        return Outcome<HistoryPage>::success(result);
    // The cursor itself was already read, so reading starts one below it and never above highId.
    qint64 upper = cursor ? std::min(*cursor - 1, plan.highId) : plan.highId;
    const auto [pass, passValues] = passing(plan);
    // The candidates come out of their co-routine in id order, newest first, and are read no
    // further than needed.
    const QString sql =
            QStringLiteral("SELECT c.id, %1, p.timestamp, p.protocol, p.tls, p.source, "
                           "p.valid, p.error, p.msh9, p.msh10, p.msh12, p.pid3, p.pid5, "
                           "p.size, a.code FROM (%2) AS c CROSS JOIN packets AS p ON "
                           "p.id = c.id LEFT JOIN answers AS a ON a.id = c.id")
                    .arg(pass, candidates(plan));
    // The first step reads twice the limit, at least 64, and each later step four times more,
    // capped at maxStep: limit 50 gives 100, 400, 1600, 5000, 5000.
    int step = std::min(maxStep, std::max(64, limit * 2));
    QSqlQuery query(db);
    query.setForwardOnly(true);
    for (;;) {
        // Prepared again each step after finish. passing's values come first, as its expression
        // precedes the candidates in the SQL.
        if (!query.prepare(sql))
            return failed<HistoryPage>(query);
        for (const QVariant &value : passValues)
            query.addBindValue(value);
        bindCandidates(query, plan, upper, step);
        if (!query.exec())
            return failed<HistoryPage>(query);
        // read counts candidates, passing or not, and last is the lowest id seen; they tell
        // whether the driver ran out and where the next step starts.
        int read = 0;
        qint64 last = upper;
        while (query.next()) {
            ++read;
            last = query.value(0).toLongLong();
            // Column 1 is the passing expression; a candidate that fails it still moves last down.
            if (!query.value(1).toBool())
                continue;
            HistoryRow row;
            row.id = last;
            row.timestamp = query.value(2).toString();
            row.protocol = query.value(3).toString();
            row.tls = query.value(4).toBool();
            row.source = query.value(5).toString();
            row.valid = query.value(6).toBool();
            row.error = query.value(7).toString();
            row.messageType = query.value(8).toString();
            row.controlId = query.value(9).toString();
            row.version = query.value(10).toString();
            row.patientId = query.value(11).toString();
            row.patientName = query.value(12).toString();
            row.size = query.value(13).toLongLong();
            // answers is a LEFT JOIN, so a null code means no answer was stored.
            row.answered = !query.value(14).isNull();
            row.answerCode = query.value(14).toString();
            result.rows.append(std::move(row));
            if (result.rows.size() == limit) {
                // Whether anything is left is known only by looking: the next page will.
                result.cursor = last;
                result.complete = last <= plan.lowId;
                return Outcome<HistoryPage>::success(result);
            }
        }
        // next() also returns false on an error, which only lastError tells apart from the end.
        if (query.lastError().isValid())
            return failed<HistoryPage>(query);
        query.finish();
        // Fewer candidates than asked means the driver has none left in the range, so the page is
        // complete.
        if (read < step || last <= plan.lowId)
            return Outcome<HistoryPage>::success(result);
        // The next step reads below the last candidate.
        upper = last - 1;
        // Kept so that a page cut short by cancellation can be resumed.
        result.cursor = last;
        // Cancellation is looked at only between steps; the rows found so far come back with
        // complete false.
        if (cancelled && cancelled()) {
            result.complete = false;
            return Outcome<HistoryPage>::success(result);
        }
        step = std::min(maxStep, step * 4);
    }
}

// The number of packets the plan matches in its whole range.
Outcome<qint64> count(QSqlDatabase &db, const Plan &plan, const Cancelled &cancelled)
{
    if (plan.empty)
        return Outcome<qint64>::success(0);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    qint64 total = 0;
    // With no check on packets or on every text, each candidate counts, so the driver's index
    // answers alone; unindexedCheck may still apply to unindexed rows.
    if (plan.condition.isEmpty() && plan.textCheck.isEmpty()) {
        // The driver alone decides: one count over its index, and for words the rows not yet
        // indexed that hold them.
        if (!query.prepare(directCount(plan)))
            return failed<qint64>(query);
        if (plan.driver == Driver::FullText)
            query.addBindValue(plan.match);
        else if (plan.driver == Driver::Source || plan.driver == Driver::Protocol)
            query.addBindValue(plan.driverValue);
        // Placeholders: the driver's value where it has one, then highId and lowId.
        query.addBindValue(plan.highId);
        query.addBindValue(plan.lowId);
        if (!query.exec() || !query.next())
            return failed<qint64>(query);
        total = query.value(0).toLongLong();
        query.finish();
        // Only full-text counts with whole words need the unindexed rows as well; rows the index
        // matched are already in total.
        if (plan.driver != Driver::FullText || plan.unindexedCheck.isEmpty())
            return Outcome<qint64>::success(total);
        if (!query.prepare(QStringLiteral("SELECT count(*) FROM unindexed AS c WHERE c.id <= ? AND "
                                          "c.id >= ? AND (SELECT %1 FROM bodies AS b WHERE "
                                          "b.id = c.id)")
                                   .arg(plan.unindexedCheck)))
            return failed<qint64>(query);
        // The range first, then the needles, in the order of their placeholders.
        query.addBindValue(plan.highId);
        query.addBindValue(plan.lowId);
        for (const QVariant &value : plan.unindexedValues)
            query.addBindValue(value);
        if (!query.exec() || !query.next())
            return failed<qint64>(query);
        return Outcome<qint64>::success(total + query.value(0).toLongLong());
    }
    const auto [pass, passValues] = passing(plan);
    // Each step counts the candidates read, sums the passing expression for the matches and takes
    // the lowest id to go on below.
    const QString sql =
            QStringLiteral("SELECT count(*), sum(%1), min(c.id) FROM (%2) AS c CROSS JOIN packets "
                           "AS p ON p.id = c.id")
                    .arg(pass, candidates(plan));
    qint64 upper = plan.highId;
    for (;;) {
        if (!query.prepare(sql))
            return failed<qint64>(query);
        for (const QVariant &value : passValues)
            query.addBindValue(value);
        bindCandidates(query, plan, upper, countStep);
        if (!query.exec() || !query.next())
            return failed<qint64>(query);
        // On an empty step read is 0 and the null sum and min read as 0, so the loop ends with
        // total unchanged.
        const qint64 read = query.value(0).toLongLong();
        total += query.value(1).toLongLong();
        const qint64 last = query.value(2).toLongLong();
        query.finish();
        if (read < countStep || last <= plan.lowId)
            return Outcome<qint64>::success(total);
        // Unlike page, a cancelled count gives no partial total but a failure.
        if (cancelled && cancelled())
            return Outcome<qint64>::failure(QStringLiteral("Cancelled"));
        upper = last - 1;
    }
}

// Loads the whole stored packet, with its answer if one was stored, for each id in the given
// order. An id without both a packets and a bodies row is left out, so the list can be shorter
// than ids.
Outcome<QList<HistoryRecord>> records(QSqlDatabase &db, const QList<qint64> &ids)
{
    QList<HistoryRecord> found;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral(
                "SELECT p.timestamp, p.protocol, p.tls, p.source, p.version, p.utc_offset, "
                "b.raw, a.bytes, a.code, a.sent_us, p.received_us FROM packets AS p CROSS JOIN "
                "bodies AS b ON "
                "b.id = p.id LEFT JOIN answers AS a ON a.id = p.id WHERE p.id = ?")))
        return failed<QList<HistoryRecord>>(query);
    // One statement, prepared once, runs with one bound id per pass.
    for (const qint64 id : ids) {
        query.addBindValue(id);
        if (!query.exec())
            return failed<QList<HistoryRecord>>(query);
        if (!query.next())
            continue;
        HistoryRecord record;
        record.id = id;
        record.receivedUs = query.value(10).toLongLong();
        record.utcOffsetSeconds = query.value(5).toInt();
        const QVariant version = query.value(4);
        // A null version is passed as nullopt, so the packet is restored without one.
        record.packet = HistoryDatabase::restorePacket(
                query.value(0).toString(), query.value(1).toString(), query.value(3).toString(),
                query.value(6).toByteArray(),
                version.isNull() ? std::nullopt : std::optional<QString>(version.toString()),
                query.value(2).toBool());
        // a.bytes is null when there is no answers row, which leaves record.answer unset.
        if (!query.value(7).isNull())
            record.answer = HistoryAnswer {query.value(7).toByteArray(), query.value(8).toString(),
                                           query.value(9).toLongLong()};
        found.append(std::move(record));
        // Releases the result before the next execution.
        query.finish();
    }
    return Outcome<QList<HistoryRecord>>::success(found);
}

} // namespace HistorySearch
