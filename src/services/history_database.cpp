#include "services/history_database.h"

#include "models/packet.h"
#include "models/segment_splitter.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <array>

namespace HistoryDatabase {

namespace {

Outcome<Done> failure(const QString &reason)
{
    return Outcome<Done>::failure(reason);
}

const Outcome<Done> done = Outcome<Done>::success(Done {});

// The first schema. Rows are split in three: the narrow `packets` (what searches filter on and
// results show, scanned cheaply), `bodies` (the bytes) and `answers` (only for packets that were
// answered). The full-text index holds each packet's words (wordsOf), no positions and no sizes:
// a word with punctuation is checked against the text itself instead.
Outcome<Done> createFirstSchema(QSqlDatabase &db)
{
    static const char *const statements[] = {
            "CREATE TABLE schema_version(version INTEGER NOT NULL)",
            "INSERT INTO schema_version(version) VALUES (0)",
            "CREATE TABLE packets("
            " id INTEGER PRIMARY KEY,"
            " received_us INTEGER NOT NULL,"
            " utc_offset INTEGER NOT NULL,"
            " timestamp TEXT NOT NULL,"
            " protocol TEXT NOT NULL,"
            " tls INTEGER NOT NULL,"
            " source TEXT NOT NULL,"
            " size INTEGER NOT NULL,"
            " version TEXT,"
            " valid INTEGER NOT NULL,"
            " error TEXT,"
            " msh9 TEXT NOT NULL,"
            " msh10 TEXT NOT NULL,"
            " msh12 TEXT NOT NULL,"
            " pid3 TEXT NOT NULL,"
            " pid5 TEXT NOT NULL,"
            " digest INTEGER NOT NULL,"
            " dup INTEGER NOT NULL)",
            // A packet is kept once: its received time, and `digest` hashing its time stamp,
            // source and bytes; `dup` counts identical packets of the same microsecond. In time
            // order, so that new rows are added at the end of the index.
            "CREATE UNIQUE INDEX packets_key ON packets(received_us, digest, dup)",
            "CREATE INDEX packets_source ON packets(source)",
            // Most histories hold one protocol: only the rows of the others are indexed.
            "CREATE INDEX packets_protocol ON packets(protocol) WHERE protocol <> 'TCP'",
            "CREATE INDEX packets_invalid ON packets(valid) WHERE valid = 0",
            "CREATE TABLE bodies(id INTEGER PRIMARY KEY, raw BLOB NOT NULL)",
            "CREATE TABLE answers(id INTEGER PRIMARY KEY, bytes BLOB NOT NULL,"
            " code TEXT NOT NULL, sent_us INTEGER NOT NULL)",
            // Indexing a row's words costs several times its writing, so it is done apart, when
            // the writer has nothing else to do; these rows wait for it.
            "CREATE TABLE unindexed(id INTEGER PRIMARY KEY)",
            "CREATE TRIGGER bodies_added AFTER INSERT ON bodies BEGIN"
            " INSERT INTO unindexed(id) VALUES (new.id); END",
            "CREATE VIRTUAL TABLE bodies_text USING fts5(words, content='', columnsize=0,"
            " detail=none, tokenize='ascii')",
            "CREATE TRIGGER packets_removed AFTER DELETE ON packets BEGIN"
            " DELETE FROM bodies WHERE id = old.id; DELETE FROM answers WHERE id = old.id;"
            " DELETE FROM unindexed WHERE id = old.id; END",
    };
    for (const char *statement : statements) {
        Outcome<Done> outcome = exec(db, QString::fromLatin1(statement));
        if (!outcome.ok())
            return outcome;
    }
    return done;
}

// The text between the `index`-th bar and the next one (piece 0 before the first bar), or "".
QStringView pieceOf(QStringView line, int index)
{
    qsizetype from = 0;
    for (int bar = 0; bar < index; ++bar) {
        const qsizetype at = line.indexOf(u'|', from);
        if (at < 0)
            return {};
        from = at + 1;
    }
    const qsizetype end = line.indexOf(u'|', from);
    return line.sliced(from, (end < 0 ? line.size() : end) - from);
}

int digitsAt(QStringView text, qsizetype at, qsizetype count)
{
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

QString fileName()
{
    return QStringLiteral("history.sqlite");
}

QList<Migration> migrations()
{
    return {Migration {1, &createFirstSchema}};
}

Outcome<Done> exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        return failure(errorOf(query));
    return done;
}

namespace {

// QSqlResult gives its subclasses the list of values exec() binds; this reaches it for a result
// the driver made. Qt 6.4 has one const function returning the list, later versions a non-const
// overload with a tag: whichever exists is taken.
struct HistoryBoundValues : QSqlResult
{
    static QVariantList &of(const QSqlResult *result)
    {
        return from(result, &HistoryBoundValues::boundValues);
    }
    static QVariantList &from(const QSqlResult *result, QVariantList &(QSqlResult::*list)() const)
    {
        return (result->*list)();
    }
    static QVariantList &from(const QSqlResult *result,
                              QVariantList &(QSqlResult::*list)(Qt::Disambiguated_t))
    {
        return (const_cast<QSqlResult *>(result)->*list)(Qt::Disambiguated);
    }
};

} // namespace

Statement::Statement(const QSqlDatabase &db)
    : _query(db)
{ }

bool Statement::prepare(const QString &sql, int count)
{
    if (!_query.prepare(sql))
        return false;
    // Bound once the usual way, which sizes the list and makes the binding positional.
    for (int i = 0; i < count; ++i)
        _query.bindValue(i, QVariant());
    _values = &HistoryBoundValues::of(_query.result());
    return _values->size() == count;
}

QString errorOf(const QSqlQuery &query)
{
    const QSqlError error = query.lastError();
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown SQLite failure") : text;
}

Outcome<int> storedVersion(QSqlDatabase &db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT count(*), sum(name = 'schema_version') FROM "
                                   "sqlite_master")) ||
        !query.next())
        return Outcome<int>::failure(errorOf(query));
    const qint64 tables = query.value(0).toLongLong();
    const bool hasVersion = query.value(1).toLongLong() > 0;
    if (tables == 0)
        return Outcome<int>::success(0);
    if (!hasVersion)
        return Outcome<int>::failure(QStringLiteral("The file is not a Quillon history"));
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version")) || !query.next())
        return Outcome<int>::failure(errorOf(query));
    return Outcome<int>::success(query.value(0).toInt());
}

Outcome<int> migrate(QSqlDatabase &db, const QList<Migration> &steps)
{
    Outcome<int> stored = storedVersion(db);
    if (!stored.ok())
        return stored;
    const int last = steps.isEmpty() ? 0 : steps.last().to;
    if (stored.value() > last)
        return Outcome<int>::failure(
                QStringLiteral("The history was written by a later version of Quillon (schema %1)")
                        .arg(stored.value()));
    for (const Migration &step : steps) {
        if (step.to <= stored.value())
            continue;
        Outcome<Done> outcome = exec(db, QStringLiteral("BEGIN IMMEDIATE"));
        if (outcome.ok())
            outcome = step.apply(db);
        if (outcome.ok())
            outcome =
                    exec(db, QStringLiteral("UPDATE schema_version SET version = %1").arg(step.to));
        if (outcome.ok())
            outcome = exec(db, QStringLiteral("COMMIT"));
        if (!outcome.ok()) {
            exec(db, QStringLiteral("ROLLBACK"));
            return Outcome<int>::failure(outcome.error());
        }
    }
    return Outcome<int>::success(last);
}

Outcome<Done> openForWriting(QSqlDatabase &db, const QString &path, qint64 maxBytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return failure(QStringLiteral("Cannot create the folder %1").arg(folder));
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        return failure(db.lastError().text());
    // The page size and the vacuum mode hold only for a new file; an existing one keeps its own.
    // Large pages pack 1-2 KB messages tightly and suit the full-text index's segments.
    for (const QString &sql : {QStringLiteral("PRAGMA page_size = %1").arg(pageSize),
                               QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL")}) {
        Outcome<Done> outcome = exec(db, sql);
        if (!outcome.ok())
            return outcome;
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next())
        return failure(errorOf(query));
    if (query.value(0).toString().compare(u"wal", Qt::CaseInsensitive) != 0)
        return failure(QStringLiteral("The file cannot be written ahead (%1)")
                               .arg(query.value(0).toString()));
    // NORMAL in WAL mode: a commit survives the program being killed, and only a power loss may
    // take back the last ones; the file stays whole either way. Deleted rows are overwritten:
    // the history holds patient data.
    const QStringList pragmas {
            QStringLiteral("PRAGMA synchronous = NORMAL"),
            QStringLiteral("PRAGMA secure_delete = ON"),
            QStringLiteral("PRAGMA cache_size = -16384"),
            QStringLiteral("PRAGMA journal_size_limit = 67108864"),
    };
    for (const QString &sql : pragmas) {
        Outcome<Done> outcome = exec(db, sql);
        if (!outcome.ok())
            return outcome;
    }
    if (maxBytes > 0) {
        if (!query.exec(QStringLiteral("PRAGMA page_size")) || !query.next())
            return failure(errorOf(query));
        const qint64 pages = std::max<qint64>(1, maxBytes / std::max(1, query.value(0).toInt()));
        Outcome<Done> outcome = exec(db, QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
        if (!outcome.ok())
            return outcome;
    }
    return done;
}

Outcome<bool> openForReading(QSqlDatabase &db, const QString &path)
{
    // Opening a missing file would create an empty one.
    if (!QFileInfo(path).isFile())
        return Outcome<bool>::failure(QStringLiteral("There is no history yet"));
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        return Outcome<bool>::failure(db.lastError().text());
    for (const QString &sql :
         {QStringLiteral("PRAGMA query_only = ON"), QStringLiteral("PRAGMA cache_size = -16384")}) {
        Outcome<Done> outcome = exec(db, sql);
        if (!outcome.ok())
            return Outcome<bool>::failure(outcome.error());
    }
    const Outcome<int> version = storedVersion(db);
    if (!version.ok())
        return Outcome<bool>::failure(version.error());
    // The writer makes a new file's tables just after creating it: a search in between finds
    // nothing rather than failing.
    if (version.value() == 0)
        return Outcome<bool>::success(false);
    if (version.value() != schemaVersion)
        return Outcome<bool>::failure(
                QStringLiteral("The history is not ready (schema %1)").arg(version.value()));
    return Outcome<bool>::success(true);
}

std::optional<ReceivedTime> parseTimestamp(QStringView text)
{
    // yyyy-MM-dd hh:mm:ss.zzz, then optionally three more digits of microseconds.
    if (text.size() != 23 && text.size() != 26)
        return std::nullopt;
    const auto at = [&](qsizetype i, char16_t c) {
        return text[i].unicode() == c;
    };
    if (!at(4, u'-') || !at(7, u'-') || !at(10, u' ') || !at(13, u':') || !at(16, u':') ||
        !at(19, u'.'))
        return std::nullopt;
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    const int milli = digitsAt(text, 20, 3);
    const int micro = text.size() == 26 ? digitsAt(text, 23, 3) : 0;
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || milli < 0 ||
        micro < 0)
        return std::nullopt;
    // Packets come many to a second: the date and the time of day are converted once per
    // second (per thread), only the fraction per packet.
    struct Second
    {
        QString text; // "yyyy-MM-dd hh:mm:ss"
        qint64 ms = 0;
        int offset = 0;
    };
    thread_local Second cached;
    const QStringView whole = text.first(19);
    if (cached.text != whole) {
        const QDate date(year, month, day);
        const QTime time(hour, minute, second);
        if (!date.isValid() || !time.isValid())
            return std::nullopt;
        QDateTime local(date, time);
        if (!local.isValid()) {
            // A time the local clock skipped (a daylight saving change): taken with the offset
            // in force just before it.
            const QDateTime before(date, time.addSecs(-3600));
            local = QDateTime(date, time, Qt::OffsetFromUTC,
                              before.isValid() ? before.offsetFromUtc() : 0);
        }
        cached = Second {whole.toString(), local.toMSecsSinceEpoch(), local.offsetFromUtc()};
    }
    return ReceivedTime {(cached.ms + milli) * 1000 + micro, cached.offset};
}

Fields fieldsOf(QStringView raw)
{
    Fields fields;
    const QStringView msh = firstMshLine(raw);
    if (!msh.isNull()) {
        // For MSH, piece n is MSH-(n+1).
        fields.messageType = pieceOf(msh, 8).toString();
        fields.controlId = pieceOf(msh, 9).toString();
        fields.version = pieceOf(msh, 11).toString();
    }
    const QStringView pid = firstSegmentLine(raw, u"PID|");
    if (!pid.isNull()) {
        fields.patientId = pieceOf(pid, 3).toString();
        fields.patientName = pieceOf(pid, 5).toString();
    }
    return fields;
}

QStringList wordsOf(QStringView text)
{
    QStringList words;
    QString current;
    const auto finish = [&] {
        // A number of one or two digits stands everywhere in a message: it would only make
        // the index larger.
        const bool shortNumber = current.size() < 3 &&
                std::all_of(current.begin(), current.end(),
                            [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (!current.isEmpty() && !shortNumber)
            words.append(current.toLower());
        current.clear();
    };
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            current += c;
        else
            finish();
    }
    finish();
    return words;
}

QByteArray indexText(const QByteArray &bytes)
{
    // The Latin-1 reading straight from the bytes, with the same letters, digits and lower case
    // as wordsOf: every packet goes through here, most of them plain ASCII.
    struct Classes
    {
        std::array<bool, 256> word {};
        std::array<char, 256> lower {};
    };
    static const Classes classes = [] {
        Classes made;
        for (int b = 0; b < 256; ++b) {
            made.word[b] = QChar(char16_t(b)).isLetterOrNumber();
            made.lower[b] = char(QChar(char16_t(b)).toLower().unicode());
        }
        return made;
    }();
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    // Repeated words are left in: the index keeps a word once per row anyway.
    QByteArray text;
    text.reserve(size + size / 8);
    bool ascii = true;
    for (qsizetype i = 0; i < size;) {
        if (!classes.word[data[i]]) {
            ascii = ascii && data[i] < 0x80;
            ++i;
            continue;
        }
        const qsizetype start = i;
        const qsizetype mark = text.size();
        if (mark > 0)
            text += ' ';
        bool digits = true;
        for (; i < size && classes.word[data[i]]; ++i) {
            const auto b = static_cast<unsigned char>(classes.lower[data[i]]);
            digits = digits && b >= '0' && b <= '9';
            if (b < 0x80) {
                text += char(b);
            } else {
                ascii = false;
                text += char(0xC0 | (b >> 6));
                text += char(0x80 | (b & 0x3F));
            }
        }
        if (digits && i - start < 3)
            text.truncate(mark);
    }
    // Text in UTF-8 has its letters outside ASCII read that way too.
    if (!ascii) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8(bytes);
        if (!utf8.hasError()) {
            for (const QString &word : wordsOf(decoded))
                text += ' ' + word.toUtf8();
        }
    }
    return text;
}

namespace {

// A 64-bit hash of `bytes` continuing from `seed`, eight bytes at a time. Written out here rather
// than taken from a library: the digests are kept in the file and must stay the same across
// versions and platforms.
quint64 hashBytes(QByteArrayView bytes, quint64 seed)
{
    constexpr quint64 prime1 = 0x9E3779B185EBCA87ull;
    constexpr quint64 prime2 = 0xC2B2AE3D27D4EB4Full;
    const auto rotate = [](quint64 v, int by) {
        return (v << by) | (v >> (64 - by));
    };
    quint64 h = seed ^ (quint64(bytes.size()) * prime1);
    qsizetype at = 0;
    for (; at + 8 <= bytes.size(); at += 8)
        h = rotate(h ^ (qFromLittleEndian<quint64>(bytes.data() + at) * prime2), 31) * prime1;
    quint64 tail = 0;
    for (qsizetype i = bytes.size() - 1; i >= at; --i)
        tail = (tail << 8) | static_cast<unsigned char>(bytes[i]);
    h = rotate(h ^ (tail * prime2), 31) * prime1;
    // The finisher of splitmix64: every input bit reaches every output bit.
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return h;
}

} // namespace

qint64 digest(const QString &timestamp, const QString &source, const QByteArray &bytes)
{
    quint64 h = hashBytes(timestamp.toUtf8(), 0x5175696C6C6F6E31ull);
    h = hashBytes(source.toUtf8(), h);
    return qint64(hashBytes(bytes, h));
}

std::shared_ptr<const Packet> restorePacket(const QString &timestamp, const QString &protocol,
                                            const QString &source, const QByteArray &bytes,
                                            const std::optional<QString> &version, bool tls)
{
    // Held as the bytes stored, as the listener holds what it receives.
    MessageText text = MessageText::fromBytes(bytes);
    // The TLS mark is set only where the listener makes packets, which reads the version as it
    // does; a packet that came over TLS was always recorded with that version.
    if (tls)
        return Packet::received(timestamp, protocol, source, std::move(text), true);
    auto packet = std::make_shared<Packet>(timestamp, protocol, source, std::move(text));
    if (version)
        packet->setVersion(*version);
    return packet;
}

} // namespace HistoryDatabase
