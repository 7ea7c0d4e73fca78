/*
 * Checks that SendResultsCsv turns a run's SendResults into CSV bytes: a fixed header, then one
 * CRLF-ended row per result, numbered from one by its place in the run, with fields quoted and
 * guarded against spreadsheet formulas and sent times written as ISO 8601 with microseconds and
 * the local offset. initTestCase fixes TZ for every test and cleanupTestCase puts the old value
 * back, so each expected time assumes a +03:00 zone.
 */
#include "models/send_results.h"
#include "models/send_results_csv.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

// The results as CSV: the bytes of each field, the quoting, the guard against formulas and the
// ISO 8601 times.
class tst_SendResultsCsv : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void rows();
    void field_data();
    void field();
    void isoTime_data();
    void isoTime();
    void isoTimeReadsBack();

private:
    // TZ as it was before the tests; a null array means it was unset, so cleanupTestCase unsets it
    // rather than setting it empty.
    QByteArray _zone;
};

void tst_SendResultsCsv::initTestCase()
{
    // A zone three hours east of UTC all year, as Istanbul is, so that the offset shows.
    _zone = qgetenv("TZ");
    // POSIX TZ strings reverse the sign, so "UTC-3" gives the +03:00 offset that every expected
    // time below carries.
    qputenv("TZ", "UTC-3");
}

void tst_SendResultsCsv::cleanupTestCase()
{
    if (_zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", _zone);
}

void tst_SendResultsCsv::rows()
{
    // 2024-05-01 10:00:00.123456 UTC.
    const qint64 sentAt = qint64(1714557600) * 1000000 + 123456;
    SendResults results;
    SendResult answered;
    // Microseconds since the epoch; with TZ at +03:00 it is written as
    // 2024-05-01T13:00:00.123456+03:00.
    answered.sentAtUs = sentAt;
    // Written in milliseconds with three decimals: 412 us becomes 0.412, and 12345678 us below
    // becomes 12345.678.
    answered.latencyUs = 412;
    answered.bytesSent = 120;
    answered.outcome = SendOutcome::Answered;
    answered.controlIdMatches = true;
    answered.controlId = "MSG0001";
    answered.code = "AA";
    answered.answer = "MSH|^~\\&\rMSA|AA|MSG0001\r";
    // 24 bytes: 9 for the MSH line with its CR and 15 for the MSA line, which is the answer_bytes
    // column.
    answered.answerSize = answered.answer.size();
    results.append(answered);

    // A copy of the first result with three changes: a code that starts with '=' gets the
    // apostrophe guard, a control ID with a comma is quoted, and msa2_matches turns to no.
    SendResult differs = answered;
    differs.controlIdMatches = false;
    differs.code = "=AE";
    differs.controlId = "A,B";
    differs.latencyUs = 12345678;
    results.append(differs);

    // Time, latency and answer are left at their defaults, which the row writes as empty fields,
    // while bytes_sent still shows 0; the quotes in the detail are doubled inside a quoted field.
    SendResult refused;
    refused.outcome = SendOutcome::TlsFailed;
    refused.controlId = "MSG0003";
    refused.detail = QStringLiteral("The host name did not match, \"wrong\"");
    refused.reconnected = true;
    results.append(refused);

    // The header comes from its own call, so the rows can be appended to it or to an empty array.
    QByteArray csv = SendResultsCsv::header();
    SendResultsCsv::appendRows(results, 0, results.size(), csv);
    const QByteArray expected =
            "number,sent_at,control_id,bytes_sent,answer_code,msa2_matches,latency_ms,outcome,"
            "detail,answer_bytes,reconnected\r\n"
            "1,2024-05-01T13:00:00.123456+03:00,MSG0001,120,AA,yes,0.412,answered,,24,no\r\n"
            "2,2024-05-01T13:00:00.123456+03:00,\"A,B\",120,'=AE,no,12345.678,answered,,24,no\r\n"
            "3,,MSG0003,0,,,,TLS failed,\"The host name did not match, \"\"wrong\"\"\",,yes\r\n";
    QCOMPARE(csv, expected);

    // A part of the rows is numbered by its place in the run.
    QByteArray part;
    // Asking for rows from 2 up to 10 of three gives just the third, numbered 3, with no header.
    SendResultsCsv::appendRows(results, 2, 10, part);
    QVERIFY(part.startsWith("3,,MSG0003,"));
    QCOMPARE(part.count("\r\n"), 1);
}

void tst_SendResultsCsv::field_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << QByteArray("MSG0001") << QByteArray("MSG0001");
    // Empty in, empty out: no quotes are added.
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("comma") << QByteArray("a,b") << QByteArray("\"a,b\"");
    QTest::newRow("quote") << QByteArray("say \"hi\"") << QByteArray("\"say \"\"hi\"\"\"");
    // A bare CR also forces quotes, since it would otherwise end the row.
    QTest::newRow("line end") << QByteArray("a\rb") << QByteArray("\"a\rb\"");
    QTest::newRow("formula") << QByteArray("=1+1") << QByteArray("'=1+1");
    QTest::newRow("plus") << QByteArray("+1") << QByteArray("'+1");
    QTest::newRow("minus") << QByteArray("-1") << QByteArray("'-1");
    QTest::newRow("at") << QByteArray("@SUM(A1)") << QByteArray("'@SUM(A1)");
    // The guard comes first and the quoting wraps it, so the apostrophe sits inside the quotes.
    QTest::newRow("formula and comma") << QByteArray("=A1,B1") << QByteArray("\"'=A1,B1\"");
    // Only the first byte is checked for a formula sign.
    QTest::newRow("equals inside") << QByteArray("A=1") << QByteArray("A=1");
}

void tst_SendResultsCsv::field()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, written);
    QCOMPARE(SendResultsCsv::field(text), written);
}

void tst_SendResultsCsv::isoTime_data()
{
    QTest::addColumn<qint64>("us");
    QTest::addColumn<QByteArray>("text");
    // The epoch in the +03:00 zone is 03:00 local time.
    QTest::newRow("epoch") << qint64(0) << QByteArray("1970-01-01T03:00:00.000000+03:00");
    QTest::newRow("microseconds") << qint64(1714557600) * 1000000 + 7
                                  << QByteArray("2024-05-01T13:00:00.000007+03:00");
    // One microsecond before the epoch rounds down to .999999 of the second before, not towards
    // zero.
    QTest::newRow("before 1970") << qint64(-1) << QByteArray("1970-01-01T02:59:59.999999+03:00");
}

void tst_SendResultsCsv::isoTime()
{
    QFETCH(qint64, us);
    QFETCH(QByteArray, text);
    QCOMPARE(SendResultsCsv::isoTime(us), text);
}

void tst_SendResultsCsv::isoTimeReadsBack()
{
    // Whatever the zone, the text names the same instant.
    const qint64 us = qint64(1700000000123) * 1000 + 456;
    const QByteArray text = SendResultsCsv::isoTime(us);
    // ISODateWithMs reads only three fraction digits, so characters 23 to 25, the last three of
    // the six, are cut before the offset; the check then compares whole milliseconds, us / 1000.
    const QDateTime read = QDateTime::fromString(QString::fromLatin1(text.left(23) + text.mid(26)),
                                                 Qt::ISODateWithMs);
    QVERIFY(read.isValid());
    QCOMPARE(read.toMSecsSinceEpoch(), us / 1000);
}

QTEST_GUILESS_MAIN(tst_SendResultsCsv)
#include "tst_send_results_csv.moc"
