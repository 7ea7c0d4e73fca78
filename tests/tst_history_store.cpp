/*
 * Tests the history store and its database layer: the schema and its migrations, packets and
 * answers read back exactly as recorded, order and completeness when packets come from another
 * thread or in runs, and removal by age and by size. Most tests use the TempHistory fixture, call
 * record and then waitForWrites, and open the file through Inspect, a separate connection, to
 * check the rows directly with SQL. It also covers failures: a full disk or an unopenable path
 * stops history once, with one signal and one diagnostic line. For the crash test, main starts
 * this same program again as a writer child that is killed while it writes.
 */
#include "services/history_database.h"
#include "services/history_store.h"

#include "models/packet.h"
#include "support/history_fixture.h"
#include "support/local_clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

using Packets = QList<std::shared_ptr<const Packet>>;
using namespace std::chrono_literals;

// The text entry the exports write for a packet.
QByteArray entry(const Packet &packet)
{
    // Built from the packet's fields only, so two packets with equal fields give equal entries;
    // used to compare a read-back packet with the one recorded.
    return (QLatin1Char('[') + packet.timestamp() + QLatin1String("] ") + packet.protocol() +
            QLatin1String(" from ") + packet.sourceIp() + QLatin1Char('\n') + packet.rawData() +
            QLatin1String("\n---\n"))
            .toUtf8();
}

QList<qint64> storedIds(const QString &file)
{
    QList<qint64> ids;
    for (const QVariant &id : Inspect(file).column(QStringLiteral("SELECT id FROM packets "
                                                                  "ORDER BY id")))
        ids.append(id.toLongLong());
    return ids;
}

qint64 rowCount(const QString &file)
{
    return Inspect(file).value(QStringLiteral("SELECT count(*) FROM packets")).toLongLong();
}

// The n-th packet of the killed writer: its sequence number is its control ID, and its text
// follows from the number alone.
QString childText(int n)
{
    // Padded to at least 1500 characters, so few rows fill a batch and the size tests reach their
    // limits quickly.
    QString text = hl7(QString::number(n));
    while (text.size() < 1500)
        text += QStringLiteral("OBX|%1|ST|NOTE||%2\r").arg(n).arg(text.size());
    return text;
}

// The killed writer: records packets without pause and prints the rows written after every
// batch, until it is killed.
int runWriterChild(const QString &folder)
{
    // Runs in its own process with a store on the given folder; it never returns on its own and
    // ends only when the parent kills it.
    Diagnostics diagnostics;
    Environment environment;
    environment.historyDirectory = folder;
    HistoryConfig config;
    config.enabled = true;
    HistoryStore store(environment, diagnostics, config);
    qint64 written = 0;
    // The count is cumulative; each line is "written " followed by the total, and the parent reads
    // the number from the eighth character on.
    QObject::connect(&store, &HistoryStore::written, &store, [&](qint64 rows) {
        written += rows;
        std::printf("written %lld\n", static_cast<long long>(written));
        // Flushed at once so the parent sees each count before the kill, not left in the buffer.
        std::fflush(stdout);
    });
    int next = 0;
    QTimer feed;
    // Every 10 ms another 200 packets, numbered on from the last, so the store always has a batch
    // waiting.
    QObject::connect(&feed, &QTimer::timeout, &store, [&] {
        for (int i = 0; i < 200; ++i, ++next)
            store.record(Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                          QStringLiteral("10.0.0.9"), childText(next)));
    });
    feed.start(10);
    return QCoreApplication::exec();
}

} // namespace

// The store and database tests; main runs them unless the program was started as the writer child.
class tst_HistoryStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void newFileHasTheSchemaInWalMode();
    void migrationsRunOnceInOrder();
    void migrationRefusesLaterAndForeignFiles();
    void readingAFileStillBeingMadeFindsNothing();
    void packetsComeBackAsRecorded_data();
    void packetsComeBackAsRecorded();
    void answersAreKeptWithTheirPackets();
    void identicalPacketsAreAllKept();
    void packetsFromAnotherThreadAreKeptInOrder();
    void runsOfPacketsAreKeptWhole_data();
    void runsOfPacketsAreKeptWhole();
    void indexCatchesUpOnceThePacketsStop();
    void nothingIsWrittenWhileOff();
    void rowsPastTheAgeLimitGo();
    void oldestRowsGoPastTheSizeLimit();
    void fullDiskStopsHistoryOnce();
    void unopenableFileStopsHistoryOnce();
    void killedWriterLeavesCommittedRowsWhole();
    void deleteAllRemovesTheFile();
};

void tst_HistoryStore::initTestCase()
{
    // Every test needs the SQLite driver; without it they would fail one by one for the same
    // reason.
    QVERIFY(QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")));
}

void tst_HistoryStore::newFileHasTheSchemaInWalMode()
{
    TempHistory history;
    history.store().record(receivedAt(localTime(2026, 3, 1, 10, 40, 0, 0), hl7("A1")));
    // Waiting for the index means the full-text table is filled before it is searched below.
    history.store().waitForIndex();
    Inspect file(history.file());
    QCOMPARE(file.value(QStringLiteral("SELECT version FROM schema_version")).toInt(),
             HistoryDatabase::schemaVersion);
    QCOMPARE(file.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    QCOMPARE(file.value(QStringLiteral("PRAGMA page_size")).toInt(), HistoryDatabase::pageSize);
    // The first control ID, patient ID and patient name fields of the recorded message are kept in
    // their own columns.
    QCOMPARE(file.value(QStringLiteral("SELECT msh10 || '/' || pid3 || '/' || pid5 FROM "
                                       "packets"))
                     .toString(),
             QStringLiteral("A1/MRN1^^^HOSP^MR/DOE^JOHN"));
    QCOMPARE(file.value(QStringLiteral("SELECT count(*) FROM bodies_text WHERE bodies_text "
                                       "MATCH 'hemoglobin'"))
                     .toInt(),
             1);
    // The store reports the path with native separators, while the fixture's path may use forward
    // slashes.
    QCOMPARE(history.store().filePath(), QDir::toNativeSeparators(history.file()));
    QVERIFY(history.store().fileSize() > 0);
}

void tst_HistoryStore::migrationsRunOnceInOrder()
{
    QTemporaryDir dir;
    // Its own connection name, so it cannot clash with connections the other tests make.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("m"));
    {
        QVERIFY(HistoryDatabase::openForWriting(db, dir.filePath(QStringLiteral("h.sqlite")), 0)
                        .ok());
        int secondRuns = 0;
        QList<HistoryDatabase::Migration> steps = HistoryDatabase::migrations();
        // A step for version 2 that counts its runs; migrate must apply it once and skip it once
        // the stored version is 2.
        steps.append({2, [&](QSqlDatabase &on) {
                          ++secondRuns;
                          return HistoryDatabase::exec(
                                  on, QStringLiteral("ALTER TABLE packets ADD COLUMN note TEXT"));
                      }});
        QCOMPARE(HistoryDatabase::migrate(db, steps).value(), 2);
        // A second run finds the file already at version 2 and runs nothing.
        QCOMPARE(HistoryDatabase::migrate(db, steps).value(), 2);
        QCOMPARE(secondRuns, 1);
        QCOMPARE(HistoryDatabase::storedVersion(db).value(), 2);

        // A step that fails leaves the file at the version before it.
        steps.append({3, [](QSqlDatabase &on) {
                          HistoryDatabase::exec(on, QStringLiteral("CREATE TABLE t3(x)"));
                          return HistoryDatabase::exec(on, QStringLiteral("NOT SQL"));
                      }});
        QVERIFY(!HistoryDatabase::migrate(db, steps).ok());
        QCOMPARE(HistoryDatabase::storedVersion(db).value(), 2);
        QVERIFY(!HistoryDatabase::exec(db, QStringLiteral("SELECT * FROM t3")).ok());
        db.close();
    }
    // Qt removes a connection only once no QSqlDatabase handle to it remains, so the handle is
    // cleared first.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("m"));
}

void tst_HistoryStore::migrationRefusesLaterAndForeignFiles()
{
    QTemporaryDir dir;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("r"));
    {
        QVERIFY(HistoryDatabase::openForWriting(db, dir.filePath(QStringLiteral("h.sqlite")), 0)
                        .ok());
        QVERIFY(HistoryDatabase::migrate(db).ok());
        // A stored version above any step this code knows, as a newer program would leave it.
        QVERIFY(HistoryDatabase::exec(db, QStringLiteral("UPDATE schema_version SET version = 9"))
                        .ok());
        const Outcome<int> later = HistoryDatabase::migrate(db);
        QVERIFY(!later.ok());
        QVERIFY(later.error().contains(QStringLiteral("later version")));
        db.close();

        QVERIFY(HistoryDatabase::openForWriting(db, dir.filePath(QStringLiteral("f.sqlite")), 0)
                        .ok());
        // A file with some other table and no schema version is treated as foreign and not
        // migrated.
        QVERIFY(HistoryDatabase::exec(db, QStringLiteral("CREATE TABLE other(x)")).ok());
        QVERIFY(!HistoryDatabase::migrate(db).ok());
        db.close();
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("r"));
}

// A file the writer has created and not yet given its tables reads as empty, not as a failure;
// one of another program's still fails.
void tst_HistoryStore::readingAFileStillBeingMadeFindsNothing()
{
    QTemporaryDir dir;
    const QString made = dir.filePath(QStringLiteral("made.sqlite"));
    // A zero-byte file, as it stands before the writer has made any tables.
    QFile empty(made);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("b"));
    {
        Outcome<bool> opened = HistoryDatabase::openForReading(db, made);
        QVERIFY2(opened.ok(), qPrintable(opened.error()));
        // Opened, but reported as not ready, so a reader finds nothing instead of an error.
        QVERIFY(!opened.value());
        db.close();

        const QString full = dir.filePath(QStringLiteral("full.sqlite"));
        QVERIFY(HistoryDatabase::openForWriting(db, full, 0).ok());
        QVERIFY(HistoryDatabase::migrate(db).ok());
        db.close();
        opened = HistoryDatabase::openForReading(db, full);
        QVERIFY2(opened.ok(), qPrintable(opened.error()));
        QVERIFY(opened.value());
        db.close();

        const QString foreign = dir.filePath(QStringLiteral("foreign.sqlite"));
        QVERIFY(HistoryDatabase::openForWriting(db, foreign, 0).ok());
        QVERIFY(HistoryDatabase::exec(db, QStringLiteral("CREATE TABLE other(x)")).ok());
        db.close();
        // A file with another program's tables fails to open for reading.
        QVERIFY(!HistoryDatabase::openForReading(db, foreign).ok());
        db.close();
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("b"));
}

void tst_HistoryStore::packetsComeBackAsRecorded_data()
{
    QTest::addColumn<std::shared_ptr<const Packet>>("packet");
    const QString time = Packet::formatTimestamp(localTime(2026, 3, 1, 10, 40, 0, 5));
    QByteArray everyByte;
    // All 256 byte values as Latin-1 characters, including NUL and the control characters.
    for (int b = 0; b < 256; ++b)
        everyByte.append(char(b));
    QTest::newRow("every byte 0x00-0xFF")
            << Packet::received(time, "TCP", "10.0.0.1", QString::fromLatin1(everyByte));
    QTest::newRow("every byte inside a message") << Packet::received(
            time, "TCP", "10.0.0.1", hl7("B1") + QString::fromLatin1(everyByte));
    QTest::newRow("empty text") << Packet::received(time, "TCP", "10.0.0.1", QString());
    QTest::newRow("no MSH: invalid") << Packet::received(time, "UDP", "10.0.0.2", "hello");
    QTest::newRow("short MSH: invalid") << Packet::received(time, "TCP", "::1", "MSH|^~\\&|A");
    QTest::newRow("no MSH-12: empty version") << Packet::received(
            time, "TCP", "10.0.0.1", "MSH|^~\\&|A|B|C|D|20260301||ADT^A01|X1|P");
    // Made with the constructor rather than received, so its version field is never filled; the
    // flag must read back the same.
    QTest::newRow("version never read") << std::shared_ptr<const Packet>(
            std::make_shared<Packet>(time, "TCP", "10.0.0.1", hl7("C1")));
    QTest::newRow("over TLS") << Packet::received(time, "TCP", "10.0.0.3", hl7("D1"), true);
    // A timestamp with a non-zero milliseconds part, so the sub-second value must survive storage
    // unrounded.
    QTest::newRow("whole milliseconds")
            << Packet::received(Packet::formatTimestamp(localTime(2026, 3, 1, 10, 40, 0, 120)),
                                "TCP", "10.0.0.1", hl7("E1"));
}

void tst_HistoryStore::packetsComeBackAsRecorded()
{
    QFETCH(std::shared_ptr<const Packet>, packet);
    TempHistory history;
    history.store().record(packet);
    // waitForWrites suffices here; no search is made, so the index need not be waited for.
    history.store().waitForWrites();
    const QList<HistoryRecord> records = loadRecords(history.store(), storedIds(history.file()));
    QCOMPARE(records.size(), 1);
    const Packet &back = *records.first().packet;
    QCOMPARE(back.timestamp(), packet->timestamp());
    QCOMPARE(back.protocol(), packet->protocol());
    QCOMPARE(back.sourceIp(), packet->sourceIp());
    // Compared as Latin-1 bytes, so each byte value must come back as it was.
    QCOMPARE(back.rawData().toLatin1(), packet->rawData().toLatin1());
    QCOMPARE(back.version().has_value(), packet->version().has_value());
    QCOMPARE(back.isValid(), packet->isValid());
    QCOMPARE(back.errorMessage(), packet->errorMessage());
    QCOMPARE(back.overTls(), packet->overTls());
    QCOMPARE(back.toJson().dump(), packet->toJson().dump());
    // The text-export entry must match as well, so an export of read-back packets equals one of
    // the originals.
    QCOMPARE(entry(back), entry(*packet));
    QCOMPARE(records.first().answer.has_value(), false);
    const auto received = HistoryDatabase::parseTimestamp(packet->timestamp());
    QCOMPARE(records.first().receivedUs, received->us);
    // The stored receive time in microseconds and its UTC offset are those parsed from the
    // packet's own timestamp.
    QCOMPARE(records.first().utcOffsetSeconds, received->utcOffsetSeconds);
}

void tst_HistoryStore::answersAreKeptWithTheirPackets()
{
    // A framed acknowledgement whose MSA segment carries the code AE.
    const QByteArray ack("\x0bMSH|^~\\&|Q|Q|||20260301||ACK|9|P|2.5\rMSA|AE|A1\r\x1c\r");
    const HistoryAnswer answer = HistoryAnswer::fromBytes(ack, 1772358000000000);
    QCOMPARE(answer.code, QStringLiteral("AE"));
    // The code is found in an MSA segment written with "^" between its fields, and is empty when
    // there is no MSA segment.
    QCOMPARE(HistoryAnswer::fromBytes("MSH|^~\\&\rMSA^AR^1\r", 0).code, QStringLiteral("AR"));
    QCOMPARE(HistoryAnswer::fromBytes("no answer code", 0).code, QString());

    TempHistory history;
    const auto first = receivedAt(localTime(2026, 3, 1, 10, 40, 0, 1), hl7("A1"));
    const auto second = receivedAt(localTime(2026, 3, 1, 10, 40, 0, 2), hl7("A2"));
    const auto third = receivedAt(localTime(2026, 3, 1, 10, 40, 0, 3), hl7("A3"));
    // Only the first packet is recorded with its answer; the second gets one later and the third
    // none.
    history.store().record(first, answer);
    history.store().record(second);
    history.store().record(third);
    history.store().waitForWrites();
    // Handed over after its packet was written.
    history.store().recordAnswer(second, HistoryAnswer {QByteArray("late"), "AA", 7});
    history.store().waitForWrites();
    const QList<HistoryRecord> records = loadRecords(history.store(), storedIds(history.file()));
    QCOMPARE(records.size(), 3);
    QCOMPARE(records.at(0).answer, std::optional<HistoryAnswer>(answer));
    QCOMPARE(records.at(1).answer, std::optional<HistoryAnswer>(HistoryAnswer {"late", "AA", 7}));
    QVERIFY(!records.at(2).answer);
}

void tst_HistoryStore::identicalPacketsAreAllKept()
{
    // The same message twice within one microsecond, and the one object recorded twice.
    TempHistory history;
    const auto packet = receivedAt(localTime(2026, 3, 1, 10, 40, 0, 1), hl7("A1"));
    history.store().record(packet);
    // The same object recorded twice and an equal copy: three rows, none merged.
    history.store().record(packet);
    history.store().record(Packet::received(packet->timestamp(), packet->protocol(),
                                            packet->sourceIp(), packet->rawData()));
    history.store().waitForWrites();
    QCOMPARE(rowCount(history.file()), 3);
    const QList<qint64> ids = storedIds(history.file());
    // The IDs are consecutive, so the three rows were written together with nothing in between.
    QCOMPARE(ids.at(1), ids.at(0) + 1);
    QCOMPARE(ids.at(2), ids.at(0) + 2);
}

void tst_HistoryStore::packetsFromAnotherThreadAreKeptInOrder()
{
    // As the listener's thread will hand them over: never waiting, all of them, in order.
    TempHistory history;
    constexpr int total = 3000;
    // The thread records without waiting on the store; a single waitForWrites on this thread
    // afterwards must find all 3000 rows.
    std::unique_ptr<QThread> listener(QThread::create([&] {
        for (int n = 0; n < total; ++n)
            history.store().record(Packet::received(Packet::currentTimestamp(),
                                                    QStringLiteral("TCP"),
                                                    QStringLiteral("10.0.0.9"), childText(n)),
                                   HistoryAnswer::fromBytes("MSA|AA|" + QByteArray::number(n), n));
    }));
    listener->start();
    QVERIFY(listener->wait(60000));
    history.store().waitForWrites();
    Inspect file(history.file());
    const QVariantList controls =
            file.column(QStringLiteral("SELECT msh10 FROM packets ORDER BY id"));
    QCOMPARE(controls.size(), total);
    // Ordered by ID, the control IDs run 0..2999, so no packet was reordered or lost.
    for (int n = 0; n < total; ++n)
        QCOMPARE(controls.at(n).toInt(), n);
    QCOMPARE(file.value(QStringLiteral("SELECT count(*) FROM answers")).toInt(), total);
}

void tst_HistoryStore::runsOfPacketsAreKeptWhole_data()
{
    // Most packets of a batch are written many to a statement: what must not change there.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("repeated");     // the packet recorded again right after itself; -1 none
    QTest::addColumn<bool>("belowNewest"); // a newer packet was written before them
    QTest::addColumn<int>("lateAnswerTo"); // the packet answered after it was recorded; -1 none
    QTest::newRow("plain runs and a rest") << 75 << -1 << false << -1;
    QTest::newRow("a packet repeated within a microsecond") << 70 << 40 << false << -1;
    QTest::newRow("older than the newest row") << 40 << -1 << true << -1;
    QTest::newRow("an answer handed over before its run is written") << 40 << -1 << false << 5;
}

void tst_HistoryStore::runsOfPacketsAreKeptWhole()
{
    QFETCH(int, count);
    QFETCH(int, repeated);
    QFETCH(bool, belowNewest);
    QFETCH(int, lateAnswerTo);
    TempHistory history;
    if (belowNewest) {
        // Written and waited for alone, so it is already in the file before the older run arrives.
        history.store().record(receivedAt(localTime(2026, 3, 1, 10, 40, 0, 900), hl7("newest")));
        history.store().waitForWrites();
    }
    const auto start = localTime(2026, 3, 1, 10, 40, 0, 100);
    Packets packets;
    QStringList controls;
    int answers = 0;
    for (int n = 0; n < count; ++n) {
        std::shared_ptr<const Packet> packet;
        // The packet after the repeated one is an exact copy with the same timestamp, so two rows
        // share one microsecond.
        if (repeated >= 0 && n == repeated + 1) {
            const Packet &before = *packets.last();
            packet = Packet::received(before.timestamp(), before.protocol(), before.sourceIp(),
                                      before.rawData());
            controls.append(controls.last());
        } else {
            // One microsecond apart, so each packet has its own receive time.
            packet = receivedAt(start + std::chrono::microseconds(n), hl7(QString::number(n)));
            controls.append(QString::number(n));
        }
        packets.append(packet);
        // Every other packet answered, as the listener hands them over.
        if (n % 2 == 0) {
            history.store().record(packet, HistoryAnswer {"ack " + QByteArray::number(n), "AA", n});
            ++answers;
        } else {
            history.store().record(packet);
        }
        // Ten packets after the answered one, so the answer arrives while its packet may still be
        // waiting in the batch.
        if (lateAnswerTo >= 0 && n == lateAnswerTo + 10) {
            history.store().recordAnswer(packets.at(lateAnswerTo),
                                         HistoryAnswer {QByteArray("late"), "AE", 7});
            ++answers;
        }
    }
    history.store().waitForWrites();
    if (belowNewest)
        controls.append(QStringLiteral("newest"));
    Inspect file(history.file());
    QStringList stored;
    for (const QVariant &control : file.column(QStringLiteral("SELECT msh10 FROM packets "
                                                              "ORDER BY id")))
        stored.append(control.toString());
    QCOMPARE(stored, controls);
    // Only the copy is marked as a duplicate, not the packet it repeats.
    QCOMPARE(file.value(QStringLiteral("SELECT count(*) FROM packets WHERE dup = 1")).toInt(),
             repeated >= 0 ? 1 : 0);
    QCOMPARE(file.value(QStringLiteral("SELECT count(*) FROM answers")).toInt(), answers);
    // Every packet row has exactly one body row.
    QCOMPARE(file.value(QStringLiteral("SELECT count(*) FROM bodies")).toInt(), stored.size());
    if (lateAnswerTo >= 0)
        QCOMPARE(file.value(QStringLiteral("SELECT a.bytes FROM answers AS a JOIN packets AS p "
                                           "ON p.id = a.id WHERE p.msh10 = '%1'")
                                    .arg(lateAnswerTo))
                         .toByteArray(),
                 QByteArray("late"));
}

void tst_HistoryStore::indexCatchesUpOnceThePacketsStop()
{
    // While packets keep coming the index waits; once they stop it takes in every row by itself,
    // more than one slice of them.
    TempHistory history;
    for (int n = 0; n < 300; ++n)
        history.store().record(
                receivedAt(localTime(2026, 3, 1, 10, 40, 0, 100) + std::chrono::microseconds(n),
                           hl7(QString::number(n))));
    history.store().waitForWrites();
    // Polls for up to 15 s; the unindexed table must empty without another record or a search to
    // prompt it.
    QTRY_COMPARE_WITH_TIMEOUT(
            Inspect(history.file()).value(QStringLiteral("SELECT count(*) FROM unindexed")).toInt(),
            0, 15000);
    QCOMPARE(rowCount(history.file()), 300);
}

void tst_HistoryStore::nothingIsWrittenWhileOff()
{
    // A default config, which leaves recording off.
    TempHistory history(HistoryConfig {});
    QVERIFY(!history.store().isRecording());
    history.store().record(receivedAt(localTime(2026, 3, 1, 10, 40, 0, 1), hl7("A1")));
    history.store().waitForWrites();
    // Two batch intervals, so a batch that was wrongly queued would have been written by now.
    QTest::qWait(2 * HistoryStore::batchIntervalMs);
    QVERIFY(!QFile::exists(history.file()));
}

void tst_HistoryStore::rowsPastTheAgeLimitGo()
{
    using std::chrono::hours;
    Environment environment;
    // Checks every 50 ms, so the next removal comes soon after the writes.
    environment.historyCheckIntervalMs = 50;
    TempHistory history(TempHistory::enabledConfig(), environment);
    const auto now = localTime(2026, 3, 1, 12, 0, 0, 0);
    // The store's clock is fixed, so the ages below are measured from this moment.
    history.setNow(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    // 960, 744, 696 and 1 hours ago; under the 30-day limit, 720 hours, only the last two stay.
    for (const int hoursAgo : {40 * 24, 31 * 24, 29 * 24, 1})
        history.store().record(receivedAt(now - hours(hoursAgo), hl7(QString::number(hoursAgo))));
    history.store().waitForWrites();
    // Applied at the next check: the rows older than 30 days go, oldest first.
    QTRY_COMPARE(Inspect(history.file())
                         .column(QStringLiteral("SELECT msh10 FROM packets ORDER "
                                                "BY id")),
                 (QVariantList {QStringLiteral("696"), QStringLiteral("1")}));
    // Bodies go with their packets: two rows are left in both tables.
    QCOMPARE(Inspect(history.file()).value(QStringLiteral("SELECT count(*) FROM bodies")).toInt(),
             2);

    // At opening, with a shorter limit.
    HistoryConfig day = TempHistory::enabledConfig();
    day.days = 1;
    // With a 1-day limit, only the row 1 hour old survives the removal done on opening.
    history.reopen(day);
    QTRY_COMPARE(rowCount(history.file()), 1);
    QCOMPARE(Inspect(history.file()).value(QStringLiteral("PRAGMA integrity_check")).toString(),
             QStringLiteral("ok"));
}

void tst_HistoryStore::oldestRowsGoPastTheSizeLimit()
{
    HistoryConfig config = TempHistory::enabledConfig();
    config.maxMb = 1;
    TempHistory history(config);
    const auto start = localTime(2026, 3, 1, 12, 0, 0, 0);
    history.setNow(std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch())
                           .count());
    // 2500 texts of at least 1500 characters each, far above the 1 MB limit.
    constexpr int total = 2500; // about 4 MB
    for (int n = 0; n < total; ++n)
        history.store().record(receivedAt(start + std::chrono::milliseconds(n), childText(n)));
    history.store().waitForWrites();
    const auto used = [&] {
        Inspect file(history.file());
        // Bytes in use: pages in the file less free pages, times the page size; free pages are not
        // counted.
        return (file.value(QStringLiteral("PRAGMA page_count")).toLongLong() -
                file.value(QStringLiteral("PRAGMA freelist_count")).toLongLong()) *
                file.value(QStringLiteral("PRAGMA page_size")).toLongLong();
    };
    QTRY_VERIFY(used() <= 1024 * 1024);
    // What is left is the newest, without a gap.
    Inspect file(history.file());
    const qint64 kept = file.value(QStringLiteral("SELECT count(*) FROM packets")).toLongLong();
    QVERIFY(kept > 100);
    QVERIFY(kept < total);
    // The smallest kept number equals total minus kept; e.g. 600 rows kept gives 1900..2499, so
    // only the oldest rows went and none in between.
    QCOMPARE(file.value(QStringLiteral("SELECT min(CAST(msh10 AS INTEGER)) FROM packets"))
                     .toLongLong(),
             total - kept);
    QCOMPARE(file.value(QStringLiteral("SELECT max(CAST(msh10 AS INTEGER)) FROM packets")).toInt(),
             total - 1);
    // Trimming for size does not stop recording.
    QVERIFY(history.store().isRecording());
}

void tst_HistoryStore::fullDiskStopsHistoryOnce()
{
    Environment environment;
    // A 1 MiB disk limit, which 1200 texts of at least 1500 characters exceed.
    environment.historyDiskLimit = 1024 * 1024;
    TempHistory history(TempHistory::enabledConfig(), environment);
    QSignalSpy failed(&history.store(), &HistoryStore::failed);
    QSignalSpy lines(&history.diagnostics, &Diagnostics::line);
    const auto start = localTime(2026, 3, 1, 12, 0, 0, 0);
    for (int n = 0; n < 1200; ++n)
        history.store().record(receivedAt(start + std::chrono::milliseconds(n), childText(n)));
    history.store().waitForWrites();
    // Exactly one failure signal, even with many batches after the limit is reached.
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(!history.store().isRecording());
    QVERIFY2(history.store().failure().contains(QStringLiteral("full")),
             qPrintable(history.store().failure()));
    // More packets change nothing: no second message, no second line.
    for (int n = 0; n < 100; ++n)
        history.store().record(receivedAt(start + std::chrono::seconds(10 + n), childText(n)));
    history.store().waitForWrites();
    QTest::qWait(3 * HistoryStore::batchIntervalMs);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(lines.count(), 1);
    QVERIFY(lines.first().first().toString().startsWith(QStringLiteral("History stopped: ")));
    // The file is whole, and searching it still works.
    history.close();
    QCOMPARE(Inspect(history.file()).value(QStringLiteral("PRAGMA integrity_check")).toString(),
             QStringLiteral("ok"));
}

void tst_HistoryStore::unopenableFileStopsHistoryOnce()
{
    // Where the file should be stands a folder: no one can open that, not even an administrator.
    QTemporaryDir dir;
    // A folder in place of the history file, which SQLite cannot open as a database.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("history.sqlite")));
    Diagnostics diagnostics;
    QSignalSpy lines(&diagnostics, &Diagnostics::line);
    Environment environment;
    environment.historyDirectory = dir.path();
    HistoryStore store(environment, diagnostics, TempHistory::enabledConfig());
    QSignalSpy failed(&store, &HistoryStore::failed);
    store.record(receivedAt(localTime(2026, 3, 1, 12, 0, 0, 0), hl7("A1")));
    store.waitForWrites();
    QTRY_COMPARE(failed.count(), 1);
    store.record(receivedAt(localTime(2026, 3, 1, 12, 0, 0, 1), hl7("A2")));
    store.waitForWrites();
    // Two batch intervals give a second attempt time to happen if the store still tried.
    QTest::qWait(2 * HistoryStore::batchIntervalMs);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(lines.count(), 1);
    QVERIFY(lines.first().first().toString().startsWith(QStringLiteral("History stopped: ")));
    QVERIFY(!store.isRecording());
}

void tst_HistoryStore::killedWriterLeavesCommittedRowsWhole()
{
    QTemporaryDir dir;
    QProcess child;
    // The same test program, started with the flag main recognises, runs the writer in a separate
    // process.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--history-writer-child"), dir.path()});
    QVERIFY(child.waitForStarted());
    // Killed while it writes: after a few batches, with the next one under way.
    qint64 committed = 0;
    QByteArray output;
    QVERIFY(QTest::qWaitFor(
            [&] {
                output += child.readAllStandardOutput();
                const QList<QByteArray> lines = output.trimmed().split('\n');
                // Waits for at least four counts, i.e. several committed batches, before killing
                // it mid-write.
                if (lines.size() < 4)
                    return false;
                // Drops the eight characters of "written " and keeps the number.
                committed = lines.last().mid(8).toLongLong();
                return true;
            },
            60000));
    child.kill();
    QVERIFY(child.waitForFinished());
    output += child.readAllStandardOutput();
    // Output written before the kill is read too, so the last reported count is used.
    committed = output.trimmed().split('\n').last().mid(8).toLongLong();

    Inspect file(dir.filePath(QStringLiteral("history.sqlite")));
    QCOMPARE(file.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    QSqlQuery check(file.database());
    // Inserting "integrity-check" into an FTS5 table runs its own check, which fails if the
    // full-text index is damaged.
    QVERIFY(check.exec(QStringLiteral("INSERT INTO bodies_text(bodies_text) VALUES "
                                      "('integrity-check')")));
    // Every committed row is there, whole, in order, with nothing after a gap.
    QSqlQuery rows(file.database());
    // Each packet joined to its body in ID order, so a missing body or a gap shows up as a
    // mismatch.
    QVERIFY(rows.exec(QStringLiteral("SELECT p.msh10, b.raw, p.size FROM packets p JOIN bodies b "
                                     "ON b.id = p.id ORDER BY p.id")));
    int expected = 0;
    while (rows.next()) {
        QCOMPARE(rows.value(0).toInt(), expected);
        // The child's text follows from its number, so each stored body can be rebuilt and
        // compared exactly.
        QCOMPARE(rows.value(1).toByteArray(), childText(expected).toLatin1());
        QCOMPARE(rows.value(2).toLongLong(), qint64(childText(expected).size()));
        ++expected;
    }
    // All reported rows must be present; more rows may exist from a batch committed after the last
    // count was printed.
    QVERIFY(expected >= committed);
    QVERIFY(committed > 0);
}

void tst_HistoryStore::deleteAllRemovesTheFile()
{
    TempHistory history;
    QSignalSpy cleared(&history.store(), &HistoryStore::cleared);
    for (int n = 0; n < 10; ++n)
        history.store().record(receivedAt(localTime(2026, 3, 1, 12, 0, n, 0), hl7("A")));
    history.store().waitForWrites();
    QVERIFY(QFile::exists(history.file()));
    Result<Done> deleted;
    // No parent widget is given; the result arrives through the sink.
    history.store().deleteAll(nullptr, deleted.sink());
    QVERIFY(wait(deleted, 10000).ok());
    QVERIFY(!QFile::exists(history.file()));
    // The write-ahead log is removed as well, not only the main file.
    QVERIFY(!QFile::exists(history.file() + QStringLiteral("-wal")));
    QTRY_COMPARE(cleared.count(), 1);
    // Deleting keeps recording on, and the next packet starts a new file holding one row.
    QVERIFY(history.store().isRecording());
    history.store().record(receivedAt(localTime(2026, 3, 1, 13, 0, 0, 0), hl7("B")));
    history.store().waitForWrites();
    QCOMPARE(rowCount(history.file()), 1);
}

int main(int argc, char **argv)
{
    // Exactly this flag and a folder: run as the killed writer child instead of the tests.
    if (argc == 3 && qstrcmp(argv[1], "--history-writer-child") == 0) {
        QCoreApplication app(argc, argv);
        return runWriterChild(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    tst_HistoryStore test;
    // Lets Qt Test find data files relative to this source file.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history_store.moc"
