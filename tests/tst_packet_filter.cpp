/*
 * Checks PacketFilter, which decides whether a packet row is shown from a filter of
 * whitespace-separated words, an errors-only switch and a with-notes switch. matches_data feeds
 * received text, a filter and the expected verdict to matches, which builds a PacketSearchText and
 * a MessageText from that text and asks the filter with and without the decoded search text.
 * bytesSearchedAsText checks that a MessageText held as bytes gives the same verdicts as the same
 * text held in UTF-16. packet and withNotes go through whole Packet objects. The helpers turn a
 * readable string into what a listener holds after receiving it in a given encoding.
 */
#include "models/packet.h"
#include "models/packet_filter.h"

#include <QTest>

namespace {

// A two-segment message whose words, in any case, the filter rows below look for.
const QString raw = QStringLiteral("MSH|^~\\&|MONITOR|ICU|LIS|HOSP|20261214||ORU^R01|MSG42|P|2.5\r"
                                   "PID|1||MRN100234^^^GENHOSP^MR||KOWALSKI^ANNA^MARIA\r");
// The list row text, searched beside the raw text, so words only it contains still match.
const QString row = QStringLiteral("TCP - 192.168.7.20 - 06:19:47 - 2.5");

// The text a listener makes of `text` sent in UTF-8: one Latin-1 character per byte.
QString utf8(const char *text)
{
    // Each byte of the UTF-8 form becomes one character, so a two-byte letter shows as two Latin-1
    // characters; decoded filter words can then only find it through the decoded search text.
    return QString::fromLatin1(QByteArray(text));
}

// ... and of `text` sent in ISO-8859-9.
QString iso8859_9(const char *text)
{
    // Decoded first so that each letter is one character; the loop swaps the six listed code
    // points for single-byte values and leaves every other character as it is, giving the received
    // bytes read as Latin-1.
    QString turkish = QString::fromUtf8(text);
    for (QChar &c : turkish) {
        const char16_t code = c.unicode();
        c = code == 0x15E       ? QChar(0xDE)
                : code == 0x130 ? QChar(0xDD)
                : code == 0x11E ? QChar(0xD0)
                : code == 0x15F ? QChar(0xFE)
                : code == 0x131 ? QChar(0xFD)
                : code == 0x11F ? QChar(0xF0)
                                : c;
    }
    return turkish;
}

// A header ending at MSH-12; the ISO-8859-9 row appends six bars and a charset name, so that name
// lands in MSH-18.
const char *header = "MSH|^~\\&|LAB|X|LIS|Y|20240101||ADT^A01|C1|P|2.5";

} // namespace

class tst_PacketFilter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matches_data();
    void matches();
    void bytesSearchedAsText_data();
    void bytesSearchedAsText();
    void packet();
    void withNotes_data();
    void withNotes();
};

// Columns: received text, filter, errors-only switch, packet validity, and whether the row is
// shown.
void tst_PacketFilter::matches_data()
{
    QTest::addColumn<QString>("rawText");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("errorsOnly");
    QTest::addColumn<bool>("isValid");
    QTest::addColumn<bool>("shown");

    // An empty or blank-only filter has no words, so with errors-only off the packet passes.
    QTest::newRow("empty filter shows everything") << raw << "" << false << true << true;
    QTest::newRow("only blanks") << raw << " \t " << false << true << true;
    QTest::newRow("word in the raw text") << raw << "KOWALSKI" << false << true << true;
    QTest::newRow("word in the row text only") << raw << "192.168.7" << false << true << true;
    QTest::newRow("different case") << raw << "kowalski" << false << true << true;
    QTest::newRow("several words, all present")
            << raw << "anna  oru^r01\tmsg42" << false << true << true;
    QTest::newRow("one word in raw, one in row") << raw << "anna 06:19" << false << true << true;
    // Every word must be found somewhere; one missing word hides the packet.
    QTest::newRow("one of several words missing") << raw << "anna smith" << false << true << false;
    // The searched texts are not joined, so a word spanning the end of one and the start of
    // another is not found.
    QTest::newRow("word across raw and row does not match")
            << raw << "2.5TCP" << false << true << false;
    // Case folding keeps dotless ı apart from I, so this word misses the upper-case name.
    QTest::newRow("dotless ı in the filter is not I")
            << raw << "kowalskı" << false << true << false;
    QTest::newRow("ascii lower i matches upper I")
            << raw << "maria msh|^~" << false << true << true;
    QTest::newRow("Turkish ş matches Ş")
            << utf8("PID|1||||ŞAHİN") << "şah" << false << true << true;
    QTest::newRow("dotless ı is not I")
            << utf8("PID|1||||YILMAZ") << "yılmaz" << false << true << false;
    QTest::newRow("dotted İ is not plain i")
            << utf8("PID|1||||ŞAHİN") << "sahin" << false << true << false;
    QTest::newRow("plain i matches I in YILMAZ")
            << utf8("PID|1||||YILMAZ") << "yilmaz" << false << true << true;
    // The text as the views decode it, beside the text as received.
    QTest::newRow("UTF-8 name as typed")
            << utf8("PID|1||||ŞAHİN") << "ŞAHİN" << false << true << true;
    QTest::newRow("UTF-8 name in lower case, i for İ")
            << utf8("PID|1||||ŞAHİN") << "şahin" << false << true << true;
    QTest::newRow("lower-case ascii word, i for İ")
            << utf8("PID|1||||ŞAHİN^ALİ") << "ali" << false << true << true;
    QTest::newRow("typed I does not find İ")
            << utf8("PID|1||||ŞAHİN") << "ŞAHIN" << false << true << false;
    QTest::newRow("typed ı does not find İ")
            << utf8("PID|1||||ŞAHİN") << "şahın" << false << true << false;
    QTest::newRow("typed İ finds its lower case i")
            << utf8("PID|1||||şahin") << "ŞAHİN" << false << true << true;
    QTest::newRow("typed İ does not find I")
            << utf8("PID|1||||ALI") << "ALİ" << false << true << false;
    QTest::newRow("İ and i in one word")
            << utf8("PID|1||||İZMİR") << "İzmir" << false << true << true;
    // The filter word is mangled the same way as the received text, so it matches that text
    // directly.
    QTest::newRow("the UTF-8 bytes as Latin-1 still match")
            << utf8("PID|1||||müller") << utf8("müller") << false << true << true;
    QTest::newRow("UTF-8 ü found decoded")
            << utf8("PID|1||||MÜLLER") << "müller" << false << true << true;
    QTest::newRow("ISO-8859-9 ü found as received")
            << iso8859_9("PID|1||||MÜLLER") << "müller" << false << true << true;
    // With MSH-18 naming ISO-8859-9 the text is decoded in that charset and the lower-case word
    // finds the name; the next row, without MSH-18, misses.
    QTest::newRow("ISO-8859-9 by MSH-18")
            << QString::fromLatin1(header) + iso8859_9("||||||8859/9\rPID|1||||ŞAHİN") << "şahin"
            << false << true << true;
    QTest::newRow("ISO-8859-9 without MSH-18 reads as Latin-1")
            << iso8859_9("PID|1||||ŞAHİN") << "şahin" << false << true << false;
    // Found only through the decoded text: the three bytes form one UTF-8 letter which, once
    // folded, matches the ascii first letter of the filter word.
    QTest::newRow("ascii word found through a letter that folds to ascii")
            << utf8("PID|1||||\xe2\x84\xaa"
                    "ELVIN")
            << "kelvin" << false << true << true;
    // The received text is pure Latin-1 while the filter is not, so folding must be applied to
    // both sides for them to meet.
    QTest::newRow("Greek mu finds the Latin-1 micro sign, which folds to it")
            << QString::fromLatin1("PID|1||||5\xb5g") << QString::fromUtf8("μg") << false << true
            << true;
    QTest::newRow("a word across the decoded text and the row does not match")
            << utf8("PID|1||||ŞAHİN") << "ŞAHİNTCP" << false << true << false;
    // Errors-only hides a valid packet whatever the words; an invalid packet still needs every
    // word found.
    QTest::newRow("errors only hides a valid packet") << raw << "" << true << true << false;
    QTest::newRow("errors only shows an invalid packet") << raw << "" << true << false << true;
    QTest::newRow("errors only and a missing word") << raw << "smith" << true << false << false;
}

void tst_PacketFilter::matches()
{
    QFETCH(QString, rawText);
    QFETCH(QString, filter);
    QFETCH(bool, errorsOnly);
    QFETCH(bool, isValid);
    QFETCH(bool, shown);
    // When of() leaves decoded null there is no decoded form beyond the received text, and the
    // second check below runs.
    const PacketSearchText search = PacketSearchText::of(rawText);
    const MessageText text = MessageText::fromText(rawText);
    // The brace list is the message text, the row, the search text and the validity, in that
    // order.
    QCOMPARE(PacketFilter(filter, errorsOnly).matches({&text, row, &search, isValid}), shown);
    // Without the decoded text, only what stands in the text as received is found.
    if (search.decoded.isNull())
        QCOMPARE(PacketFilter(filter, errorsOnly).matches({&text, row, nullptr, isValid}), shown);
}

// The words mix ascii, Latin-1 letters with unusual case folds, letters beyond Latin-1 that fold
// into it, and runs of separators, so both search paths meet each kind.
void tst_PacketFilter::bytesSearchedAsText_data()
{
    QTest::addColumn<QString>("filter");
    for (const char *word :
         {"x",  "kowalski", "KOWALSKI", "ann",   "i",  "I",    "İ",           "ı",
          "ß",  "SS",       "ÿ",        "Ÿ",     "µg", "μg",   "\u212aelvin", "ſmith",
          "5µ", "Þ",        "þa",       "aNnA^", "^^", "||||", "zzzz"})
        QTest::newRow(word) << QString::fromUtf8(word);
}

void tst_PacketFilter::bytesSearchedAsText()
{
    // A text held as bytes is searched as the same text in UTF-16 is: the same words found.
    QFETCH(QString, filter);
    // Byte texts holding Latin-1 bytes with special folds, mixed case and an empty text.
    const QList<QByteArray> texts = {
            "PID|1||||KOWALSKI^ANNA^I",
            "PID|1||||kowalski^anna",
            "OBX|1|NM|HB||5\xb5g|\xdf",
            "PID|1||||\xde"
            "AH\xdd"
            "N^\xff",
            "PID|1||||Kelvin Smith|\xfe"
            "anna",
            "",
            "PID|1||||ALI^\xcd\xec",
    };
    // An empty row keeps each verdict down to the message text alone.
    const QString row;
    for (const QByteArray &bytes : texts) {
        const MessageText asBytes = MessageText::fromBytes(bytes);
        // One character beyond Latin-1 at the end keeps the same text in UTF-16.
        const MessageText asText =
                MessageText::fromText(QString::fromLatin1(bytes) + QChar(0x20ac));
        // Guards the premise: if asText took the Latin-1 path too, the test would compare a path
        // with itself.
        QVERIFY(!asText.isLatin1());
        QCOMPARE(PacketFilter(filter).matches({&asBytes, row, nullptr, true}),
                 PacketFilter(filter).matches({&asText, row, nullptr, true}));
    }
}

void tst_PacketFilter::packet()
{
    // Text without MSH, so the packet is invalid and the errors-only filter shows it once the
    // lower-case word is found.
    const Packet invalid(Packet::currentTimestamp(), QStringLiteral("UDP"),
                         QStringLiteral("10.0.0.9"), QStringLiteral("PID|1||X"));
    QVERIFY(PacketFilter(QStringLiteral("pid"), true).matches(invalid, QString()));
    // A valid packet is hidden by errors-only even though the word is present.
    QVERIFY(!PacketFilter(QStringLiteral("pid"), true)
                     .matches(Packet(Packet::currentTimestamp(), QStringLiteral("UDP"),
                                     QStringLiteral("10.0.0.9"), raw),
                              QString()));
    // A filter is empty only with no words and no switch; errors-only alone makes it non-empty.
    QVERIFY(PacketFilter().isEmpty());
    QVERIFY(!PacketFilter(QString(), true).isEmpty());
    // Tabs, newlines and runs of spaces all separate words, and empty pieces are dropped.
    QCOMPARE(PacketFilter(QStringLiteral("  a\tb\n c ")).words(), (QList<QString> {"a", "b", "c"}));
}

void tst_PacketFilter::withNotes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("words");
    QTest::addColumn<bool>("shown");
    // The same message with an LF segment break; the rows expect receivedBytes to note it, while
    // the CR form carries no note.
    const QByteArray lf = QByteArrayLiteral("MSH|^~\\&|A|B|C|D|20240101||ADT^A01|X1|P|2.5\nPID|1");
    const QByteArray cr = QByteArrayLiteral("MSH|^~\\&|A|B|C|D|20240101||ADT^A01|X1|P|2.5\rPID|1");
    QTest::newRow("noted passes") << lf << QString() << true;
    QTest::newRow("clean is hidden") << cr << QString() << false;
    QTest::newRow("noted and the word") << lf << QStringLiteral("adt") << true;
    QTest::newRow("noted without the word") << lf << QStringLiteral("oru") << false;
}

void tst_PacketFilter::withNotes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, words);
    QFETCH(bool, shown);
    const auto packet = Packet::receivedBytes(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                              QStringLiteral("10.0.0.9"), bytes);
    // The third argument turns on with-notes: only noted packets pass, and that alone makes the
    // filter non-empty.
    const PacketFilter filter(words, false, true);
    QVERIFY(!filter.isEmpty());
    QVERIFY(filter.withNotes());
    QCOMPARE(filter.matches(*packet, QString()), shown);
    // Without the switch, notes decide nothing.
    QCOMPARE(PacketFilter(words).matches(*packet, QString()),
             words.isEmpty() || words == QStringLiteral("adt"));
}

QTEST_APPLESS_MAIN(tst_PacketFilter)
#include "tst_packet_filter.moc"
