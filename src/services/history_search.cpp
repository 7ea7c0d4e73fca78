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
constexpr int countStep = 20000;

QString quoted(const QString &token)
{
    QString text = token;
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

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

// Runs of ASCII letters and digits: the tokens the index finds in text whose other bytes are
// not UTF-8 (a Latin-1 byte stands between tokens there).
QStringList asciiTokensOf(QStringView text)
{
    QStringList tokens;
    QString current;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) {
            current += c;
        } else if (!current.isEmpty()) {
            tokens.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        tokens.append(current);
    return tokens;
}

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
    constexpr qint64 limit = std::numeric_limits<qint64>::max() >> HistoryDatabase::serialBits;
    const qint64 us =
            std::clamp(time.toMSecsSinceEpoch() * 1000 + (upper ? 999 : 0), -limit, limit);
    const qint64 id = us * (qint64(1) << HistoryDatabase::serialBits);
    return upper ? id + ((qint64(1) << HistoryDatabase::serialBits) - 1) : id;
}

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
        alternatives.append(QStringLiteral("%1 = ? OR substr(%1, 1, ?) = ?").arg(column));
        values << value << value.size() + 1 << QString(value + u'^');
    }
    builder.require(alternatives.join(QStringLiteral(" OR ")), values);
}

QString candidates(const Plan &plan)
{
    switch (plan.driver) {
    case Driver::FullText:
        return QStringLiteral("SELECT rowid AS id FROM bodies_text WHERE bodies_text MATCH ? AND "
                              "rowid <= ? AND rowid >= ? ORDER BY rowid DESC LIMIT ?");
    case Driver::Source:
    case Driver::Protocol:
        return QStringLiteral("SELECT id FROM packets WHERE %1 = ? AND id <= ? AND id >= ? "
                              "ORDER BY id DESC LIMIT ?")
                .arg(plan.driver == Driver::Source ? "source" : "protocol");
    case Driver::Invalid:
        return QStringLiteral("SELECT id FROM packets WHERE valid = 0 AND id <= ? AND id >= ? "
                              "ORDER BY id DESC LIMIT ?");
    case Driver::All:
        break;
    }
    return QStringLiteral("SELECT id FROM packets WHERE id <= ? AND id >= ? ORDER BY id DESC "
                          "LIMIT ?");
}

QString directCount(const Plan &plan)
{
    switch (plan.driver) {
    case Driver::FullText:
        return QStringLiteral("SELECT count(*) FROM bodies_text WHERE bodies_text MATCH ? AND "
                              "rowid <= ? AND rowid >= ?");
    case Driver::Source:
    case Driver::Protocol:
        return QStringLiteral("SELECT count(*) FROM packets WHERE %1 = ? AND id <= ? AND id >= ?")
                .arg(plan.driver == Driver::Source ? "source" : "protocol");
    case Driver::Invalid:
        return QStringLiteral(
                "SELECT count(*) FROM packets WHERE valid = 0 AND id <= ? AND id >= ?");
    case Driver::All:
        break;
    }
    return QStringLiteral("SELECT count(*) FROM packets WHERE id <= ? AND id >= ?");
}

// The driver's values: its own (the expression, the source or the protocol), then the range.
void bindCandidates(QSqlQuery &query, const Plan &plan, qint64 upper, int limit)
{
    if (plan.driver == Driver::FullText)
        query.addBindValue(plan.match);
    else if (plan.driver == Driver::Source || plan.driver == Driver::Protocol)
        query.addBindValue(plan.values.value(0));
    query.addBindValue(upper);
    query.addBindValue(plan.lowId);
    query.addBindValue(limit);
}

// The values of `plan.condition` (after the driver's own value, which leads `values` for the
// source and protocol drivers).
QVariantList conditionValues(const Plan &plan)
{
    if (plan.driver == Driver::Source || plan.driver == Driver::Protocol)
        return plan.values.mid(1);
    return plan.values;
}

QString joins(const Plan &plan)
{
    QString sql = QStringLiteral(" CROSS JOIN packets AS p ON p.id = c.id");
    if (plan.needsBody)
        sql += QStringLiteral(" CROSS JOIN bodies AS b ON b.id = c.id");
    return sql;
}

template<typename T>
Outcome<T> failed(const QSqlQuery &query)
{
    return Outcome<T>::failure(HistoryDatabase::errorOf(query));
}

} // namespace

QStringList tokensOf(QStringView word)
{
    QStringList tokens;
    QString current;
    for (const QChar c : word) {
        if (c.isLetterOrNumber()) {
            current += c;
        } else if (!current.isEmpty()) {
            tokens.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        tokens.append(current);
    return tokens;
}

Plan plan(const HistoryQuery &query)
{
    Plan plan;
    plan.lowId =
            query.from.isValid() ? idOf(query.from, false) : std::numeric_limits<qint64>::min() + 1;
    plan.highId = query.to.isValid() ? idOf(query.to, true) : std::numeric_limits<qint64>::max();
    plan.empty = plan.lowId > plan.highId;

    QStringList terms;
    Builder checks;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const QString &typed : query.words.split(space, Qt::SkipEmptyParts)) {
        const bool prefix = typed.size() > 1 && typed.endsWith(u'*');
        const QString word = prefix ? typed.chopped(1) : typed;
        const QStringList tokens = tokensOf(word);
        if (isAscii(word)) {
            if (!tokens.isEmpty())
                terms.append(allOf(tokens, prefix));
            // One token is a whole word; anything else must also stand in the text as typed.
            if (tokens.size() == 1 && tokens.first().size() == word.size())
                continue;
        } else {
            // Text in UTF-8 is indexed in words; text in a one-byte character set has its
            // letters outside ASCII between words, and only its ASCII runs are words there.
            QStringList alternatives;
            if (!tokens.isEmpty())
                alternatives.append(allOf(tokens, prefix));
            const QStringList latin1Tokens = asciiTokensOf(word);
            if (isLatin1(word) && !latin1Tokens.isEmpty())
                alternatives.append(allOf(latin1Tokens, false));
            if (isLatin1(word) && latin1Tokens.isEmpty())
                alternatives.clear(); // no word to look for: only the text check below
            if (!alternatives.isEmpty())
                terms.append(u'(' + alternatives.join(QStringLiteral(" OR ")) + u')');
        }
        // The stored bytes, ASCII letters in lower case, must hold the word: as UTF-8 or, where
        // it can be, as Latin-1; outside ASCII as typed, in lower or in upper case.
        QList<QByteArray> needles;
        for (const QString &form : {word, word.toLower(), word.toUpper()}) {
            needles.append(asciiLower(form.toUtf8()));
            if (isLatin1(form))
                needles.append(asciiLower(form.toLatin1()));
        }
        std::sort(needles.begin(), needles.end());
        needles.erase(std::unique(needles.begin(), needles.end()), needles.end());
        QStringList alternatives;
        QVariantList values;
        for (const QByteArray &needle : needles) {
            alternatives.append(
                    QStringLiteral("instr(CAST(lower(CAST(b.raw AS TEXT)) AS BLOB), ?) > 0"));
            values.append(needle);
        }
        checks.require(alternatives.join(QStringLiteral(" OR ")), values);
        plan.needsBody = true;
    }

    // The filters on fields hold their ASCII words too: the index narrows them down, and the
    // fields themselves are checked on what it gives.
    const QString type = query.messageType.trimmed();
    const QString control = query.controlId.trimmed();
    const QString patient = query.patient.trimmed();
    for (const QString &field : {type, control, patient}) {
        if (!field.isEmpty() && isAscii(field)) {
            const QStringList tokens = asciiTokensOf(field);
            if (!tokens.isEmpty())
                terms.append(allOf(tokens, false));
        }
    }
    if (!type.isEmpty())
        fieldLike(checks, {QStringLiteral("p.msh9")}, type);
    if (!control.isEmpty())
        checks.require(QStringLiteral("p.msh10 = ?"), {control});
    if (!patient.isEmpty())
        fieldLike(checks, {QStringLiteral("p.pid3"), QStringLiteral("p.pid5")}, patient);

    const QString source = query.source.trimmed();
    const QString protocol = query.protocol.trimmed();
    QVariantList driverValues;
    if (!terms.isEmpty()) {
        plan.driver = Driver::FullText;
        plan.match = terms.join(QStringLiteral(" AND "));
    } else if (!source.isEmpty()) {
        plan.driver = Driver::Source;
        driverValues.append(source);
    } else if (query.validity == HistoryQuery::Validity::Invalid) {
        plan.driver = Driver::Invalid;
    } else if (!protocol.isEmpty()) {
        plan.driver = Driver::Protocol;
        driverValues.append(protocol);
    }
    if (!source.isEmpty() && plan.driver != Driver::Source)
        checks.require(QStringLiteral("p.source = ?"), {source});
    if (!protocol.isEmpty() && plan.driver != Driver::Protocol)
        checks.require(QStringLiteral("p.protocol = ?"), {protocol});
    if (query.validity == HistoryQuery::Validity::Valid)
        checks.require(QStringLiteral("p.valid = 1"), {});
    else if (query.validity == HistoryQuery::Validity::Invalid && plan.driver != Driver::Invalid)
        checks.require(QStringLiteral("p.valid = 0"), {});

    plan.condition = checks.condition();
    plan.values = driverValues + checks.values();
    return plan;
}

Outcome<HistoryPage> page(QSqlDatabase &db, const Plan &plan, std::optional<qint64> cursor,
                          int limit, const Cancelled &cancelled)
{
    HistoryPage result;
    result.complete = true;
    if (plan.empty || limit <= 0 || (cursor && *cursor <= plan.lowId))
        return Outcome<HistoryPage>::success(result);
    qint64 upper = cursor ? std::min(*cursor - 1, plan.highId) : plan.highId;
    const QString pass = plan.condition.isEmpty() ? QStringLiteral("1") : plan.condition;
    const QVariantList passValues = conditionValues(plan);
    int step = std::min(maxStep, std::max(64, limit * 2));
    QSqlQuery query(db);
    query.setForwardOnly(true);
    for (;;) {
        // The candidates come out of their co-routine in id order, newest first, and are
        // read no further than needed.
        const QString sql =
                QStringLiteral("SELECT c.id, %1, p.timestamp, p.protocol, p.tls, p.source, "
                               "p.valid, p.error, p.msh9, p.msh10, p.msh12, p.pid3, p.pid5, "
                               "p.size, a.code FROM (%2) AS c%3 LEFT JOIN answers AS a ON "
                               "a.id = c.id")
                        .arg(pass, candidates(plan), joins(plan));
        if (!query.prepare(sql))
            return failed<HistoryPage>(query);
        for (const QVariant &value : passValues)
            query.addBindValue(value);
        bindCandidates(query, plan, upper, step);
        if (!query.exec())
            return failed<HistoryPage>(query);
        int read = 0;
        qint64 last = upper;
        while (query.next()) {
            ++read;
            last = query.value(0).toLongLong();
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
        if (query.lastError().isValid())
            return failed<HistoryPage>(query);
        query.finish();
        if (read < step || last <= plan.lowId)
            return Outcome<HistoryPage>::success(result);
        upper = last - 1;
        result.cursor = last;
        if (cancelled && cancelled()) {
            result.complete = false;
            return Outcome<HistoryPage>::success(result);
        }
        step = std::min(maxStep, step * 4);
    }
}

Outcome<qint64> count(QSqlDatabase &db, const Plan &plan, const Cancelled &cancelled)
{
    if (plan.empty)
        return Outcome<qint64>::success(0);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (plan.condition.isEmpty()) {
        // The driver alone decides: one count over its index.
        if (!query.prepare(directCount(plan)))
            return failed<qint64>(query);
        if (plan.driver == Driver::FullText)
            query.addBindValue(plan.match);
        else if (plan.driver == Driver::Source || plan.driver == Driver::Protocol)
            query.addBindValue(plan.values.value(0));
        query.addBindValue(plan.highId);
        query.addBindValue(plan.lowId);
        if (!query.exec() || !query.next())
            return failed<qint64>(query);
        return Outcome<qint64>::success(query.value(0).toLongLong());
    }
    const QString sql = QStringLiteral("SELECT count(*), sum(%1), min(c.id) FROM (%2) AS c%3")
                                .arg(plan.condition, candidates(plan), joins(plan));
    const QVariantList passValues = conditionValues(plan);
    qint64 total = 0;
    qint64 upper = plan.highId;
    for (;;) {
        if (!query.prepare(sql))
            return failed<qint64>(query);
        for (const QVariant &value : passValues)
            query.addBindValue(value);
        bindCandidates(query, plan, upper, countStep);
        if (!query.exec() || !query.next())
            return failed<qint64>(query);
        const qint64 read = query.value(0).toLongLong();
        total += query.value(1).toLongLong();
        const qint64 last = query.value(2).toLongLong();
        query.finish();
        if (read < countStep || last <= plan.lowId)
            return Outcome<qint64>::success(total);
        if (cancelled && cancelled())
            return Outcome<qint64>::failure(QStringLiteral("Cancelled"));
        upper = last - 1;
    }
}

Outcome<QList<HistoryRecord>> records(QSqlDatabase &db, const QList<qint64> &ids)
{
    QList<HistoryRecord> found;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral(
                "SELECT p.timestamp, p.protocol, p.tls, p.source, p.version, p.utc_offset, "
                "b.raw, a.bytes, a.code, a.sent_us FROM packets AS p CROSS JOIN bodies AS b ON "
                "b.id = p.id LEFT JOIN answers AS a ON a.id = p.id WHERE p.id = ?")))
        return failed<QList<HistoryRecord>>(query);
    for (const qint64 id : ids) {
        query.addBindValue(id);
        if (!query.exec())
            return failed<QList<HistoryRecord>>(query);
        if (!query.next())
            continue;
        HistoryRecord record;
        record.id = id;
        record.receivedUs = id >> HistoryDatabase::serialBits;
        record.utcOffsetSeconds = query.value(5).toInt();
        const QVariant version = query.value(4);
        record.packet = HistoryDatabase::restorePacket(
                query.value(0).toString(), query.value(1).toString(), query.value(3).toString(),
                query.value(6).toByteArray(),
                version.isNull() ? std::nullopt : std::optional<QString>(version.toString()),
                query.value(2).toBool());
        if (!query.value(7).isNull())
            record.answer = HistoryAnswer {query.value(7).toByteArray(), query.value(8).toString(),
                                           query.value(9).toLongLong()};
        found.append(std::move(record));
        query.finish();
    }
    return Outcome<QList<HistoryRecord>>::success(found);
}

} // namespace HistorySearch
