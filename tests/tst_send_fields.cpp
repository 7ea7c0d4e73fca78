/*
 * Pins down how SendFields reads and rewrites HL7 header and acknowledgement fields, and how it
 * formats and parses times. Every check is a pure function call on bytes or strings. Each _data
 * slot declares columns that its partner slot fetches by the same name and type, so the two must
 * stay in step. The withHeader check also reads its output back through controlId, so the two
 * functions have to agree on where MSH-10 is.
 */
#include "models/send_fields.h"

#include <QDateTime>
#include <QTest>

class tst_SendFields : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void controlId_data();
    void controlId();
    void readAnswer_data();
    void readAnswer();
    void withHeader_data();
    void withHeader();
    void hl7Time();
    void packetTime_data();
    void packetTime();
};

void tst_SendFields::controlId_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("controlId");
    // MSH-1 is the separator itself, so counting fields gives MSH-2 ^~\&, A through D as MSH-3 to
    // MSH-6, 20240101 as MSH-7, an empty MSH-8, ORU^R01 as MSH-9 and MSG0001 as MSH-10.
    QTest::newRow("standard header")
            << QByteArray("MSH|^~\\&|A|B|C|D|20240101||ORU^R01|MSG0001|P|2.5\rPID|1\r")
            << QByteArray("MSG0001");
    // The separator is whatever byte follows MSH, so '#' splits this header, and the value needs
    // no segment terminator after it.
    QTest::newRow("another field separator")
            << QByteArray("MSH#^~\\&#A#B#C#D#20240101##ORU^R01#X9#P#2.5") << QByteArray("X9");
    QTest::newRow("header stops at MSH-10")
            << QByteArray("MSH|^~\\&|A|B|C|D|T||ORU|ID\r") << QByteArray("ID");
    // A header that ends at MSH-9 yields an empty array rather than any error value.
    QTest::newRow("header stops short of MSH-10")
            << QByteArray("MSH|^~\\&|A|B|C|D|T||ORU\r") << QByteArray();
    // Lines before the header are skipped, and LF ends a segment just as CR does.
    QTest::newRow("header after other lines, LF ends")
            << QByteArray("junk\nMSH|^~\\&|A|B|C|D|T||ORU|ID2|P\n") << QByteArray("ID2");
    QTest::newRow("no header") << QByteArray("PID|1|||||||||X") << QByteArray();
    // MSH with no separator byte after it gives an empty result.
    QTest::newRow("MSH alone") << QByteArray("MSH") << QByteArray();
    // Component separators inside MSH-10 are not split off; the whole field comes back.
    QTest::newRow("components kept")
            << QByteArray("MSH|^~\\&|A|B|C|D|T||ORU|ID^1|P") << QByteArray("ID^1");
}

void tst_SendFields::controlId()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, controlId);
    QCOMPARE(SendFields::controlId(message), controlId);
}

void tst_SendFields::readAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("hasMsa");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("controlId");
    // code is MSA-1 and controlId is MSA-2; hasMsa alone reports whether an MSA segment was found
    // at all.
    QTest::newRow("accept") << QByteArray("MSH|^~\\&|B|A|D|C|T||ACK^R01|ACK1|P|2.5\rMSA|AA|MSG1\r")
                            << true << QByteArray("AA") << QByteArray("MSG1");
    QTest::newRow("error with text")
            << QByteArray("MSH|^~\\&|B|A|D|C|T||ACK|A|P|2.5\rMSA|AE|MSG1|bad field\rERR|x") << true
            << QByteArray("AE") << QByteArray("MSG1");
    QTest::newRow("the fixed answer")
            << QByteArray("MSH|^~\\&|QUILLON|QUILLON|||20240101||ACK^R01|ACK1|P|2.3\rMSA|AA|ACK")
            << true << QByteArray("AA") << QByteArray("ACK");
    // The answer's own header sets the separator to '#', so the '|' inside MSA-2 stays part of the
    // value M|2.
    QTest::newRow("answer's own separator")
            << QByteArray("MSH#^~\\&#B#A#D#C#T##ACK#A#P#2.5\rMSA#CA#M|2\r") << true
            << QByteArray("CA") << QByteArray("M|2");
    QTest::newRow("MSA without header, LF")
            << QByteArray("MSA|AR|X\n") << true << QByteArray("AR") << QByteArray("X");
    QTest::newRow("MSA with code only")
            << QByteArray("MSA|AA") << true << QByteArray("AA") << QByteArray();
    // A bare MSA still counts as found, with both fields empty.
    QTest::newRow("MSA alone") << QByteArray("MSA") << true << QByteArray() << QByteArray();
    // The segment name must be MSA itself; MSAX does not match even though it starts with those
    // letters.
    QTest::newRow("MSAX is no MSA")
            << QByteArray("MSAX|AA|1") << false << QByteArray() << QByteArray();
    QTest::newRow("garbage") << QByteArray("hello") << false << QByteArray() << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray() << QByteArray();
    QTest::newRow("header without MSA")
            << QByteArray("MSH|^~\\&|B|A\rPID|1") << false << QByteArray() << QByteArray();
    // Only the first MSA is read, and later ones are ignored.
    QTest::newRow("first MSA wins")
            << QByteArray("MSA|AE|1\rMSA|AA|2") << true << QByteArray("AE") << QByteArray("1");
}

void tst_SendFields::readAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, hasMsa);
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, controlId);
    const SendFields::Answer read = SendFields::readAnswer(answer);
    QCOMPARE(read.hasMsa, hasMsa);
    QCOMPARE(read.code, code);
    QCOMPARE(read.controlId, controlId);
}

void tst_SendFields::withHeader_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");
    // MSH-7 becomes TIME and MSH-10 becomes NEW, while every other byte, the second segment
    // included, is left as it was.
    QTest::newRow("both fields replaced, the rest kept")
            << QByteArray("MSH|^~\\&|A|B|C|D|20000101||ORU^R01|OLD|P|2.5\rPID|1\r")
            << QByteArray("MSH|^~\\&|A|B|C|D|TIME||ORU^R01|NEW|P|2.5\rPID|1\r");
    QTest::newRow("own separator") << QByteArray("MSH#^~\\&#A#B#C#D#T0##ORU#OLD#P")
                                   << QByteArray("MSH#^~\\&#A#B#C#D#TIME##ORU#NEW#P");
    // A header too short for MSH-10 is padded with empty fields: after A come empty MSH-4 to
    // MSH-6, TIME as MSH-7, empty MSH-8 and MSH-9, then NEW.
    QTest::newRow("short header padded")
            << QByteArray("MSH|^~\\&|A\rPID|1") << QByteArray("MSH|^~\\&|A||||TIME|||NEW\rPID|1");
    QTest::newRow("header after text, LF kept")
            << QByteArray("x\nMSH|^~\\&|A|B|C|D|T||ORU|OLD\nPID")
            << QByteArray("x\nMSH|^~\\&|A|B|C|D|TIME||ORU|NEW\nPID");
    QTest::newRow("no header: unchanged") << QByteArray("PID|1") << QByteArray("PID|1");
    // Without a separator byte after MSH, the message is returned unchanged.
    QTest::newRow("MSH alone: unchanged") << QByteArray("MSH\rPID") << QByteArray("MSH\rPID");
}

void tst_SendFields::withHeader()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    const QByteArray result = SendFields::withHeader(message, "TIME", "NEW");
    QCOMPARE(result, expected);
    // Only rewritten rows are read back, because unchanged rows carry no MSH-10 equal to NEW.
    if (expected != message)
        QCOMPARE(SendFields::controlId(result), QByteArray("NEW"));
}

void tst_SendFields::hl7Time()
{
    // The input is local wall-clock time and the output uses the same clock: yyyyMMddHHmmss, a
    // dot, then three-digit milliseconds, so 42 ms prints as .042.
    const QDateTime local(QDate(2024, 3, 9), QTime(7, 5, 3, 42), Qt::LocalTime);
    QCOMPARE(SendFields::hl7Time(local.toMSecsSinceEpoch()), QByteArray("20240309070503.042"));
}

void tst_SendFields::packetTime_data()
{
    QTest::addColumn<QString>("timestamp");
    QTest::addColumn<bool>("valid");
    // packetTimeUs returns microseconds since the epoch; the rows give the expected offset from
    // local midnight on 2024-03-09 instead.
    QTest::addColumn<qint64>("microsecondsAfterMidnight");
    // Three fraction digits are milliseconds, so 1 s plus .250 gives 1250000 µs.
    QTest::newRow("milliseconds") << "2024-03-09 00:00:01.250" << true << 1250000LL;
    QTest::newRow("microseconds") << "2024-03-09 00:00:01.250042" << true << 1250042LL;
    // A timestamp without a fractional part is rejected, just like letters, slashes, a day that
    // does not exist, and empty text.
    QTest::newRow("no fraction") << "2024-03-09 00:00:01" << false << 0LL;
    QTest::newRow("letters") << "2024-03-09 00:00:0x.250" << false << 0LL;
    QTest::newRow("wrong separator") << "2024/03/09 00:00:01.250" << false << 0LL;
    QTest::newRow("no such day") << "2024-02-30 00:00:01.250" << false << 0LL;
    QTest::newRow("empty") << "" << false << 0LL;
}

void tst_SendFields::packetTime()
{
    QFETCH(QString, timestamp);
    QFETCH(bool, valid);
    QFETCH(qint64, microsecondsAfterMidnight);
    const std::optional<qint64> time = SendFields::packetTimeUs(timestamp);
    QCOMPARE(time.has_value(), valid);
    if (valid) {
        const qint64 midnight =
                QDateTime(QDate(2024, 3, 9), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
        // midnight is in milliseconds, so it is scaled by 1000 before it is taken from the
        // microsecond result.
        QCOMPARE(*time - midnight * 1000, microsecondsAfterMidnight);
    }
}

QTEST_GUILESS_MAIN(tst_SendFields)
#include "tst_send_fields.moc"
