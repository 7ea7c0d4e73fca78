/*
 * Checks the HL7 acknowledgement that Hl7Ack builds for an instant. text() gives an MSH segment
 * and an MSA segment. frame() wraps that text in one leading byte and a two-byte trailer, and
 * frameNow() does the same for the current time. The tests split the result on '\r' and '|' and
 * compare fields by position. They use msSinceEpoch to predict the control ID, and they check that
 * one clock reading feeds both the time stamp and the control ID.
 */
#include "services/hl7_ack.h"
#include "support/local_clock.h"

#include <QTest>

#include <ctime>

namespace {

using namespace std::chrono;

// Whole milliseconds since the epoch, rounded down, so -500 µs gives -1 rather than 0; the tests
// expect MSH-10 to read "ACK" followed by this number.
qint64 msSinceEpoch(system_clock::time_point t)
{
    return floor<milliseconds>(t.time_since_epoch()).count();
}

} // namespace

class tst_Hl7Ack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frameBytes();
    void fields_data();
    void fields();
    void padding();
    void beforeEpochRoundsDown();
    void oneClockReading();
};

void tst_Hl7Ack::frameBytes()
{
    const auto t = localTime(2026, 12, 14, 13, 8, 54, 123);
    const QByteArray expected =
            "\x0b"
            "MSH|^~\\&|QUILLON|HOSPITAL|BRENNICK|ICU|20261214130854||ACK^R01|ACK" +
            QByteArray::number(msSinceEpoch(t)) +
            "|P|2.3\rMSA|AA|ACK"
            "\x1c\r";
    const QByteArray frame = Hl7Ack::frame(t);
    QCOMPARE(frame, expected);
    // 99 is the 96 bytes of text() plus the three framing bytes, one before and two after.
    QCOMPARE(frame.size(), 99);
    QCOMPARE(Hl7Ack::text(t).size(), 96);
    QCOMPARE(frame.at(frame.size() - 3), 'K');
    QVERIFY(frame.endsWith("ACK\x1c\r"));
    QCOMPARE(frame.count('\r'), 2); // one between the segments, one closing the frame
}

void tst_Hl7Ack::fields_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("MSH-2 encoding characters") << 1 << QByteArray("^~\\&");
    QTest::newRow("MSH-3 sending application") << 2 << QByteArray("QUILLON");
    QTest::newRow("MSH-4 sending facility") << 3 << QByteArray("HOSPITAL");
    QTest::newRow("MSH-5 receiving application") << 4 << QByteArray("BRENNICK");
    QTest::newRow("MSH-6 receiving facility") << 5 << QByteArray("ICU");
    QTest::newRow("MSH-7 date and time") << 6 << QByteArray("20260301090502");
    QTest::newRow("MSH-8 security") << 7 << QByteArray("");
    QTest::newRow("MSH-9 message type") << 8 << QByteArray("ACK^R01");
    QTest::newRow("MSH-11 processing ID") << 10 << QByteArray("P");
    QTest::newRow("MSH-12 version") << 11 << QByteArray("2.3");
}

void tst_Hl7Ack::fields()
{
    QFETCH(int, field);
    QFETCH(QByteArray, value);
    const auto t = localTime(2026, 3, 1, 9, 5, 2, 7);
    const QList<QByteArray> segments = Hl7Ack::text(t).split('\r');
    QCOMPARE(segments.size(), 2);
    // Splitting on '|' puts MSH-(n+1) at index n, because the separator itself counts as MSH-1;
    // twelve parts means nothing follows MSH-12.
    const QList<QByteArray> msh = segments.at(0).split('|');
    QCOMPARE(msh.size(), 12);
    QCOMPARE(msh.at(0), QByteArray("MSH"));
    QCOMPARE(msh.at(field), value);
    // The control ID depends on the instant, so it is checked here rather than listed in the data
    // table.
    QCOMPARE(msh.at(9), "ACK" + QByteArray::number(msSinceEpoch(t)));
    QCOMPARE(segments.at(1), QByteArray("MSA|AA|ACK"));
}

void tst_Hl7Ack::padding()
{
    const QByteArray text = Hl7Ack::text(localTime(2027, 1, 2, 3, 4, 5, 0));
    // Each date part is padded to two digits, so 2027-01-02 03:04:05 gives 20270102030405, and the
    // empty MSH-8 follows it.
    QVERIFY(text.contains("|ICU|20270102030405||"));
}

void tst_Hl7Ack::beforeEpochRoundsDown()
{
    const system_clock::time_point t {microseconds(-500)};
    // -500 µs rounds down to -1 ms instead of toward zero, and -1500 ms stays -1500.
    QVERIFY(Hl7Ack::text(t).contains("|ACK-1|P|2.3"));
    const system_clock::time_point u {milliseconds(-1500)};
    QVERIFY(Hl7Ack::text(u).contains("|ACK-1500|P|2.3"));
}

void tst_Hl7Ack::oneClockReading()
{
    // The time stamp and the control ID of a current frame describe the same instant.
    for (int i = 0; i < 200; ++i) {
        // mid(1) drops the leading frame byte; index 9 is MSH-10 and index 6 is MSH-7. The 200
        // rounds raise the chance that a frame is built across a second boundary, where two
        // separate clock reads would disagree.
        const QList<QByteArray> msh = Hl7Ack::frameNow().mid(1).split('\r').at(0).split('|');
        const qint64 ms = msh.at(9).mid(3).toLongLong();
        // Floor division to seconds, matching msSinceEpoch's rounding: ms = -1 gives (-1 - 999) /
        // 1000 = -1, not 0.
        const std::time_t seconds = std::time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
        std::tm local {};
        localtime_r(&seconds, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
        QCOMPARE(msh.at(6), QByteArray(stamp));
    }
}

QTEST_APPLESS_MAIN(tst_Hl7Ack)
#include "tst_hl7_ack.moc"
