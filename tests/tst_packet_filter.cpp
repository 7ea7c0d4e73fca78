#include "models/packet.h"
#include "models/packet_filter.h"

#include <QTest>

namespace {

const QString raw = QStringLiteral("MSH|^~\\&|MONITOR|ICU|LIS|HOSP|20261214||ORU^R01|MSG42|P|2.5\r"
                                   "PID|1||MRN100234^^^GENHOSP^MR||KOWALSKI^ANNA^MARIA\r");
const QString row = QStringLiteral("TCP - 192.168.7.20 - 06:19:47 - 2.5");

} // namespace

class tst_PacketFilter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matches_data();
    void matches();
    void packet();
};

void tst_PacketFilter::matches_data()
{
    QTest::addColumn<QString>("rawText");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("errorsOnly");
    QTest::addColumn<bool>("isValid");
    QTest::addColumn<bool>("shown");

    QTest::newRow("empty filter shows everything") << raw << "" << false << true << true;
    QTest::newRow("only blanks") << raw << " \t " << false << true << true;
    QTest::newRow("word in the raw text") << raw << "KOWALSKI" << false << true << true;
    QTest::newRow("word in the row text only") << raw << "192.168.7" << false << true << true;
    QTest::newRow("different case") << raw << "kowalski" << false << true << true;
    QTest::newRow("several words, all present")
            << raw << "anna  oru^r01\tmsg42" << false << true << true;
    QTest::newRow("one word in raw, one in row") << raw << "anna 06:19" << false << true << true;
    QTest::newRow("one of several words missing") << raw << "anna smith" << false << true << false;
    QTest::newRow("word across raw and row does not match")
            << raw << "2.5TCP" << false << true << false;
    QTest::newRow("dotless ı in the filter is not I")
            << raw << "kowalskı" << false << true << false;
    QTest::newRow("ascii lower i matches upper I")
            << raw << "maria msh|^~" << false << true << true;
    QTest::newRow("Turkish ş matches Ş")
            << QString::fromUtf8("PID|1||||ŞAHİN") << "şah" << false << true << true;
    QTest::newRow("dotless ı is not I")
            << QString::fromUtf8("PID|1||||YILMAZ") << "yılmaz" << false << true << false;
    QTest::newRow("dotted İ is not plain i")
            << QString::fromUtf8("PID|1||||ŞAHİN") << "sahin" << false << true << false;
    QTest::newRow("plain i matches I in YILMAZ")
            << QString::fromUtf8("PID|1||||YILMAZ") << "yilmaz" << false << true << true;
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
    QCOMPARE(PacketFilter(filter, errorsOnly).matches(rawText, row, isValid), shown);
}

void tst_PacketFilter::packet()
{
    const Packet invalid(Packet::currentTimestamp(), QStringLiteral("UDP"),
                         QStringLiteral("10.0.0.9"), QStringLiteral("PID|1||X"));
    QVERIFY(PacketFilter(QStringLiteral("pid"), true).matches(invalid, QString()));
    QVERIFY(!PacketFilter(QStringLiteral("pid"), true)
                     .matches(Packet(Packet::currentTimestamp(), QStringLiteral("UDP"),
                                     QStringLiteral("10.0.0.9"), raw),
                              QString()));
    QVERIFY(PacketFilter().isEmpty());
    QVERIFY(!PacketFilter(QString(), true).isEmpty());
    QCOMPARE(PacketFilter(QStringLiteral("  a\tb\n c ")).words(), (QList<QString> {"a", "b", "c"}));
}

QTEST_APPLESS_MAIN(tst_PacketFilter)
#include "tst_packet_filter.moc"
