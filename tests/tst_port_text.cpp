/*
 * Table-driven checks of the two port readers: parsePortText turns a whole text into a qint64 or
 * gives fallbackPort, and listenPortFromText yields a port only for 1 to 65535. Each _data slot
 * fills rows that QtTest feeds, one at a time, to the slot of the same name.
 */
#include "pages/port_text.h"

#include <QTest>

class tst_PortText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void listenPort_data();
    void listenPort();
};

// Every row up to "smallest hexadecimal" reads as a number. Blanks around the text, one sign and a
// 0x or 0X prefix are accepted, and the full qint64 range is kept, since bounds are left to the
// caller.
void tst_PortText::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("port");

    QTest::newRow("plain decimal") << "2600" << qint64(2600);
    QTest::newRow("blanks around") << " 2600 " << qint64(2600);
    QTest::newRow("tab and newline around") << "\t2600\n" << qint64(2600);
    QTest::newRow("leading plus") << "+2600" << qint64(2600);
    QTest::newRow("hexadecimal") << "0x0A28" << qint64(2600);
    QTest::newRow("hexadecimal, capital X, lower digits") << "0X0a28" << qint64(2600);
    QTest::newRow("negative hexadecimal") << "-0x10" << qint64(-16);
    QTest::newRow("negative") << "-1" << qint64(-1);
    QTest::newRow("zero") << "0" << qint64(0);
    QTest::newRow("leading zeros") << "007" << qint64(7);
    // 99999 comes back as it is; only listenPortFromText turns it away.
    QTest::newRow("above 65535 kept") << "99999" << qint64(99999);
    QTest::newRow("largest") << "9223372036854775807" << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest") << "-9223372036854775808" << std::numeric_limits<qint64>::min();
    QTest::newRow("largest hexadecimal")
            << "0x7FFFFFFFFFFFFFFF" << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest hexadecimal")
            << "-0x8000000000000000" << std::numeric_limits<qint64>::min();

    // From here on, every row expects fallbackPort. That covers any text that is not wholly one
    // number, including blanks inside it or after the sign, digits outside ASCII, and values one
    // past either qint64 bound.
    QTest::newRow("letters") << "abc" << fallbackPort;
    QTest::newRow("empty") << "" << fallbackPort;
    QTest::newRow("blanks only") << "   " << fallbackPort;
    QTest::newRow("sign only") << "-" << fallbackPort;
    QTest::newRow("two signs") << "+-1" << fallbackPort;
    QTest::newRow("prefix only") << "0x" << fallbackPort;
    QTest::newRow("signed prefix only") << "-0x" << fallbackPort;
    QTest::newRow("inner blank") << "26 00" << fallbackPort;
    QTest::newRow("blank after sign") << "- 1" << fallbackPort;
    QTest::newRow("trailing letters") << "2600abc" << fallbackPort;
    // Hex digits count only after the prefix, so "0A28" fails while "0x0A28" reads as 2600.
    QTest::newRow("hex digits without prefix") << "0A28" << fallbackPort;
    QTest::newRow("decimal point") << "2600.0" << fallbackPort;
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("٢٦٠٠") << fallbackPort;
    QTest::newRow("one beyond the largest") << "9223372036854775808" << fallbackPort;
    QTest::newRow("one beyond the smallest") << "-9223372036854775809" << fallbackPort;
    QTest::newRow("far beyond the range") << "123456789012345678901234567890" << fallbackPort;
    QTest::newRow("hexadecimal beyond the range") << "0x8000000000000000" << fallbackPort;
    QTest::newRow("negative hexadecimal beyond the range") << "-0x8000000000000001" << fallbackPort;
}

void tst_PortText::parse()
{
    QFETCH(QString, text);
    QFETCH(qint64, port);
    QCOMPARE(parsePortText(text), port);
}

void tst_PortText::listenPort_data()
{
    // What Save takes: a text that reads as a number from 1 to 65535; 0 for none.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("plain") << "2575" << 2575;
    QTest::newRow("blanks around") << " 2600 " << 2600;
    QTest::newRow("hexadecimal") << "0x0A28" << 2600;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("negative") << "-1" << 0;
    QTest::newRow("one above the highest") << "65536" << 0;
    QTest::newRow("far above") << "99999" << 0;
    QTest::newRow("beyond 64 bits") << "9223372036854775808" << 0;
    QTest::newRow("letters") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
}

void tst_PortText::listenPort()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    const std::optional<quint16> taken = listenPortFromText(text);
    // A row's port of 0 stands for no value, so has_value must match port > 0; the value itself is
    // compared only when there is one.
    QCOMPARE(taken.has_value(), port > 0);
    if (taken)
        QCOMPARE(int(*taken), port);
}

QTEST_APPLESS_MAIN(tst_PortText)
#include "tst_port_text.moc"
