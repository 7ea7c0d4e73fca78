#include "models/text_decoding.h"

#include <QTest>

namespace {

// The packet text a listener makes of `bytes`: one Latin-1 character per byte.
QString received(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

// "ŞAHİN" as a Turkish system sends it in ISO-8859-9, and in UTF-8.
const QByteArray sahinIso8859_9("\xde"
                                "AH\xdd"
                                "N");
const QByteArray sahinUtf8("\xc5\x9e"
                           "AH\xc4\xb0"
                           "N");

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

    QTest::newRow("as received keeps Latin-1")
            << sahinIso8859_9 << TextEncoding::AsReceived << QString::fromUtf8("ÞAHÝN") << "";
    QTest::newRow("ISO-8859-1 is Latin-1")
            << sahinIso8859_9 << TextEncoding::Iso8859_1 << QString::fromUtf8("ÞAHÝN") << "";
    QTest::newRow("ISO-8859-9") << sahinIso8859_9 << TextEncoding::Iso8859_9
                                << QString::fromUtf8("ŞAHİN") << "";
    QTest::newRow("UTF-8") << sahinUtf8 << TextEncoding::Utf8 << QString::fromUtf8("ŞAHİN") << "";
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
    QTest::newRow("MSH-18 first repetition wins")
            << withCharacterSet("8859/9~UNICODE UTF-8", sahinIso8859_9) << TextEncoding::FromMsh18
            << QString::fromUtf8("ŞAHİN") << "";
    QTest::newRow("MSH-18 8859/1") << withCharacterSet("8859/1", sahinIso8859_9)
                                   << TextEncoding::FromMsh18 << QString::fromUtf8("ÞAHÝN") << "";
    QTest::newRow("MSH-18 ASCII") << withCharacterSet("ASCII", "SAHIN") << TextEncoding::FromMsh18
                                  << "SAHIN"
                                  << "";
    QTest::newRow("empty MSH-18 is Latin-1 silently")
            << withCharacterSet("", sahinUtf8) << TextEncoding::FromMsh18
            << QString::fromLatin1(sahinUtf8) << "";
    QTest::newRow("no MSH-18 at all is Latin-1 silently")
            << QByteArray("MSH|^~\\&|A\rPID|1||||\xde") << TextEncoding::FromMsh18
            << QString::fromUtf8("Þ") << "";
    QTest::newRow("unknown MSH-18 is Latin-1 with a note")
            << withCharacterSet("KLINGON", sahinUtf8) << TextEncoding::FromMsh18
            << QString::fromLatin1(sahinUtf8) << "KLINGON";
}

void tst_TextDecoding::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(TextEncoding, encoding);
    QFETCH(QString, contains);
    QFETCH(QString, unknown);
    const DecodedText decoded = decodePacketText(received(bytes), encoding);
    QVERIFY2(decoded.text.contains(contains), qPrintable(decoded.text));
    QCOMPARE(decoded.unknownCharacterSet, unknown);
}

void tst_TextDecoding::declaredCharacterSet_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");

    QTest::newRow("present") << received(withCharacterSet("8859/9", "X")) << "8859/9";
    QTest::newRow("trimmed") << received(withCharacterSet(" 8859/9 ", "X")) << "8859/9";
    QTest::newRow("first repetition") << received(withCharacterSet("ASCII~8859/9", "X")) << "ASCII";
    QTest::newRow("MSH ends at MSH-17")
            << QStringLiteral("MSH|^~\\&|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17") << "";
    QTest::newRow("own separators")
            << QStringLiteral("MSH#*!/$#3#4#5#6#7#8#9#10#11#12#13#14#15#16#17#8859/9!UNICODE")
            << "8859/9";
    QTest::newRow("no MSH") << QStringLiteral("PID|1") << "";
}

void tst_TextDecoding::declaredCharacterSet()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QCOMPARE(::declaredCharacterSet(text), name);
}

// Whichever way this build decodes ISO-8859-9, it differs from Latin-1 in exactly six places.
void tst_TextDecoding::iso8859_9AllBytes()
{
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all.append(char(byte));
    const QString turkish = decodeIso8859_9(all);
    QCOMPARE(turkish.size(), 256);
    const QString latin1 = QString::fromLatin1(all);
    QString differing;
    for (int i = 0; i < 256; ++i) {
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
    QCOMPARE(encodings.first(), TextEncoding::AsReceived);
    QStringList keys;
    for (TextEncoding encoding : encodings)
        keys << textEncodingKey(encoding);
    QCOMPARE(keys,
             (QStringList {"showAsReceived", "showAsUtf8", "showAsIso88599", "showAsIso88591",
                           "showAsMsh18"}));
}

QTEST_APPLESS_MAIN(tst_TextDecoding)
#include "tst_text_decoding.moc"
