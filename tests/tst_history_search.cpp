/*
 * Tests searching the stored history, by words and by field filters, through the store and through
 * HistoryModel. A shared store with six sample packets, one per hour, is searched with pages of 2
 * and of 100 rows, and each search is counted too, so paging, ordering and counting must agree.
 * Other tests use stores of their own: one with a packet taken out of the full-text index, one
 * with no file, one with enough packets for several model pages, and one whose history is deleted
 * while a model shows it. search() follows the page cursor until the store says the result is
 * complete and gives each row's hour, so expected results read as lists of hours, newest first.
 */
#include "models/history_model.h"
#include "services/history_database.h"
#include "services/history_search.h"
#include "services/history_store.h"

#include "models/packet.h"
#include "support/history_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

using std::chrono::hours;

std::chrono::system_clock::time_point atHour(int hour)
{
    return localTime(2026, 3, 1, hour, 0, 0, 0);
}

// The packets every search runs over, one per hour from 08:00, known by their hour.
void recordSample(HistoryStore &store)
{
    store.record(receivedAt(atHour(8), hl7("C1", "MRN1", "DOE^JOHN"), "10.0.0.1"));
    store.record(
            receivedAt(atHour(9), hl7("C2", "MRN2", "ROE^JANE", "ADT^A01"), "10.0.0.2", "UDP"));
    store.record(receivedAt(atHour(10), "hello world 718-7", "10.0.0.1"));
    store.record(receivedAt(atHour(11),
                            hl7("C4", "MRN10", QString::fromLatin1("M\xdcLLER^ANNA"), "ORU^R01"),
                            "10.0.0.3"));
    store.record(
            receivedAt(atHour(12),
                       hl7("C5", "MRN5", QString::fromLatin1(QStringLiteral("Şahin^Ali").toUtf8())),
                       "10.0.0.1"));
    store.record(Packet::received(Packet::formatTimestamp(atHour(13)), "TCP", "10.0.0.4",
                                  hl7("C6", "MRN6", "DOE^JANE", "ORU^R30"), true));
    store.waitForIndex();
}

// Every result of `query`, newest first, read `limit` rows at a time: the hours.
QStringList search(HistoryStore &store, const HistoryQuery &query, int limit)
{
    // At most 100 pages, so a cursor that never completes gives "never complete" instead of
    // looping forever.
    QStringList hours;
    std::optional<qint64> cursor;
    for (int pages = 0; pages < 100; ++pages) {
        Result<HistoryPage> result;
        // No cursor on the first call; each later call passes the cursor of the page before.
        store.findPage(query, cursor, limit, nullptr, nullptr, result.sink());
        const Outcome<HistoryPage> page = wait(result, 10000);
        if (!page.ok())
            return {QStringLiteral("failed: ") + page.error()};
        for (const HistoryRow &row : page.value().rows)
            hours.append(row.timestamp.mid(11, 2));
        if (page.value().complete)
            return hours;
        cursor = page.value().cursor;
    }
    return {QStringLiteral("never complete")};
}

// A failed count gives -1, which never equals a list size, so the comparison fails visibly.
qint64 countOf(HistoryStore &store, const HistoryQuery &query)
{
    Result<qint64> result;
    store.count(query, nullptr, nullptr, result.sink());
    const Outcome<qint64> counted = wait(result, 10000);
    return counted.ok() ? counted.value() : -1;
}

HistoryQuery words(const QString &text)
{
    HistoryQuery query;
    query.words = text;
    return query;
}

} // namespace

class tst_HistorySearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void filtersFindTheirRows_data();
    void filtersFindTheirRows();
    void wordsFindRowsNotYetIndexed();
    void aSearchWithoutFileFindsNothing();
    void modelFetchesPagesAsAsked();
    void modelGivesBackWholePackets();
    void newQueryDropsTheOldOne();

private:
    // Built once for all tests that only read; tests that change or need other data make their own
    // store.
    std::unique_ptr<TempHistory> _history;
};

void tst_HistorySearch::initTestCase()
{
    _history = std::make_unique<TempHistory>();
    recordSample(_history->store());
}

void tst_HistorySearch::cleanupTestCase()
{
    _history.reset();
}

void tst_HistorySearch::filtersFindTheirRows_data()
{
    QTest::addColumn<HistoryQuery>("query");
    QTest::addColumn<QStringList>("hours");
    const QStringList all {"13", "12", "11", "10", "09", "08"};
    QTest::newRow("everything") << HistoryQuery {} << all;
    QTest::newRow("a word") << words("hemoglobin") << QStringList {"13", "12", "11", "09", "08"};
    QTest::newRow("a word in another case") << words("HELLO") << QStringList {"10"};
    // Words match whole words, so "hemo" finds nothing, while "hemo*" below finds every word that
    // begins with it.
    QTest::newRow("part of a word") << words("hemo") << QStringList {};
    QTest::newRow("a word's beginning")
            << words("hemo*") << QStringList {"13", "12", "11", "09", "08"};
    // Every word must be found, and the double space between them does no harm.
    QTest::newRow("two words") << words("hemoglobin  mrn2") << QStringList {"09"};
    QTest::newRow("punctuated, as typed")
            << words("718-7") << QStringList {"13", "12", "11", "10", "09", "08"};
    QTest::newRow("punctuated, within a longer text") << words("18-7") << all;
    QTest::newRow("punctuated, not in the text") << words("718-8") << QStringList {};
    QTest::newRow("components") << words("ADT^A01") << QStringList {"09"};
    QTest::newRow("Latin-1 letters") << words(QStringLiteral("Müller")) << QStringList {"11"};
    QTest::newRow("UTF-8 letters") << words(QStringLiteral("şahin")) << QStringList {"12"};
    QTest::newRow("letters in no packet") << words(QStringLiteral("Ωmega")) << QStringList {};
    HistoryQuery range;
    range.from = QDateTime(QDate(2026, 3, 1), QTime(9, 0));
    range.to = QDateTime(QDate(2026, 3, 1), QTime(11, 0));
    // Both ends are included, so the rows at exactly 09:00 and 11:00 are found.
    QTest::newRow("from and to, both included") << range << QStringList {"11", "10", "09"};
    HistoryQuery from;
    // One millisecond after noon, so the 12:00 row falls outside.
    from.from = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0, 1));
    QTest::newRow("from only") << from << QStringList {"13"};
    HistoryQuery empty = range;
    std::swap(empty.from, empty.to);
    // A range whose end comes before its start finds nothing rather than failing.
    QTest::newRow("to before from") << empty << QStringList {};
    HistoryQuery udp;
    udp.protocol = "UDP";
    QTest::newRow("protocol") << udp << QStringList {"09"};
    HistoryQuery source;
    source.source = "10.0.0.1";
    QTest::newRow("source") << source << QStringList {"12", "10", "08"};
    HistoryQuery type;
    type.messageType = "ORU";
    // ORU matches the first component; ORU^R01 then drops 13 (ORU^R30), and ORU^R0 matches no
    // component, since a component must match whole.
    QTest::newRow("message type, first component") << type << QStringList {"13", "12", "11", "08"};
    type.messageType = "ORU^R01";
    QTest::newRow("message type, two components") << type << QStringList {"12", "11", "08"};
    type.messageType = "ORU^R0";
    QTest::newRow("message type, part of a component") << type << QStringList {};
    HistoryQuery control;
    control.controlId = "C2";
    QTest::newRow("control ID") << control << QStringList {"09"};
    HistoryQuery patient;
    patient.patient = "MRN1";
    // MRN1 does not find MRN10 at 11:00; DOE matches the family name of two patients.
    QTest::newRow("patient ID, not its longer sibling") << patient << QStringList {"08"};
    patient.patient = "DOE";
    QTest::newRow("patient family name") << patient << QStringList {"13", "08"};
    patient.patient = "DOE^JANE";
    QTest::newRow("patient name") << patient << QStringList {"13"};
    HistoryQuery invalid;
    invalid.validity = HistoryQuery::Validity::Invalid;
    QTest::newRow("invalid") << invalid << QStringList {"10"};
    HistoryQuery valid;
    valid.validity = HistoryQuery::Validity::Valid;
    QTest::newRow("valid") << valid << QStringList {"13", "12", "11", "09", "08"};
    HistoryQuery combined;
    combined.source = "10.0.0.1";
    combined.messageType = "ORU";
    combined.words = "hemoglobin";
    combined.to = QDateTime(QDate(2026, 3, 1), QTime(11, 59));
    // Only 08 passes all four: 10:00 from the same source is not ORU, and 12:00 is after the end
    // time.
    QTest::newRow("several filters") << combined << QStringList {"08"};
    HistoryQuery quoted = words("\"hemoglobin\" OR NOT");
    // Quotes, OR and NOT are taken as words to find, not as operators, and no packet holds them
    // all.
    QTest::newRow("search syntax is taken as words") << quoted << QStringList {};
}

void tst_HistorySearch::filtersFindTheirRows()
{
    QFETCH(HistoryQuery, query);
    QFETCH(QStringList, hours);
    HistoryStore &store = _history->store();
    // Pages of 2 cross the cursor twice for six rows; pages of 100 need one page; the count must
    // agree with both.
    QCOMPARE(search(store, query, 2), hours);
    QCOMPARE(search(store, query, 100), hours);
    QCOMPARE(countOf(store, query), hours.size());
}

void tst_HistorySearch::wordsFindRowsNotYetIndexed()
{
    // The 08:00 packet taken out of the index again, as if the writer had not come to it yet.
    TempHistory history;
    recordSample(history.store());
    {
        Inspect file(history.file());
        QSqlQuery read(file.database());
        QVERIFY(read.exec(QStringLiteral("SELECT id, raw FROM bodies WHERE id = (SELECT min(id) "
                                         "FROM packets)")));
        QVERIFY(read.next());
        QSqlQuery forget(file.database());
        // The FTS5 'delete' command removes a row's words from the index; it needs the same text
        // that was indexed, hence indexText over the stored raw body.
        forget.prepare(QStringLiteral("INSERT INTO bodies_text(bodies_text, rowid, words) VALUES "
                                      "('delete', ?, ?)"));
        forget.addBindValue(read.value(0));
        forget.addBindValue(HistoryDatabase::indexText(read.value(1).toByteArray()));
        QVERIFY(forget.exec());
        QSqlQuery mark(file.database());
        // The unindexed table marks the packet as waiting for the index, which the searches below
        // rely on to find it.
        QVERIFY(mark.exec(QStringLiteral("INSERT INTO unindexed SELECT min(id) FROM packets")));
    }
    HistoryStore &store = history.store();
    QCOMPARE(search(store, words("hemoglobin"), 2), (QStringList {"13", "12", "11", "09", "08"}));
    QCOMPARE(countOf(store, words("hemoglobin")), 5);
    QCOMPARE(search(store, words("mrn1"), 10), QStringList {"08"});
    QCOMPARE(search(store, words("hemoglobin mrn2"), 10), QStringList {"09"});
    HistoryQuery patient;
    patient.patient = QStringLiteral("MRN1");
    QCOMPARE(search(store, patient, 10), QStringList {"08"});

    // The next batch's indexing takes it in, newest first, and the index stays whole.
    store.record(receivedAt(atHour(14), hl7("C7")));
    store.waitForIndex();
    QTRY_COMPARE(
            Inspect(history.file()).value(QStringLiteral("SELECT count(*) FROM unindexed")).toInt(),
            0);
    QCOMPARE(search(store, words("mrn1"), 10), (QStringList {"14", "08"}));
    Inspect file(history.file());
    QSqlQuery integrity(file.database());
    // FTS5's 'integrity-check' command fails the statement if the index and the stored texts
    // disagree.
    QVERIFY(integrity.exec(QStringLiteral("INSERT INTO bodies_text(bodies_text) VALUES "
                                          "('integrity-check')")));
}

void tst_HistorySearch::aSearchWithoutFileFindsNothing()
{
    // Searching and counting give empty answers instead of errors, and asking does not create the
    // file.
    TempHistory history(HistoryConfig {});
    QCOMPARE(search(history.store(), HistoryQuery {}, 10), QStringList {});
    QCOMPARE(countOf(history.store(), words("x")), 0);
    QVERIFY(!QFile::exists(history.file()));
}

void tst_HistorySearch::modelFetchesPagesAsAsked()
{
    TempHistory history;
    // Two full pages and a part one, so fetching must stop at a short last page.
    const int total = 2 * HistoryModel::pageSize + 50;
    for (int n = 0; n < total; ++n)
        history.store().record(
                receivedAt(atHour(8) + std::chrono::seconds(n), hl7(QString::number(n))));
    // Only the writes are waited for, not the index: the queries here use no words.
    history.store().waitForWrites();

    // Nothing is read beyond what is asked for: a page at first, then a page per request, as a
    // view asks when scrolled to its end.
    HistoryModel model(history.store());
    model.setQuery(HistoryQuery {});
    QTRY_COMPARE(model.rowCount(), HistoryModel::pageSize);
    QTRY_COMPARE(model.totalCount(), qint64(total));
    // After a pause the row count is still one page, so the model reads no further unless asked.
    QTest::qWait(100);
    QCOMPARE(model.rowCount(), HistoryModel::pageSize);
    QVERIFY(model.canFetchMore(QModelIndex()));
    // Rows come newest first, so row 0 is the last packet recorded, with control ID total - 1.
    QCOMPARE(model.index(0, HistoryModel::ControlId).data().toString(), QString::number(total - 1));
    model.fetchMore(QModelIndex());
    QTRY_COMPARE(model.rowCount(), 2 * HistoryModel::pageSize);
    model.fetchMore(QModelIndex());
    QTRY_COMPARE(model.rowCount(), total);
    QVERIFY(!model.canFetchMore(QModelIndex()));
    QCOMPARE(model.index(total - 1, HistoryModel::ControlId).data().toString(),
             QStringLiteral("0"));
    QCOMPARE(model.index(0, HistoryModel::Patient).data().toString(), QStringLiteral("DOE^JOHN"));

    // The same under the model tester, which fetches on its own as it checks.
    HistoryModel tested(history.store());
    QAbstractItemModelTester tester(&tested,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    tested.setQuery(HistoryQuery {});
    // Each poll of QTRY_COMPARE asks for one more page, the way a view scrolled to its end does.
    const auto scrolled = [&] {
        tested.fetchMore(QModelIndex());
        return tested.rowCount();
    };
    QTRY_COMPARE(scrolled(), total);
    tested.setQuery(words("nothing"));
    QTRY_COMPARE(tested.totalCount(), qint64(0));

    // The header text set on the model is the one it gives back.
    model.setHeaderData(HistoryModel::Time, Qt::Horizontal, QStringLiteral("Time"));
    QCOMPARE(model.headerData(HistoryModel::Time, Qt::Horizontal).toString(),
             QStringLiteral("Time"));
}

void tst_HistorySearch::modelGivesBackWholePackets()
{
    HistoryModel model(_history->store());
    model.setQuery(words("hello"));
    QTRY_COMPARE(model.rowCount(), 1);
    // The plain-text packet shows why it is not valid in its status column.
    QCOMPARE(model.index(0, HistoryModel::Status).data().toString(),
             QStringLiteral("Missing MSH segment"));
    Result<QList<HistoryRecord>> loaded;
    // Asks for row 0 by its row number; the record that comes back carries the id shown in that
    // row's IdRole.
    model.loadRecords({0}, this, loaded.sink());
    const auto records = wait(loaded, 10000);
    QCOMPARE(records.value().size(), 1);
    const auto expected = receivedAt(atHour(10), "hello world 718-7", "10.0.0.1");
    QCOMPARE(records.value().first().packet->toJson().dump(), expected->toJson().dump());
    QCOMPARE(records.value().first().id, model.index(0, 0).data(HistoryModel::IdRole).toLongLong());
}

void tst_HistorySearch::newQueryDropsTheOldOne()
{
    // A second query set at once must win: after a wait, rows of the first never show up.
    HistoryModel model(_history->store());
    model.setQuery(HistoryQuery {});
    model.setQuery(words("hello"));
    QTRY_COMPARE(model.totalCount(), qint64(1));
    QTRY_COMPARE(model.rowCount(), 1);
    QTest::qWait(50);
    QCOMPARE(model.rowCount(), 1);
    // Deleting the history empties the results.
    Result<Done> deleted;
    // A separate store, so deleting does not empty the shared sample the other tests search.
    TempHistory other;
    recordSample(other.store());
    HistoryModel shown(other.store());
    shown.setQuery(HistoryQuery {});
    QTRY_COMPARE(shown.rowCount(), 6);
    other.store().deleteAll(nullptr, deleted.sink());
    QVERIFY(wait(deleted, 10000).ok());
    // The model follows the deletion on its own, without a new query, and ends with no rows.
    QTRY_COMPARE(shown.totalCount(), qint64(0));
    QCOMPARE(shown.rowCount(), 0);
}

QTEST_MAIN(tst_HistorySearch)
#include "tst_history_search.moc"
