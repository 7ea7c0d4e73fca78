/*
 * Checks how packet text is decoded again under each text encoding choice. The bytes come in as a
 * string with one Latin-1 character per byte, through received(). Each data function builds rows
 * of Qt Test columns, and the test function of the same name fetches them with QFETCH. The rows
 * cover decodePacketText, declaredCharacterSet, the ISO-8859-9 decoders and the list of choices.
 * Most rows are HL7 messages built by withCharacterSet, which places the declared character set in
 * MSH-18 and the name in PID-5.
 */
#include "models/text_decoding.h"

#include <QTest>

namespace {

// The packet text a listener makes of `bytes`: one Latin-1 character per byte.
QString received(const QByteArray &bytes)
{
    // Latin-1 maps each byte 0 to 255 to the code point of the same value, so the decoder can get
    // the exact bytes back from this string.
    return QString::fromLatin1(bytes);
}

// "ŞAHİN" as a Turkish system sends it in ISO-8859-9, and in UTF-8.
const QByteArray sahinIso8859_9("\xde"
                                "AH\xdd"
                                "N");
const QByteArray sahinUtf8("\xc5\x9e"
                           "AH\xc4\xb0"
                           "N");

// The header fills MSH-3 to MSH-12, and then six bars leave MSH-13 to MSH-17 empty, so
// characterSet lands in MSH-18. In the PID segment, "1" is PID-1 and three more bars put the name
// in PID-5. Each segment ends with a carriage return.
QByteArray withCharacterSet(const QByteArray &characterSet, const QByteArray &name)
{
    return "MSH|^~\\&|A|B|C|D|20261214||ADT^A01|1|P|2.5||||||" + characterSet + "\rPID|1||||" +
            name + "\r";
}

} // namespace

class tst_TextDecoding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decode_data();
    void decode();
    void automatic_data();
    void automatic();
    void declaredCharacterSet_data();
    void declaredCharacterSet();
    void iso8859_9AllBytes();
    void choices();
};

void tst_TextDecoding::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<TextEncoding>("encoding");
    QTest::addColumn<QString>("contains");
    QTest::addColumn<QString>("unknown");

    // Bytes DE and DD read as Latin-1 give Þ and Ý, so this expected text shows the name
    // undecoded.
    QTest::newRow("ISO-8859-1 keeps the text as received")
            << sahinIso8859_9 << TextEncoding::Latin1 << QString::fromUtf8("ÞAHÝN") << "";
    QTest::newRow("ISO-8859-9") << sahinIso8859_9 << TextEncoding::Iso8859_9
                                << QString::fromUtf8("ŞAHİN") << "";
    QTest::newRow("UTF-8") << sahinUtf8 << TextEncoding::Utf8 << QString::fromUtf8("ŞAHİN") << "";
    // The lone FF byte is never valid in UTF-8, so it decodes to U+FFFD between A and B.
    QTest::newRow("bad UTF-8 gives the replacement character")
            << QByteArray("A\xff"
                          "B")
            << TextEncoding::Utf8 << QString::fromUtf8("A\uFFFDB") << "";
    QTest::newRow("MSH-18 8859/9") << withCharacterSet("8859/9", sahinIso8859_9)
                                   << TextEncoding::FromMsh18 << QString::fromUtf8("ŞAHİN") << "";
    QTest::newRow("MSH-18 UNICODE UTF-8")
            << withCharacterSet("UNICODE UTF-8", sahinUtf8) << TextEncoding::FromMsh18
            << QString::fromUtf8("ŞAHİN") << "";
    QTest::newRow("MSH-18 in lower case")
            << withCharacterSet("unicode utf-8", sahinUtf8) << TextEncoding::FromMsh18
            << QString::fromUtf8("ŞAHİN") << "";
    // The tilde is the repetition separator set in MSH-2, so only "8859/9" is used and the UTF-8
    // repetition is ignored.
    QTest::newRow("MSH-18 first repetition wins")
            << withCharacterSet("8859/9~UNICODE UTF-8", sahinIso8859_9) << TextEncoding::FromMsh18
            << QString::fromUtf8("ŞAHİN") << "";
    QTest::newRow("MSH-18 8859/1") << withCharacterSet("8859/1", sahinIso8859_9)
                                   << TextEncoding::FromMsh18 << QString::fromUtf8("ÞAHÝN") << "";
    QTest::newRow("MSH-18 ASCII") << withCharacterSet("ASCII", "SAHIN") << TextEncoding::FromMsh18
                                  << "SAHIN"
                                  << "";
    // An empty unknown column means no note is expected; only the KLINGON row names a set.
    QTest::newRow("empty MSH-18 is Latin-1 silently")
            << withCharacterSet("", sahinUtf8) << TextEncoding::FromMsh18
            << QString::fromLatin1(sahinUtf8) << "";
    QTest::newRow("no MSH-18 at all is Latin-1 silently")
            << QByteArray("MSH|^~\\&|A\rPID|1||||\xde") << TextEncoding::FromMsh18
            << QString::fromUtf8("Þ") << "";
    QTest::newRow("unknown MSH-18 is Latin-1 with a note")
            << withCharacterSet("KLINGON", sahinUtf8) << TextEncoding::FromMsh18
            << QString::fromLatin1(sahinUtf8) << "KLINGON";
    // The spellings senders use beside the table's names.
    for (const char *name : {"UTF-8", "utf8", "Utf-8"}) {
        QTest::addRow("MSH-18 %s", name)
                << withCharacterSet(name, sahinUtf8) << TextEncoding::FromMsh18
                << QString::fromUtf8("ŞAHİN") << "";
    }
    for (const char *name : {"ISO-8859-9", "iso8859-9"}) {
        QTest::addRow("MSH-18 %s", name)
                << withCharacterSet(name, sahinIso8859_9) << TextEncoding::FromMsh18
                << QString::fromUtf8("ŞAHİN") << "";
    }
    for (const char *name : {"ISO-8859-1", "ISO8859-1", "latin1", "LATIN1"}) {
        QTest::addRow("MSH-18 %s", name)
                << withCharacterSet(name, sahinIso8859_9) << TextEncoding::FromMsh18
                << QString::fromUtf8("ÞAHÝN") << "";
    }
}

void tst_TextDecoding::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(TextEncoding, encoding);
    QFETCH(QString, contains);
    QFETCH(QString, unknown);
    // The check uses contains because the decoded text also holds the MSH and PID fields around
    // the name. QVERIFY2 prints the whole decoded text when the check fails.
    const DecodedText decoded = decodePacketText(received(bytes), encoding);
    QVERIFY2(decoded.text.contains(contains), qPrintable(decoded.text));
    QCOMPARE(decoded.unknownCharacterSet, unknown);
}

void tst_TextDecoding::automatic_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("unknown");
    QTest::addColumn<bool>("shownAsUtf8");

    const QByteArray ascii = withCharacterSet("", "SAHIN");
    // Builds the expected shown text: the header is plain ASCII and the name is already decoded as
    // ŞAHİN.
    const auto sahin = [](const QByteArray &characterSet) {
        return QString::fromUtf8("MSH|^~\\&|A|B|C|D|20261214||ADT^A01|1|P|2.5||||||") +
                QString::fromLatin1(characterSet) + QString::fromUtf8("\rPID|1||||ŞAHİN\r");
    };
    QTest::newRow("ASCII as received") << ascii << QString::fromLatin1(ascii) << "" << false;
    // An ASCII text shows as today, whatever MSH-18 says, a set of wide units or an unknown one.
    QTest::newRow("ASCII that says UTF-16")
            << withCharacterSet("UNICODE UTF-16", "SAHIN")
            << QString::fromLatin1(withCharacterSet("UNICODE UTF-16", "SAHIN")) << "" << false;
    QTest::newRow("ASCII that names an unknown set")
            << withCharacterSet("KLINGON", "SAHIN")
            << QString::fromLatin1(withCharacterSet("KLINGON", "SAHIN")) << "" << false;
    QTest::newRow("MSH-18 8859/9")
            << withCharacterSet("8859/9", sahinIso8859_9) << sahin("8859/9") << "" << false;
    // A declared 8859/1 is applied even though these bytes would be valid UTF-8, so the text stays
    // exactly as received.
    QTest::newRow("MSH-18 wins over bytes that read as UTF-8")
            << withCharacterSet("8859/1", sahinUtf8)
            << QString::fromLatin1(withCharacterSet("8859/1", sahinUtf8)) << "" << false;
    QTest::newRow("no MSH-18, valid UTF-8")
            << withCharacterSet("", sahinUtf8) << sahin("") << "" << false;
    QTest::newRow("no MSH-18, not UTF-8: Latin-1")
            << withCharacterSet("", sahinIso8859_9)
            << QString::fromLatin1(withCharacterSet("", sahinIso8859_9)) << "" << false;
    // A two-byte set cannot describe a byte stream, so the text falls back to UTF-8 because these
    // bytes are valid UTF-8.
    QTest::newRow("UTF-16 named for a byte text: UTF-8")
            << withCharacterSet("UNICODE UTF-16", sahinUtf8) << sahin("UNICODE UTF-16") << ""
            << false;
    // This is the only row where shownAsUtf8 is true: the set is unknown and the bytes are valid
    // UTF-8.
    QTest::newRow("unknown MSH-18, valid UTF-8: UTF-8 with a note")
            << withCharacterSet("KLINGON", sahinUtf8) << sahin("KLINGON") << "KLINGON" << true;
    QTest::newRow("unknown MSH-18, not UTF-8: Latin-1 with a note")
            << withCharacterSet("KLINGON", sahinIso8859_9)
            << QString::fromLatin1(withCharacterSet("KLINGON", sahinIso8859_9)) << "KLINGON"
            << false;
    // C5 opens a two-byte UTF-8 sequence with nothing after it, so the whole text counts as not
    // UTF-8 and shows as Latin-1.
    QTest::newRow("a UTF-8 sequence cut at the end: Latin-1")
            << QByteArray("MSH|^~\\&|A\rPID|1||||\xc5")
            << QString::fromLatin1("MSH|^~\\&|A\rPID|1||||\xc5") << "" << false;
}

void tst_TextDecoding::automatic()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QFETCH(QString, unknown);
    QFETCH(bool, shownAsUtf8);
    const DecodedText decoded = decodePacketText(received(bytes), TextEncoding::Automatic);
    // Unlike decode(), this compares the whole text exactly.
    QCOMPARE(decoded.text, shown);
    QCOMPARE(decoded.unknownCharacterSet, unknown);
    QCOMPARE(decoded.unknownShownAsUtf8, shownAsUtf8);
}

void tst_TextDecoding::declaredCharacterSet_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");

    QTest::newRow("present") << received(withCharacterSet("8859/9", "X")) << "8859/9";
    // Spaces around the MSH-18 value are trimmed off.
    QTest::newRow("trimmed") << received(withCharacterSet(" 8859/9 ", "X")) << "8859/9";
    QTest::newRow("first repetition") << received(withCharacterSet("ASCII~8859/9", "X")) << "ASCII";
    // There are only 17 fields here, so MSH-18 is missing and the result is empty.
    QTest::newRow("MSH ends at MSH-17")
            << QStringLiteral("MSH|^~\\&|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17") << "";
    // MSH-1 is '#' and MSH-2 is "*!/$", making '!' the repetition separator. Counting fields with
    // '#', "8859/9" is the first repetition of MSH-18.
    QTest::newRow("own separators")
            << QStringLiteral("MSH#*!/$#3#4#5#6#7#8#9#10#11#12#13#14#15#16#17#8859/9!UNICODE")
            << "8859/9";
    QTest::newRow("no MSH") << QStringLiteral("PID|1") << "";
}

void tst_TextDecoding::declaredCharacterSet()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    // The global scope operator calls the free function, not the test slot of the same name.
    QCOMPARE(::declaredCharacterSet(text), name);
}

// Whichever way this build decodes ISO-8859-9, it differs from Latin-1 in exactly six places.
void tst_TextDecoding::iso8859_9AllBytes()
{
    QByteArray all;
    // Every byte value from 0 to 255, in order, so index i holds byte i.
    for (int byte = 0; byte < 256; ++byte)
        all.append(char(byte));
    const QString turkish = decodeIso8859_9(all);
    // One character per byte is expected, and the loop below indexes both strings by that
    // position.
    QCOMPARE(turkish.size(), 256);
    const QString latin1 = QString::fromLatin1(all);
    QString differing;
    for (int i = 0; i < 256; ++i) {
        // Keeps only the ISO-8859-9 characters at bytes where Latin-1 gives something else.
        if (turkish[i] != latin1[i])
            differing += turkish[i];
    }
    QCOMPARE(differing, QString::fromUtf8("ĞİŞğış"));
    // The built-in table, used where Qt has no such decoder, agrees with it byte for byte.
    QCOMPARE(decodeIso8859_9ByTable(all), turkish);
}

void tst_TextDecoding::choices()
{
    const QList<TextEncoding> encodings = textEncodings();
    // The expected key list below pins both the order of the choices and their count of five.
    QCOMPARE(encodings.first(), TextEncoding::Automatic);
    QStringList keys;
    for (TextEncoding encoding : encodings)
        keys << textEncodingKey(encoding);
    QCOMPARE(keys,
             (QStringList {"showAsAutomatic", "showAsLatin1", "showAsUtf8", "showAsIso88599",
                           "showAsMsh18"}));
}

QTEST_APPLESS_MAIN(tst_TextDecoding)
#include "tst_text_decoding.moc"
