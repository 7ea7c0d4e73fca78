/*
 * Unit tests for SendResults, the store that collects each SendResult of a send run. They check
 * that appended results read back field by field, that the summary's counts, code tallies and
 * latency percentiles come out right, and that stored answers and texts are cut to fixed caps and
 * an overall answer budget, keeping memory bounded. A helper builds an answered result; each test
 * fills a fresh store through append and reads back through at, summary, latencyPercentileUs or
 * memoryBytes. The last test checks that every outcome has a distinct text and key, and that each
 * key translates in English and Turkish.
 */
#include "l10n/app_localizations.h"
#include "models/send_results.h"

#include <QSet>
#include <QTest>

namespace {

// Builds an Answered result with a matching control id, 200 bytes sent and answerSize taken from
// the answer, so tests only vary index, code, latency and answer.
SendResult answered(qint64 index, QByteArrayView code, qint64 latencyUs, QByteArrayView answer)
{
    SendResult result;
    result.sourceIndex = index;
    // Adding the index gives each result its own nonzero send time.
    result.sentAtUs = 1'700'000'000'000'000 + index;
    result.latencyUs = latencyUs;
    result.bytesSent = 200;
    result.outcome = SendOutcome::Answered;
    result.controlIdMatches = true;
    result.controlId = "MSG0001";
    result.code = code;
    result.answer = answer;
    result.answerSize = answer.size();
    return result;
}

} // namespace

class tst_SendResults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsWhatWasAppended();
    void countsAndSummary();
    void percentiles_data();
    void percentiles();
    void answersCappedEachAndInAll();
    void longTextsCut();
    void hundredThousandResultsStaySmall();
    void outcomeNames();
};

void tst_SendResults::keepsWhatWasAppended()
{
    SendResults results;
    results.append(answered(0, "AA", 1234, "MSH|^~\\&|B\rMSA|AA|MSG0001\r"));
    SendResult failed;
    failed.sourceIndex = 1;
    failed.pass = 2;
    failed.outcome = SendOutcome::TlsFailed;
    failed.controlId = "MSG0002";
    failed.detail = QStringLiteral("The host name did not match — ünïcode");
    failed.reconnected = true;
    results.append(failed);

    QCOMPARE(results.size(), 2);
    const SendResult first = results.at(0);
    QCOMPARE(first.sourceIndex, 0);
    QCOMPARE(first.latencyUs, 1234);
    QCOMPARE(first.bytesSent, 200);
    QCOMPARE(first.outcome, SendOutcome::Answered);
    QVERIFY(first.controlIdMatches);
    QCOMPARE(first.controlId, QByteArrayView("MSG0001"));
    QCOMPARE(first.code, QByteArrayView("AA"));
    QCOMPARE(first.answer, QByteArrayView("MSH|^~\\&|B\rMSA|AA|MSG0001\r"));
    QVERIFY(first.detail.isEmpty());
    const SendResult second = results.at(1);
    QCOMPARE(second.pass, 2);
    QCOMPARE(second.outcome, SendOutcome::TlsFailed);
    QCOMPARE(second.detail, failed.detail);
    // latencyUs was never set on this result, so it reads back as -1.
    QCOMPARE(second.latencyUs, -1);
    QVERIFY(second.reconnected);
    QVERIFY(second.answer.isEmpty());

    results.clear();
    QCOMPARE(results.size(), 0);
    QCOMPARE(results.count(SendOutcome::Answered), 0);
    QCOMPARE(results.memoryBytes(), 0);
}

void tst_SendResults::countsAndSummary()
{
    SendResults results;
    results.append(answered(0, "AA", 100, "a"));
    results.append(answered(1, "AE", 200, "b"));
    results.append(answered(2, "AA", 300, "c"));
    SendResult mismatch = answered(3, "AA", 400, "d");
    mismatch.controlIdMatches = false;
    results.append(mismatch);
    SendResult timeout;
    timeout.outcome = SendOutcome::NoAnswer;
    timeout.sentAtUs = 1;
    results.append(timeout);
    SendResult refused;
    refused.outcome = SendOutcome::ConnectionRefused;
    results.append(refused);
    SendResult garbage;
    garbage.outcome = SendOutcome::NotHl7;
    garbage.sentAtUs = 1;
    garbage.latencyUs = 500;
    results.append(garbage);

    // Refused never sets sentAtUs and is the one of seven not counted as sent. Unanswered counts
    // the NoAnswer and ConnectionRefused results. Codes tally only the four Answered results. The
    // latencies are 100, 200, 300, 400 and 500; the two results left at -1 are skipped. With
    // nearest rank ceil(q·n), p50 is ceil(2.5) = 3rd = 300 and p95 is ceil(4.75) = 5th = 500.
    const SendSummary summary = results.summary();
    QCOMPARE(summary.results, 7);
    QCOMPARE(summary.sent, 6);
    QCOMPARE(summary.unanswered, 2);
    QCOMPARE(summary.notHl7, 1);
    QCOMPARE(summary.mismatches, 1);
    const QList<QPair<QByteArray, qint64>> codes {{"AA", 3}, {"AE", 1}};
    QCOMPARE(summary.codes, codes);
    QCOMPARE(summary.p50Us, 300);
    QCOMPARE(summary.p95Us, 500);
}

void tst_SendResults::percentiles_data()
{
    QTest::addColumn<QList<qint64>>("latencies");
    QTest::addColumn<double>("q");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("one") << QList<qint64> {7} << 0.95 << 7LL;
    // The input is unsorted, so the percentile must order values first; ceil(0.5·4) = 2 picks 2.
    QTest::newRow("median of four is the second") << QList<qint64> {4, 1, 3, 2} << 0.5 << 2LL;
    // Descending 20..1; ceil(0.95·20) = 19 gives the nineteenth smallest, 19.
    QTest::newRow("p95 of twenty is the nineteenth") << [] {
        QList<qint64> values;
        for (qint64 i = 20; i >= 1; --i)
            values.append(i);
        return values;
    }() << 0.95 << 19LL;
    // A rank of zero is lifted to the first value.
    QTest::newRow("zero is the least") << QList<qint64> {5, 9} << 0.0 << 5LL;
    QTest::newRow("one is the most") << QList<qint64> {5, 9} << 1.0 << 9LL;
}

void tst_SendResults::percentiles()
{
    QFETCH(QList<qint64>, latencies);
    QFETCH(double, q);
    QFETCH(qint64, expected);
    SendResults results;
    // With no latencies, no percentile value is returned.
    QVERIFY(!results.latencyPercentileUs(q));
    for (qint64 latency : latencies)
        results.append(answered(0, "AA", latency, {}));
    QCOMPARE(results.latencyPercentileUs(q), expected);
}

void tst_SendResults::answersCappedEachAndInAll()
{
    SendResults results;
    // Ten bytes over the per-answer cap, so the stored copy is cut while answerSize keeps the full
    // length.
    const QByteArray huge(SendResults::maxKeptAnswer + 10, 'x');
    SendResult result = answered(0, "AA", 1, huge);
    results.append(result);
    QCOMPARE(results.at(0).answer.size(), SendResults::maxKeptAnswer);
    QCOMPARE(results.at(0).answerSize, huge.size());
    // Past the budget, answers are no longer kept, but their size and code are.
    const qint64 fits = SendResults::answerBudget / SendResults::maxKeptAnswer;
    for (qint64 i = 1; i < fits + 3; ++i)
        results.append(result);
    const SendResult last = results.at(results.size() - 1);
    QVERIFY(last.answer.isEmpty());
    QCOMPARE(last.answerSize, huge.size());
    QCOMPARE(last.code, QByteArrayView("AA"));
    // Leaves 8 MiB above the answer budget for the records and their other fields.
    QVERIFY(results.memoryBytes() < SendResults::answerBudget + 8 * 1024 * 1024);
    // Earlier views still read their bytes.
    QCOMPARE(results.at(0).answer.first(3), QByteArrayView("xxx"));
}

void tst_SendResults::longTextsCut()
{
    SendResults results;
    // Code, control id and detail are each longer than their caps, while the one-byte answer is
    // kept whole.
    const QByteArray code(40, 'C');
    SendResult result = answered(0, code, 1, "a");
    const QByteArray id(1000, 'I');
    result.controlId = id;
    result.detail = QString(5000, u'd');
    results.append(result);
    const SendResult kept = results.at(0);
    QCOMPARE(kept.controlId.size(), SendResults::maxKeptControlId);
    QCOMPARE(kept.code.size(), SendResults::maxKeptCode);
    QCOMPARE(kept.detail.size(), SendResults::maxKeptDetail);
    QCOMPARE(kept.answer, QByteArrayView("a"));
}

void tst_SendResults::hundredThousandResultsStaySmall()
{
    // A long run against a standard acknowledgement: about 130 bytes an answer.
    const QByteArray ack = "MSH|^~\\&|LIS|LAB|MONITOR|ICU|20240101120000||ACK^R01^ACK|"
                           "ACK1704110400000|P|2.5.1\rMSA|AA|1704110400000000123\r";
    SendResults results;
    // Latencies cycle through 250..349; at about 130 bytes an answer, all 100000 fit under the
    // budget, so the last one is still stored.
    for (qint64 i = 0; i < 100000; ++i) {
        SendResult result = answered(i, "AA", 250 + i % 100, ack);
        result.controlId = "1704110400000000123";
        results.append(result);
    }
    QCOMPARE(results.size(), 100000);
    QCOMPARE(results.at(99999).answer, QByteArrayView(ack));
    // Well under the page's 100 MB for the results.
    QVERIFY2(results.memoryBytes() < 32 * 1024 * 1024,
             QByteArray::number(results.memoryBytes()).constData());
}

void tst_SendResults::outcomeNames()
{
    QSet<QString> texts;
    QSet<QString> keys;
    // Walks every value from 0 through Stopped, taken as the last outcome; the sets only reach
    // that size if every text and key is distinct.
    for (int i = 0; i <= int(SendOutcome::Stopped); ++i) {
        texts.insert(sendOutcomeText(SendOutcome(i)));
        keys.insert(sendOutcomeKey(SendOutcome(i)));
    }
    QCOMPARE(texts.size(), int(SendOutcome::Stopped) + 1);
    QCOMPARE(keys.size(), int(SendOutcome::Stopped) + 1);
    QVERIFY(!texts.contains(QString()));
    // Each outcome has its name on screen in both languages, the English one the command line's.
    for (int i = 0; i <= int(SendOutcome::Stopped); ++i) {
        const QString key = sendOutcomeKey(SendOutcome(i));
        const QString english = AppLocalizations(QStringLiteral("en")).translate(key);
        const QString turkish = AppLocalizations(QStringLiteral("tr")).translate(key);
        // A translation equal to its key is taken as missing.
        QVERIFY2(english != key && turkish != key, qPrintable(key));
        // The English screen name must equal the outcome's text, ignoring case.
        QCOMPARE(english.toLower(), sendOutcomeText(SendOutcome(i)).toLower());
    }
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_SendResults)
#include "tst_send_results.moc"
