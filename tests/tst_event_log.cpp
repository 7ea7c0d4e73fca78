/*
 * Checks EventLog, which keeps recent diagnostic lines newest first, each stamped with its arrival
 * time and capped in both line count and line length. It also checks EventListModel, which shows
 * the log's lines in a view. follow() ties a log to a Diagnostics object, so both write() and
 * note() add lines, including lines written from another thread. totalCount() counts every line
 * ever added, while size() stays within capacity. The model falls behind as lines are added and
 * catches up with a single row insertion per catchUp() call.
 */
#include "pages/event_list_model.h"
#include "services/diagnostics.h"
#include "services/event_log.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

// The recent diagnostic lines the window shows: in order, newest first, stamped, and bounded
// however many come.
class tst_EventLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void followsTheDiagnosticLines();
    void linesFromAnotherThreadArriveInOrder();
    void aFloodStaysBounded();
    void modelCatchesUpInOneBatch_data();
    void modelCatchesUpInOneBatch();
};

void tst_EventLog::followsTheDiagnosticLines()
{
    Diagnostics diagnostics;
    EventLog log;
    log.follow(diagnostics);
    QSignalSpy added(&log, &EventLog::added);
    const QDateTime before = QDateTime::currentDateTime();
    diagnostics.write(QStringLiteral("Client disconnected: 127.0.0.1:5000"));
    diagnostics.note(QStringLiteral("Open folder failed"));
    QCOMPARE(added.count(), 2);
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.totalCount(), 2);
    // The newest line sits at index 0.
    QCOMPARE(log.at(0).text, QStringLiteral("Open folder failed"));
    QCOMPARE(log.at(1).text, QStringLiteral("Client disconnected: 127.0.0.1:5000"));
    // Each line is stamped when it arrives, so its time is not before the test started.
    QVERIFY(log.at(1).time >= before);
    QVERIFY(log.at(0).time >= log.at(1).time);
    // lineOf writes the time as HH:mm:ss.zzz, then two spaces, then the text.
    const QString line = EventLog::lineOf(log.at(1));
    QCOMPARE(line,
             log.at(1).time.toString(QStringLiteral("HH:mm:ss.zzz")) +
                     QStringLiteral("  Client disconnected: 127.0.0.1:5000"));
}

void tst_EventLog::linesFromAnotherThreadArriveInOrder()
{
    Diagnostics diagnostics;
    EventLog log;
    log.follow(diagnostics);
    // The writes happen on a new thread and reach the log later, so QTRY waits for all 100. Order
    // is kept: row 0 is the last line written (99) and row 99 is the first.
    QThread *writer = QThread::create([&diagnostics] {
        for (int i = 0; i < 100; ++i)
            diagnostics.write(QStringLiteral("Auto-log write failed: %1").arg(i));
    });
    writer->start();
    QVERIFY(writer->wait(10000));
    delete writer;
    QTRY_COMPARE(log.totalCount(), 100);
    for (int row = 0; row < 100; ++row)
        QCOMPARE(log.at(row).text, QStringLiteral("Auto-log write failed: %1").arg(99 - row));
}

void tst_EventLog::aFloodStaysBounded()
{
    EventLog log;
    const QString huge(100000, u'x');
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 20000; ++i)
        log.add(now, i % 1000 == 0 ? huge : QStringLiteral("TLS handshake failed: %1").arg(i));
    QCOMPARE(log.size(), EventLog::capacity);
    QCOMPARE(log.totalCount(), 20000);
    QCOMPARE(log.at(0).text, QStringLiteral("TLS handshake failed: 19999"));
    qsizetype held = 0;
    for (int row = 0; row < log.size(); ++row) {
        // One character beyond longestText is allowed for the ellipsis, so the text held in all
        // rows stays below capacity times that length.
        QVERIFY(log.at(row).text.size() <= EventLog::longestText + 1);
        held += log.at(row).text.size();
    }
    QVERIFY(held <= qsizetype(EventLog::capacity) * (EventLog::longestText + 1));
    // A long line keeps its start and says it was cut.
    log.add(now, huge);
    // Added last, the long line is at row 0, cut to longestText characters plus the U+2026
    // ellipsis.
    QCOMPARE(log.at(0).text.size(), EventLog::longestText + 1);
    QVERIFY(log.at(0).text.endsWith(QChar(0x2026)));
}

void tst_EventLog::modelCatchesUpInOneBatch_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("batch");
    // Each case adds some lines before the first catchUp and then a batch after it. The last two
    // cases push the log past its capacity, the last one with more than the capacity in a single
    // batch.
    QTest::newRow("into an empty view") << 0 << 5;
    QTest::newRow("onto a few") << 3 << 4;
    QTest::newRow("past the capacity") << 498 << 10;
    QTest::newRow("more than the capacity at once") << 10 << 1200;
}

void tst_EventLog::modelCatchesUpInOneBatch()
{
    QFETCH(int, before);
    QFETCH(int, batch);
    EventLog log;
    EventListModel model(&log);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < before; ++i)
        log.add(now, QStringLiteral("before %1").arg(i));
    model.catchUp();
    QCOMPARE(model.rowCount(), before);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < batch; ++i)
        log.add(now, QStringLiteral("after %1").arg(i));
    // The model does not follow the log on its own: after new lines it is behind until catchUp
    // runs.
    QVERIFY(model.isBehind());
    model.catchUp();
    // One catchUp gives one rowsInserted signal however many lines came, and the row count ends
    // equal to the log's capped size.
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.rowCount(), log.size());
    // The first, middle and last rows show lineOf text, and the tooltip ends with the line's full
    // text.
    for (int row : {0, log.size() / 2, log.size() - 1})
        QCOMPARE(model.index(row).data().toString(), EventLog::lineOf(log.at(row)));
    QVERIFY(model.index(0).data(Qt::ToolTipRole).toString().endsWith(log.at(0).text));
}

QTEST_GUILESS_MAIN(tst_EventLog)
#include "tst_event_log.moc"
