/*
 * Checks PacketLog, a capped newest-first list of received packets with running numbers and
 * counts, and PacketListModel, which shows it as a Qt item model. The log numbers packets from 1
 * in arrival order, keeps at most PacketLog::capacity of them, 1000 in these rows, and counts
 * totals and errors over every packet appended since the last clear. With CatchUp::OnRequest the
 * model waits for catchUp() and then applies what is pending as one insert and at most one
 * removal; with Immediately it follows each change. takeContents empties the log, and putBack
 * merges the taken packets beneath those that arrived since, as though no take had happened.
 */
#include "models/packet.h"
#include "models/packet_log.h"
#include "pages/packet_list_model.h"

#include <QAbstractItemModelTester>

#include <QSignalSpy>
#include <QTest>

namespace {

// Has an MSH segment, so the packet counts as valid; the next text lacks one and counts as an
// error.
const QString valid = QStringLiteral("MSH|^~\\&|A|B|C|D|20240101||ORU^R01|1|P|2.5.1\rPID|1||7");
const QString invalid = QStringLiteral("PID|1||7");

// Shared so the log and the test can hold the same packet and compare pointers.
std::shared_ptr<const Packet> packet(const QString &raw)
{
    return Packet::received(QStringLiteral("2026-12-14 13:08:54.123456"), QStringLiteral("TCP"),
                            QStringLiteral("127.0.0.1"), raw);
}

// Appends `count` packets; every `invalidEvery`-th one (1-based) is invalid, none when 0.
void fill(PacketLog &log, int count, int invalidEvery = 0)
{
    // With count 10 and invalidEvery 3, packets 3, 6 and 9 are invalid.
    for (int i = 1; i <= count; ++i)
        log.append(packet(invalidEvery > 0 && i % invalidEvery == 0 ? invalid : valid));
}

} // namespace

class tst_PacketLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sizeNumbersAndCounts_data();
    void sizeNumbersAndCounts();
    void newestFirstAndTheOldestGoesPastTheCap();
    void clearStartsTheNumberingAgain();
    void nullPacketIsIgnored();
    void onlyListedPacketsAreHeld();
    void modelCatchesUpInOneBatch_data();
    void modelCatchesUpInOneBatch();
    void putBackAsIfNeverTaken_data();
    void putBackAsIfNeverTaken();
};

// A row of 2500 appended with every tenth invalid gives 250 errors, while only numbers 1501 to
// 2500 stay listed.
void tst_PacketLog::sizeNumbersAndCounts_data()
{
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("invalidEvery");
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("errors");
    QTest::addColumn<qint64>("newestNumber");
    QTest::addColumn<qint64>("oldestNumber");

    QTest::newRow("empty") << 0 << 0 << 0 << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("one") << 1 << 0 << 1 << qint64(0) << qint64(1) << qint64(1);
    QTest::newRow("one invalid") << 1 << 1 << 1 << qint64(1) << qint64(1) << qint64(1);
    QTest::newRow("just under the cap") << 999 << 0 << 999 << qint64(0) << qint64(999) << qint64(1);
    QTest::newRow("exactly the cap") << 1000 << 0 << 1000 << qint64(0) << qint64(1000) << qint64(1);
    // The 1001st append pushes out number 1, so the oldest number kept is 2.
    QTest::newRow("one past the cap: the first goes")
            << 1001 << 0 << 1000 << qint64(0) << qint64(1001) << qint64(2);
    // Errors count every packet received, also those no longer listed.
    QTest::newRow("errors go on counting past the cap")
            << 2500 << 10 << 1000 << qint64(250) << qint64(2500) << qint64(1501);
}

void tst_PacketLog::sizeNumbersAndCounts()
{
    QFETCH(int, appended);
    QFETCH(int, invalidEvery);
    QFETCH(int, size);
    QFETCH(qint64, errors);
    QFETCH(qint64, newestNumber);
    QFETCH(qint64, oldestNumber);

    PacketLog log;
    // appended fires once for each non-null packet, also when it pushes out the oldest.
    QSignalSpy appendedSpy(&log, &PacketLog::appended);
    fill(log, appended, invalidEvery);
    QCOMPARE(appendedSpy.count(), appended);
    QCOMPARE(log.size(), size);
    QCOMPARE(log.packets().size(), size);
    QCOMPARE(log.totalCount(), qint64(appended));
    QCOMPARE(log.errorCount(), errors);
    // The empty row has no rows to number.
    if (size > 0) {
        QCOMPARE(log.numberAt(0), newestNumber);
        QCOMPARE(log.numberAt(size - 1), oldestNumber);
    }
}

void tst_PacketLog::newestFirstAndTheOldestGoesPastTheCap()
{
    PacketLog log;
    QList<std::shared_ptr<const Packet>> sent;
    // capacity + 2 appends, so exactly two packets fall off.
    for (int i = 0; i < PacketLog::capacity + 2; ++i) {
        sent.append(packet(valid));
        log.append(sent.last());
    }
    // Row 0 is the last one sent; the two first sent are gone.
    QCOMPARE(log.at(0), sent.last());
    QCOMPARE(log.at(1), sent.at(sent.size() - 2));
    // The last row holds the third sent, since the first two were dropped.
    QCOMPARE(log.at(log.size() - 1), sent.at(2));
}

void tst_PacketLog::clearStartsTheNumberingAgain()
{
    PacketLog log;
    // 1003 appends with every second invalid, so numbers and counts run past the cap before the
    // clear.
    fill(log, 1003, 2);
    QSignalSpy cleared(&log, &PacketLog::cleared);
    log.clear();
    QCOMPARE(cleared.count(), 1);
    QVERIFY(log.isEmpty());
    QCOMPARE(log.totalCount(), 0);
    QCOMPARE(log.errorCount(), 0);

    // Three new packets with the third invalid: numbering starts again at 1, so row 0 is number 3
    // and one error is counted.
    fill(log, 3, 3);
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.numberAt(0), 3);
    QCOMPARE(log.numberAt(2), 1);
    QCOMPARE(log.errorCount(), 1);
}

void tst_PacketLog::nullPacketIsIgnored()
{
    PacketLog log;
    QSignalSpy appended(&log, &PacketLog::appended);
    // The null packet is dropped with no signal and no count.
    log.append(nullptr);
    QCOMPARE(appended.count(), 0);
    QCOMPARE(log.totalCount(), 0);
}

void tst_PacketLog::onlyListedPacketsAreHeld()
{
    // The log is the list's longest holder: a packet past the cap is freed with it.
    PacketLog log;
    std::weak_ptr<const Packet> first;
    {
        // The scope ends the test's own reference, so only the log keeps the first packet alive.
        auto p = packet(valid);
        first = p;
        log.append(std::move(p));
    }
    // capacity - 1 more fill the log exactly; the first is still listed.
    fill(log, PacketLog::capacity - 1);
    QVERIFY(!first.expired());
    // One more pushes it out, and with no other owner left it is freed.
    fill(log, 1);
    QVERIFY(first.expired());
}

void tst_PacketLog::modelCatchesUpInOneBatch_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("batch");
    QTest::addColumn<int>("removed"); // rows dropped past the cap in the catch-up

    QTest::newRow("into an empty list") << 0 << 5 << 0;
    QTest::newRow("onto a few") << 3 << 4 << 0;
    QTest::newRow("up to the cap") << 990 << 10 << 0;
    // 998 + 5 = 1003 rows, three over the cap, so three rows go.
    QTest::newRow("past the cap") << 998 << 5 << 3;
    QTest::newRow("a full list") << 1000 << 7 << 7;
    // 1200 new rows exceed the cap alone, so every old row goes, ten of them.
    QTest::newRow("more than the cap at once") << 10 << 1200 << 10;
}

void tst_PacketLog::modelCatchesUpInOneBatch()
{
    QFETCH(int, before);
    QFETCH(int, batch);
    QFETCH(int, removed);

    PacketLog log;
    // With OnRequest the model changes only inside catchUp().
    PacketListModel model(&log, PacketListModel::CatchUp::OnRequest);
    // The tester fails the test on any model signal that does not fit the row counts around it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    fill(log, before);
    model.catchUp();
    QCOMPARE(model.rowCount(), before);

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy dropped(&model, &QAbstractItemModel::rowsRemoved);
    fill(log, batch, 3);
    // Until it catches up the model shows what it showed.
    QCOMPARE(model.rowCount(), before);
    QVERIFY(model.isBehind());
    model.catchUp();
    QVERIFY(!model.isBehind());

    // One rowsInserted for the whole batch, and one rowsRemoved only when the cap cut rows.
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(dropped.count(), removed > 0 ? 1 : 0);
    if (removed > 0)
        QCOMPARE(dropped.first().at(2).toInt() - dropped.first().at(1).toInt() + 1, removed);
    QCOMPARE(model.rowCount(), log.size());
    for (int row : {0, log.size() / 2, log.size() - 1}) {
        QCOMPARE(model.packetAt(row), log.at(row));
        // NumberRole shows the log number after a hash sign, such as #1003.
        QCOMPARE(model.index(row).data(PacketListModel::NumberRole).toString(),
                 QStringLiteral("#") + QString::number(log.numberAt(row)));
    }
    // A clear reaches the model even in OnRequest mode, without catchUp.
    log.clear();
    QCOMPARE(model.rowCount(), 0);
}

void tst_PacketLog::putBackAsIfNeverTaken_data()
{
    // Packets before the take (every third invalid), packets since (every second invalid), and
    // the rows the log holds after the put-back.
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("since");
    QTest::addColumn<int>("rows");
    QTest::newRow("nothing came in since") << 5 << 0 << 5;
    QTest::newRow("a few came in since") << 5 << 3 << 8;
    // 998 taken plus 5 new make 1003; the cap keeps 1000, losing the three oldest taken.
    QTest::newRow("the cap cuts the oldest") << 998 << 5 << 1000;
    QTest::newRow("a full list since") << 20 << 1000 << 1000;
    QTest::newRow("more than the cap since") << 20 << 1200 << 1000;
}

// A put-back gives the log it would have been without the take: the same packets in the same
// order, the same numbers and counts.
void tst_PacketLog::putBackAsIfNeverTaken()
{
    QFETCH(int, before);
    QFETCH(int, since);
    QFETCH(int, rows);
    // never receives every packet with no take and is the reference the put-back must equal.
    PacketLog never;
    fill(never, before, 3);
    PacketLog log;
    PacketListModel model(&log, PacketListModel::CatchUp::Immediately);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Appended oldest first, so the log holds the same packets in the same newest-first order as
    // never.
    for (int row = before - 1; row >= 0; --row)
        log.append(never.at(row));

    QSignalSpy cleared(&log, &PacketLog::cleared);
    // takeContents empties the log, emits cleared and resets the counts, as checked below.
    PacketLog::Contents taken = log.takeContents();
    QCOMPARE(cleared.count(), 1);
    QCOMPARE(log.size(), 0);
    QCOMPARE(log.totalCount(), 0);
    QCOMPARE(taken.packets.size(), before);
    for (int i = 1; i <= since; ++i) {
        // Every second new packet is invalid, and both logs get the same arrivals.
        auto arrived = packet(i % 2 == 0 ? invalid : valid);
        never.append(arrived);
        log.append(arrived);
    }
    // Numbered from 1 again meanwhile.
    if (since > 0)
        QCOMPARE(log.numberAt(0), qint64(since));

    QSignalSpy restored(&log, &PacketLog::restored);
    // After putBack the packets, numbers and counts must match never's, so the new packets end up
    // numbered after the taken ones and the counts add up.
    log.putBack(std::move(taken));
    QCOMPARE(restored.count(), 1);
    QCOMPARE(log.size(), rows);
    QCOMPARE(log.totalCount(), never.totalCount());
    QCOMPARE(log.errorCount(), never.errorCount());
    QCOMPARE(log.packets(), never.packets());
    for (int row : {0, rows / 2, rows - 1})
        QCOMPARE(log.numberAt(row), never.numberAt(row));
    // In Immediately mode the model follows the restore without catchUp.
    QCOMPARE(model.rowCount(), rows);
    QCOMPARE(model.index(rows - 1).data(PacketListModel::NumberRole).toString(),
             QStringLiteral("#") + QString::number(never.numberAt(rows - 1)));
}

QTEST_GUILESS_MAIN(tst_PacketLog)
#include "tst_packet_log.moc"
