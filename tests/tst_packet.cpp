/*
 * Checks Packet: it keeps the received text, judges whether the MSH header is complete, reads the
 * version from the twelfth bar-separated piece of the first line holding MSH, and formats
 * timestamps in local time. Timestamp tests set TZ and call tzset before formatting, and
 * cleanupTestCase unsets it. Data-driven rows list texts with the expected error or version.
 * hostileInput feeds control bytes, huge lines and many segments through validation, version
 * reading, JSON output and HL7Message.
 */
#include "models/hl7_message.h"
#include "models/packet.h"

#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace {

// Fixed timestamp, protocol and source, so only the text varies between rows.
Packet packetOf(const QString &text)
{
    return Packet(QStringLiteral("2026-12-14 13:08:54.123"), QStringLiteral("TCP"),
                  QStringLiteral("127.0.0.1"), text);
}

// Microseconds since the epoch; negative values fall before 1970.
std::chrono::system_clock::time_point atMicros(long long micros)
{
    return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

void setTimeZone(const char *zone)
{
    // tzset makes the C library's local-time conversion pick up the new TZ at once.
    qputenv("TZ", zone);
    tzset();
}

} // namespace

class tst_Packet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanupTestCase();
    void construction();
    void textHeldAsReceived();
    void validation_data();
    void validation();
    void version_data();
    void version();
    void formatTimestamp_data();
    void formatTimestamp();
    void formatTimestampUsesLocalTime();
    void currentTimestamp();
    void hostileInput_data();
    void hostileInput();
};

void tst_Packet::cleanupTestCase()
{
    qunsetenv("TZ");
    tzset();
}

void tst_Packet::construction()
{
    const Packet packet(QStringLiteral("2026-12-14 13:08:54.120"), QStringLiteral("UDP"),
                        QStringLiteral("10.0.0.7"), QStringLiteral("MSH|^~\\&|A|B|C|D|T||ADT^A01"));
    QCOMPARE(packet.timestamp(), QStringLiteral("2026-12-14 13:08:54.120"));
    QCOMPARE(packet.protocol(), QStringLiteral("UDP"));
    QCOMPARE(packet.sourceIp(), QStringLiteral("10.0.0.7"));
    QCOMPARE(packet.rawData(), QStringLiteral("MSH|^~\\&|A|B|C|D|T||ADT^A01"));
    QVERIFY(packet.isValid());
    QVERIFY(!packet.errorMessage().has_value());
    QVERIFY(!packet.version().has_value());

    Packet filled = packet;
    // Setting an empty version differs from never setting one: has_value turns true while the text
    // stays empty.
    filled.setVersion(QString());
    QVERIFY(filled.version().has_value());
    QCOMPARE(*filled.version(), QString());
}

void tst_Packet::textHeldAsReceived()
{
    const QByteArray bytes("MSH|^~\\&|A|B|C|D|T||ADT^A01|1|P|2.5\r\xde\xff");
    const auto packet =
            Packet::received(QStringLiteral("2026-12-14 13:08:54.120"), QStringLiteral("TCP"),
                             QStringLiteral("127.0.0.1"), MessageText::fromBytes(bytes));
    // The bytes above 0x7F survive: rawBytes gives back exactly what was received.
    QCOMPARE(packet->rawBytes(), bytes);
    QVERIFY(packet->rawText().isLatin1());
    QCOMPARE(packet->rawData(), QString::fromLatin1(bytes));
    QVERIFY(packet->isValid());
    // The version is read from the twelfth piece of the MSH line, 2.5.
    QCOMPARE(packet->version(), std::optional<QString>(QStringLiteral("2.5")));

    // A text with characters beyond Latin-1, as only a caller makes one: kept exactly.
    const QString wide = QString::fromUtf8("MSH|^~\\&|A|B|C|D|T||ADT^A01|1|P|2.4\rPID|1||||ŞAHİN");
    const Packet text = packetOf(wide);
    QVERIFY(!text.rawText().isLatin1());
    QCOMPARE(text.rawData(), wide);
    QVERIFY(text.isValid());
    QCOMPARE(text.extractVersion(), QStringLiteral("2.4"));
    // The JSON string decodes back to the same text, characters beyond Latin-1 included.
    QCOMPARE(QString::fromStdString(text.toJson()["rawData"].get<std::string>()), wide);
}

void tst_Packet::validation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("errorMessage"); // empty for a valid packet

    const QString missing = QStringLiteral("Missing MSH segment");
    const QString incomplete = QStringLiteral("Incomplete MSH fields");

    QTest::newRow("empty") << QString() << missing;
    QTest::newRow("lower case msh") << QStringLiteral("msh|^~\\&|A|B|C|D|T||ORU^R01") << missing;
    QTest::newRow("MSH without bar") << QStringLiteral("MSH ^~\\&|A|B|C|D|T||ORU^R01") << missing;
    QTest::newRow("only other segments") << QStringLiteral("PID|1||42\rOBX|1|NM") << missing;
    // MSH| plus seven more bars makes eight, enough even when the message type is empty.
    QTest::newRow("eight bars, ends at the message type")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|T||ORU^R01") << QString();
    QTest::newRow("eight bars, empty message type")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|T||") << QString();
    // One bar short of that.
    QTest::newRow("seven bars") << QStringLiteral("MSH|^~\\&|A|B|C|D|T|") << incomplete;
    QTest::newRow("full header with segments")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|20261214||ORU^R01|1|P|2.5\rPID|1\rOBX|1|NM")
            << QString();
    // MSH need not start a line to be found.
    QTest::newRow("MSH in the middle of a line")
            << QStringLiteral("noise MSH|^~\\&|A|B|C|D|T||ORU^R01") << QString();
    // The first line containing MSH is judged even when another letter follows it, so the later
    // full header does not help.
    QTest::newRow("earlier MSH-and-letter line is judged")
            << QStringLiteral("MSHX|a|b\rMSH|^~\\&|A|B|C|D|T||ORU^R01|1|P|2.5") << incomplete;
    // In a batch only the first header counts.
    QTest::newRow("first of a batch is judged")
            << QStringLiteral("MSH|^~\\&|A\rMSH|^~\\&|A|B|C|D|T||ORU^R01") << incomplete;
    QTest::newRow("MLLP end byte inside the text")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|T||ORU^R01\r\x1c") << QString();
}

void tst_Packet::validation()
{
    QFETCH(QString, text);
    QFETCH(QString, errorMessage);
    const Packet packet = packetOf(text);
    QCOMPARE(packet.isValid(), errorMessage.isEmpty());
    if (errorMessage.isEmpty())
        QVERIFY(!packet.errorMessage().has_value());
    else
        QCOMPARE(packet.errorMessage().value_or(QString()), errorMessage);
}

void tst_Packet::version_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("version");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("standard header")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|T||ORU^R01|1|P|2.5|||\rPID|1") << "2.5";
    QTest::newRow("version is the last piece")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|T||ORU^R01|1|P|2.3.1") << "2.3.1";
    // Split on bars, this line has only eleven pieces, so there is no twelfth and the version is
    // empty.
    QTest::newRow("ten bars") << QStringLiteral("MSH|^~\\&|A|B|C|D|T||ORU^R01|1|P") << QString();
    QTest::newRow("empty twelfth piece")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|T||ORU^R01|1|P||x") << QString();
    QTest::newRow("trailing spaces and components kept")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|T||ORU^R01|1|P|2.5.1^x  |") << "2.5.1^x  ";
    QTest::newRow("no MSH line") << QStringLiteral("PID|1|2|3|4|5|6|7|8|9|10|11|12") << QString();
    // MSHX, a to j and 2.4 make twelve pieces, so 2.4 is read although the line is not a real
    // header.
    QTest::newRow("MSH without bar still counts")
            << QStringLiteral("MSHX|a|b|c|d|e|f|g|h|i|j|2.4\rMSH|^~\\&|A|B|C|D|T||ORU^R01|1|P|2.5")
            << "2.4";
    QTest::newRow("earlier short MSH-and-letter line gives empty")
            << QStringLiteral("MSHX|a\rMSH|^~\\&|A|B|C|D|T||ORU^R01|1|P|2.5") << QString();
    QTest::newRow("first of a batch")
            << QStringLiteral(
                       "MSH|^~\\&|A|B|C|D|T||ORU^R01|1|P|2.3\rMSH|^~\\&|A|B|C|D|T||ORU^R01|1|P|2.5")
            << "2.3";
}

void tst_Packet::version()
{
    QFETCH(QString, text);
    QFETCH(QString, version);
    const Packet packet = packetOf(text);
    QCOMPARE(packet.extractVersion(), version);
    // extractVersion only reads; the stored version stays unset until setVersion.
    QVERIFY(!packet.version().has_value()); // reading changes nothing
}

void tst_Packet::formatTimestamp_data()
{
    QTest::addColumn<long long>("micros");
    QTest::addColumn<QString>("text");

    // 2026-12-14 13:08:54 UTC
    const long long base = 1797253734LL * 1000000;
    QTest::newRow("microseconds shown") << base + 123456 << "2026-12-14 13:08:54.123456";
    // When the last three microsecond digits are zero, only milliseconds are shown.
    QTest::newRow("zero microsecond part left out") << base + 120000 << "2026-12-14 13:08:54.120";
    QTest::newRow("whole second") << base << "2026-12-14 13:08:54.000";
    QTest::newRow("one microsecond") << base + 1 << "2026-12-14 13:08:54.000001";
    QTest::newRow("last microsecond") << base + 999999 << "2026-12-14 13:08:54.999999";
    QTest::newRow("padded fields") << 946782245LL * 1000000 + 7000 << "2000-01-02 03:04:05.007";
    // One microsecond before the epoch must round down to the previous second, not toward zero.
    QTest::newRow("before 1970") << -1LL << "1969-12-31 23:59:59.999999";
}

void tst_Packet::formatTimestamp()
{
    QFETCH(long long, micros);
    QFETCH(QString, text);
    setTimeZone("UTC0");
    QCOMPARE(Packet::formatTimestamp(atMicros(micros)), text);
}

void tst_Packet::formatTimestampUsesLocalTime()
{
    // In POSIX TZ syntax a minus sign means east of UTC: 13:08 UTC shows as 16:08.
    setTimeZone("XST-3"); // three hours east of UTC, no daylight saving
    QCOMPARE(Packet::formatTimestamp(atMicros(1797253734LL * 1000000 + 5)),
             QStringLiteral("2026-12-14 16:08:54.000005"));
}

void tst_Packet::currentTimestamp()
{
    const QRegularExpression form(
            QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}(\d{3})?$)"));
    const QString text = Packet::currentTimestamp();
    QVERIFY2(form.match(text).hasMatch(), qPrintable(text));
}

void tst_Packet::hostileInput_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QString();
    QTest::newRow("only CR and LF") << QStringLiteral("\r\n\r\n\n\r");
    static const char controls[] = "MSH|\0\x01\x02|\x1b|\x7f\x0b\x1c|\x1c\r";
    QTest::newRow("NUL and control bytes")
            << QString::fromLatin1(QByteArray::fromRawData(controls, sizeof(controls) - 1));
    for (int byte = 0; byte < 256; ++byte) {
        const QByteArray one(1, char(byte));
        // Each of the 256 byte values appears inside fields, at the start of a segment and
        // repeated, in an otherwise valid message.
        QTest::addRow("byte 0x%02x", byte)
                << QString::fromLatin1("MSH|" + one + "|A|B|C|D|T|" + one + "|ORU^R01|1|P|2.5\r" +
                                       one + "PID|" + one + "\rOBX|" + one + one + one);
    }
    QTest::newRow("10 MB line without separators") << QString(10 * 1024 * 1024, u'A');
    QTest::newRow("1 MB of bars") << QString(1024 * 1024, u'|');
    QString shortSegments;
    for (int i = 0; i < 100000; ++i)
        shortSegments += (i % 3 == 0) ? u"OBX|1\r" : (i % 3 == 1) ? u"PID\r" : u"Z\r";
    QTest::newRow("100,000 short segments") << shortSegments;
    QString distinctIds;
    for (int i = 0; i < 100000; ++i) {
        distinctIds += QChar(0x41 + i % 26);
        distinctIds += QChar(0xC0 + (i / 26) % 64);
        // Letter, then one of 64 characters from U+00C0, then one of 64 from U+0030: 26 × 64 × 64
        // = 106,496 combinations, so all 100,000 ids differ.
        distinctIds += QChar(0x30 + (i / (26 * 64)) % 64);
        distinctIds += u"|x\r";
    }
    QTest::newRow("100,000 distinct segment ids") << distinctIds;
}

void tst_Packet::hostileInput()
{
    QFETCH(QString, text);
    const QStringList lines = splitSegments(text);
    Packet packet = packetOf(text);
    packet.setVersion(packet.extractVersion());
    if (packet.isValid()) {
        QVERIFY(!packet.errorMessage().has_value());
    } else {
        const QString error = packet.errorMessage().value_or(QString());
        // Any failure must be one of the three known errors; nothing else may escape.
        QVERIFY2(error == u"Missing MSH segment" || error == u"Incomplete MSH fields" ||
                         error.startsWith(u"Parse error: "),
                 qPrintable(error));
    }
    const nlohmann::ordered_json json = packet.toJson();
    QVERIFY(json.contains("segments"));
    // The JSON always has eight keys, whatever the input.
    QCOMPARE(json.size(), std::size_t(8));
    QVERIFY(!json.dump().empty());
    const HL7Message message(text);
    QVERIFY(!message.summary().isEmpty());
    // Splitting never yields more lines than there are characters, so the empty text must give no
    // lines at all.
    QVERIFY(lines.size() <= text.size());
}

QTEST_APPLESS_MAIN(tst_Packet)
#include "tst_packet.moc"
