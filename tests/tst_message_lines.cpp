/*
 * Tests MessageText, which holds a message either as Latin-1 bytes or, when a character lies
 * beyond Latin-1, as UTF-16 text. It also tests MessageLines, which decodes that held text with a
 * chosen encoding and cuts it into lines by a break rule. The main checks compare MessageLines
 * with decoding the whole text through decodePacketText and then cutting it (linesOfDecoded).
 * These comparisons run over every fixture message, every encoding from textEncodings() and all
 * three break rules, including recut lines. Further checks cover the per-line accessors and header
 * separators against HL7Separators::of on the decoded text.
 */
#include "models/message_lines.h"

#include "models/hl7_structure.h"
#include "models/message_text.h"
#include "models/segment_splitter.h"
#include "models/text_decoding.h"

#include <QTest>

namespace {

// Ends at an empty MSH-17, so text appended right after it becomes MSH-18, the character set
// field, as several fixtures do.
const QByteArray header = "MSH|^~\\&|A|B|C|D|20261214||ADT^A01|1|P|2.5||||||";

// Messages that a view may decode in every way: ASCII, Latin-1, UTF-8 and ISO-8859-9 names,
// declared or not, a set that can only be read whole, bad UTF-8, line breaks of every kind,
// lines of nothing but white space and segments without a line break.
QList<QByteArray> messages()
{
    // The first two entries cover an empty message and one holding only a line break.
    return {
            QByteArray(),
            "\r\n",
            header + "\rPID|1||||DOE^JOHN\r\nOBX|1|NM|HR||72\n\nNTE|1\r",
            header +
                    "\rPID|1||||\xde"
                    "AH\xdd"
                    "N\r",
            header +
                    "8859/9\rPID|1||||\xde"
                    "AH\xdd"
                    "N\rOBX|1",
            header +
                    "UNICODE UTF-8\rPID|1||||\xc5\x9e"
                    "AH\xc4\xb0"
                    "N\rOBX|1\r",
            header +
                    "\rPID|1||||\xc5\x9e"
                    "AH\xc4\xb0N PID|2\r\xc2\xa0\r\xa0\rOBX|1\xc3",
            "\xef\xbb\xbfMSH|^~\\&|A\r\xef\xbb\xbfPID|1\r\xe2\x80",
            header + "UNICODE UTF-16\rPID|1||||\xc5\x9eN\r",
            header + "BIG-5\rPID|1||||\xa4\x7c\rOBX|1\r",
            header + "EBCDIC\rPID|1||||A\xff\xfe\r",
            "no header at all\r\xe2\x80\x83\r  \t \rZZZ|1",
    };
}

QList<TextEncoding> encodings()
{
    // Every encoding the application knows, so a new encoding is covered without changing the
    // tests.
    return textEncodings();
}

// What a view showed before: the text decoded whole, then cut.
QString linesOfDecoded(const QString &decoded, MessageLines::Breaks breaks)
{
    // Works on a copy, since QString::replace changes the string in place.
    QString text = decoded;
    switch (breaks) {
    case MessageLines::Breaks::AnyBreak:
        // CRLF is replaced first so that it counts as one break; replacing CR first would turn
        // CRLF into two breaks and an empty line.
        return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    case MessageLines::Breaks::EachBreak:
        // Every CR is a break here, so a CRLF pair leaves an empty line between.
        return text.replace(u'\r', u'\n');
    case MessageLines::Breaks::Segments:
        return splitSegments(decoded).join(u'\n');
    }
    // Reached only for a value outside the enumeration.
    return {};
}

QString joinedLines(const MessageLines &lines)
{
    // Rebuilds the text from count() and line(n), so it checks the per-line path independently of
    // joined().
    QStringList all;
    for (qsizetype n = 0; n < lines.count(); ++n)
        all << lines.line(n);
    return all.join(u'\n');
}

} // namespace

class tst_MessageLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textHeldOnce_data();
    void textHeldOnce();
    void receivedBytesTrimmed();
    void decodingAsTheWholeText();
    void linesAsTheWholeText();
    void lineAccessors();
    void separatorsAsTheWholeText();
};

void tst_MessageLines::textHeldOnce_data()
{
    QTest::addColumn<QString>("text");
    // asBytes says whether fromText should hold the text as Latin-1 bytes: only when every
    // character fits in Latin-1, the empty text included.
    QTest::addColumn<bool>("asBytes");
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("ASCII") << QStringLiteral("MSH|^~\\&|A") << true;
    QTest::newRow("Latin-1") << QString::fromLatin1("PID|\xde\xff\x80") << true;
    QTest::newRow("beyond Latin-1: kept as text") << QString::fromUtf8("PID|ŞAHİN|€") << false;
}

void tst_MessageLines::textHeldOnce()
{
    QFETCH(QString, text);
    QFETCH(bool, asBytes);
    const MessageText held = MessageText::fromText(text);
    QCOMPARE(held.isLatin1(), asBytes);
    // size() counts characters in either form, not bytes.
    QCOMPARE(held.size(), text.size());
    QCOMPARE(held.toString(), text);
    // For wide text this compares with the lossy toLatin1 conversion, which writes '?' for
    // characters it cannot represent.
    QCOMPARE(held.bytes(), text.toLatin1());
    QByteArray utf8 = "x";
    // appendUtf8 appends to the existing array, so the leading "x" must survive.
    held.appendUtf8(utf8);
    QCOMPARE(utf8, "x" + text.toUtf8());
    QCOMPARE(QByteArray::fromStdString(held.toStdUtf8()), text.toUtf8());
    QVERIFY(held == MessageText::fromText(text));
    // latin1() is checked only on the byte form and utf16() only on the text form.
    if (asBytes)
        QCOMPARE(held.latin1(), QLatin1StringView(text.toLatin1()));
    else
        QCOMPARE(held.utf16(), QStringView(text));
}

void tst_MessageLines::receivedBytesTrimmed()
{
    // A message cut from a large buffer does not keep the buffer's spare room.
    QByteArray bytes = "MSH|^~\\&|A";
    // A capacity of one megabyte against a ten-byte content; the held copy must come in under 64
    // KiB.
    bytes.reserve(1024 * 1024);
    const MessageText held = MessageText::fromBytes(bytes);
    QCOMPARE(held.bytes(), QByteArray("MSH|^~\\&|A"));
    QVERIFY(held.bytes().capacity() < 64 * 1024);
}

void tst_MessageLines::decodingAsTheWholeText()
{
    for (const QByteArray &bytes : messages()) {
        for (const TextEncoding encoding : encodings()) {
            // The QString overload, given the bytes through fromLatin1, is the whole-text
            // reference path.
            const DecodedText before = decodePacketText(QString::fromLatin1(bytes), encoding);
            const DecodedText now = decodePacketText(MessageText::fromBytes(bytes), encoding);
            // The row names a failing case by its percent-encoded bytes and the encoding key.
            const QByteArray row =
                    bytes.toPercentEncoding() + " as " + textEncodingKey(encoding).toLatin1();
            QVERIFY2(now.text == before.text, row);
            QVERIFY2(now.unknownCharacterSet == before.unknownCharacterSet, row);
            // Both flags about an unknown character set must agree as well as the text.
            QVERIFY2(now.unknownShownAsUtf8 == before.unknownShownAsUtf8, row);
        }
    }
}

void tst_MessageLines::linesAsTheWholeText()
{
    using Breaks = MessageLines::Breaks;
    for (const QByteArray &bytes : messages()) {
        for (const bool wide : {false, true}) {
            // A text a caller makes with a character beyond Latin-1 is held as text: the same.
            const QString text =
                    QString::fromLatin1(bytes) + (wide ? QStringLiteral("\r€") : QString());
            const MessageText held = MessageText::fromText(text);
            for (const TextEncoding encoding : encodings()) {
                const DecodedText decoded = decodePacketText(text, encoding);
                for (const Breaks breaks :
                     {Breaks::AnyBreak, Breaks::EachBreak, Breaks::Segments}) {
                    const MessageLines lines(held, encoding, breaks);
                    const QByteArray row = bytes.toPercentEncoding() + " as " +
                            textEncodingKey(encoding).toLatin1() + " breaks " +
                            QByteArray::number(int(breaks)) + (wide ? " wide" : "");
                    const QString expected = linesOfDecoded(decoded.text, breaks);
                    const QString shown = joinedLines(lines);
                    QVERIFY2(shown == expected,
                             row + ": " + shown.toUtf8() + " | " + expected.toUtf8());
                    // joined() must agree with the line-by-line rebuild.
                    QCOMPARE(lines.joined(), joinedLines(lines));
                    QCOMPARE(lines.unknownCharacterSet(), decoded.unknownCharacterSet);
                    QCOMPARE(lines.unknownShownAsUtf8(), decoded.unknownShownAsUtf8);
                    // The held text comes back unchanged whatever the encoding or break rule.
                    QCOMPARE(lines.text().toString(), text);
                    // Recutting lines first cut as segments must match cutting with the target
                    // rule from the start.
                    const MessageLines recut =
                            MessageLines(held, encoding, Breaks::Segments).recut(breaks);
                    QCOMPARE(recut.joined(), lines.joined());
                }
            }
        }
    }
}

void tst_MessageLines::lineAccessors()
{
    const QByteArray bytes = header +
            "UNICODE UTF-8\rPID|1||||\xc5\x9e"
            "AH\xc4\xb0N|x\rOBX|1|NM|HR||72";
    // Automatic reads the character set from MSH-18 ("UNICODE UTF-8" here). The last segment has
    // no line break, which still makes three lines.
    const MessageLines lines(MessageText::fromBytes(bytes), TextEncoding::Automatic,
                             MessageLines::Breaks::Segments);
    QCOMPARE(lines.count(), 3);
    QVERIFY(lines.startsWith(1, QLatin1StringView("PID")));
    QVERIFY(!lines.startsWith(1, QLatin1StringView("OBX")));
    // The OBX line holds exactly five bars; a count of zero always holds.
    QVERIFY(lines.holdsAtLeast(2, '|', 5));
    QVERIFY(!lines.holdsAtLeast(2, '|', 6));
    QVERIFY(lines.holdsAtLeast(2, '|', 0));
    // contains looks at decoded characters, not at held bytes.
    QVERIFY(lines.contains(1, QChar(0x015e)));
    QVERIFY(lines.contains(1, u'|'));
    QVERIFY(!lines.contains(2, QChar(0x015e)));
    QCOMPARE(lines.line(1), QString::fromUtf8("PID|1||||ŞAHİN|x"));
    // Held as bytes, decoded a line at a time: a line's held length is its bytes.
    QVERIFY(!lines.heldLengthIsExact());
    // 18 bytes are held for the PID line, against the 16 characters of its decoded text shown
    // above.
    QCOMPARE(lines.heldLength(1), 18);
    // Decoded as Latin-1, each byte is one character, so held lengths match exactly.
    QVERIFY(MessageLines(MessageText::fromBytes(bytes), TextEncoding::Latin1,
                         MessageLines::Breaks::Segments)
                    .heldLengthIsExact());
}

void tst_MessageLines::separatorsAsTheWholeText()
{
    // Covers custom separators, a header that does not open the text, a header after another line
    // with multi-byte separators, and no header at all.
    const QList<QByteArray> texts = {
            "MSH#$%*@|A#B$C\rPID#1",
            "junk MSH|^~\\&|A",
            "PID|1\r\nMSH\xc2\xa6\xc2\xa7~\\&|A",
            "no header",
    };
    for (const QByteArray &bytes : texts) {
        for (const TextEncoding encoding : encodings()) {
            const QString decoded = decodePacketText(QString::fromLatin1(bytes), encoding).text;
            const MessageLines lines(MessageText::fromBytes(bytes), encoding,
                                     MessageLines::Breaks::Segments);
            // The separators must equal those found in the whole decoded text, for every encoding.
            QCOMPARE(lines.separators(), HL7Separators::of(decoded));
        }
    }
}

// Runs the tests without any application object.
QTEST_APPLESS_MAIN(tst_MessageLines)
#include "tst_message_lines.moc"
