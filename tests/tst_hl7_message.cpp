/*
 * Tests what HL7Message pulls out of raw text: type, trigger event and version from MSH, a
 * one-line summary, ordered MSH and PID info entries, and the OBX observations. The ordered text
 * map behind info is first tested on its own. Each data-driven row builds an HL7Message from its
 * text and compares one accessor. The flatten helpers turn maps and observations into key=value
 * strings, so a whole result is compared at once. Header rows use unset optionals for fields
 * absent from the text and empty strings for fields present but empty.
 */
#include "models/hl7_message.h"

#include <QTest>

#include <optional>

// Registers std::optional<QString> with the meta-type system so addColumn and QFETCH can carry it
// in test rows.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

using Entries = QList<std::pair<QString, QString>>;

// Follows entries() order, so comparing the list also checks insertion order.
QStringList flatten(const OrderedTextMap &map)
{
    QStringList out;
    for (const auto &[key, value] : map.entries())
        out << key + u'=' + value;
    return out;
}

// An observation as "field=value" texts in the order of its fields.
QStringList flatten(const Observation &o)
{
    const auto field = [](const char *name, const QString &value) {
        return QString::fromLatin1(name) + u'=' + value;
    };
    // A fixed field order with every field always present makes an empty value show up as "name="
    // instead of a missing entry.
    return {field("seq", o.seq),       field("type", o.type),        field("code", o.code),
            field("name", o.name),     field("value", o.value),      field("unit", o.unit),
            field("status", o.status), field("datetime", o.datetime)};
}

const QString oru = QStringLiteral(
        "MSH|^~\\&|MONITOR|ICU|LIS|HOSP|20261214130854||ORU^R01^ORU_R01|MSG00001|P|2.5\r"
        "PID|1||PAT123^^^HOSP||DOE^JANE^Q||19800101|F\r"
        "OBR|1|||VITALS\r"
        "OBX|1|NM|8867-4^Heart rate^LN||72|/min|60-100|N|||F|||20261214130800\r"
        "OBX|2|ST|NOTE||calm\r");

} // namespace

class tst_HL7Message : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void orderedTextMap();
    void header_data();
    void header();
    void info_data();
    void info();
    void observations_data();
    void observations();
};

void tst_HL7Message::orderedTextMap()
{
    OrderedTextMap map;
    QVERIFY(map.isEmpty());
    map.set(QStringLiteral("b"), QStringLiteral("1"));
    map.set(QStringLiteral("a"), QStringLiteral("2"));
    map.set(QStringLiteral("b"), QStringLiteral("3"));
    // Setting b again replaces its value but keeps its first place, so b stays ahead of a.
    QCOMPARE(flatten(map), (QStringList {"b=3", "a=2"}));
    QVERIFY(map.contains(QStringLiteral("a")));
    QVERIFY(!map.contains(QStringLiteral("c")));
    // A key that is missing gives a default QString and adds nothing, as the size of 2 confirms.
    QCOMPARE(map.value(QStringLiteral("c")), QString());
    QCOMPARE(map.size(), 2);
}

void tst_HL7Message::header_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("messageType");
    QTest::addColumn<std::optional<QString>>("triggerEvent");
    QTest::addColumn<std::optional<QString>>("version");
    QTest::addColumn<QString>("summary");

    const std::optional<QString> unset;
    auto set = [](const char *text) {
        return std::optional<QString>(QString::fromUtf8(text));
    };

    // The summary is the type (Unknown when unset), then ^trigger only when the trigger is
    // non-empty, a space, then v plus the version only when non-empty. For example, an empty MSH-9
    // gives " " and an ACK with no trigger gives "ACK v2.3".
    QTest::newRow("empty text") << QString() << unset << unset << unset << "Unknown ";
    QTest::newRow("full header") << oru << set("ORU") << set("R01") << set("2.5") << "ORU^R01 v2.5";
    // The text ends right after MSH-8's bar, so MSH-9 does not exist and all three stay unset. One
    // more bar, as in the empty MSH-9 row, makes MSH-9 exist as an empty value.
    QTest::newRow("header ends at MSH-8")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|T|") << unset << unset << unset << "Unknown ";
    QTest::newRow("header reaches MSH-9 but not MSH-12")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|T||ADT^A01|1|P") << set("ADT") << set("A01")
            << unset << "ADT^A01 ";
    QTest::newRow("empty MSH-9") << QStringLiteral("MSH|^~\\&|A|B|C|D|T||") << set("") << unset
                                 << unset << " ";
    QTest::newRow("MSH-9 without caret") << QStringLiteral("MSH|^~\\&|A|B|C|D|T||ACK|1|P|2.3")
                                         << set("ACK") << unset << set("2.3") << "ACK v2.3";
    QTest::newRow("caret with nothing after it")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|T||ORU^|1|P|2.5") << set("ORU") << set("")
            << set("2.5") << "ORU v2.5";
    QTest::newRow("empty version") << QStringLiteral("MSH|^~\\&|A|B|C|D|T||ORU^R01|1|P|")
                                   << set("ORU") << set("R01") << set("") << "ORU^R01 ";
    // Each MSH updates only the parts it contains. The second header lacks a trigger and MSH-12,
    // so R01 and 2.5 from the first header survive.
    QTest::newRow("later header keeps trigger and version it lacks")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|T||ORU^R01|1|P|2.5\rMSH|^~\\&|A|B|C|D|T||ACK")
            << set("ACK") << set("R01") << set("2.5") << "ACK^R01 v2.5";
    QTest::newRow("later header replaces all it has")
            << QStringLiteral(
                       "MSH|^~\\&|A|B|C|D|T||ORU^R01|1|P|2.5\rMSH|^~\\&|A|B|C|D|T||ADT^A04|2|P|2.3")
            << set("ADT") << set("A04") << set("2.3") << "ADT^A04 v2.3";
    // MSH is recognised even when it runs on after other text with no line break.
    QTest::newRow("header run on after text") << QStringLiteral("junkMSH|^~\\&|A|B|C|D|T||QRY^Q01")
                                              << set("QRY") << set("Q01") << unset << "QRY^Q01 ";
}

void tst_HL7Message::header()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, messageType);
    QFETCH(std::optional<QString>, triggerEvent);
    QFETCH(std::optional<QString>, version);
    QFETCH(QString, summary);

    const HL7Message message(text);
    // rawText gives back the input unchanged, including the null text of the first row.
    QCOMPARE(message.rawText(), text);
    QCOMPARE(message.messageType(), messageType);
    QCOMPARE(message.triggerEvent(), triggerEvent);
    QCOMPARE(message.version(), version);
    QCOMPARE(message.summary(), summary);
}

void tst_HL7Message::info_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("info");

    QTest::newRow("empty text") << QString() << QStringList {};
    // MSH-3 through MSH-7 come first here, then PID-3, PID-5, PID-7 and PID-8, each as raw text
    // with any ^ components left in place.
    QTest::newRow("standard message") << oru
                                      << QStringList {"Sending Application=MONITOR",
                                                      "Sending Facility=ICU",
                                                      "Receiving Application=LIS",
                                                      "Receiving Facility=HOSP",
                                                      "Message DateTime=20261214130854",
                                                      "Patient ID=PAT123^^^HOSP",
                                                      "Patient Name=DOE^JANE^Q",
                                                      "Birth Date=19800101",
                                                      "Gender=F"};
    // A segment adds entries only once it is long enough. This MSH stops at MSH-8, and a PID needs
    // PID-5; once PID-5 exists, a missing PID-7 and PID-8 are still added, as empty values.
    QTest::newRow("header ending at MSH-8 gives no entries")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|T|") << QStringList {};
    QTest::newRow("PID ending at PID-4 gives no entries")
            << QStringLiteral("PID|1||42|") << QStringList {};
    QTest::newRow("PID ending at PID-5")
            << QStringLiteral("PID|1||42||DOE^J")
            << QStringList {"Patient ID=42", "Patient Name=DOE^J", "Birth Date=", "Gender="};
    QTest::newRow("PID ending at PID-7") << QStringLiteral("PID|1||42||DOE^J||19991231")
                                         << QStringList {"Patient ID=42", "Patient Name=DOE^J",
                                                         "Birth Date=19991231", "Gender="};
    // Keys keep the place of their first set. The PID entries lead because PID came before MSH,
    // and the second PID overwrites all four, blanking the birth date and gender it lacks.
    QTest::newRow("second PID wins at the first one's places")
            << QStringLiteral("PID|1||A||ONE||2000|M\rMSH|^~\\&|S|F|R|G|T||ADT^A08\rPID|2||B||TWO")
            << QStringList {"Patient ID=B",
                            "Patient Name=TWO",
                            "Birth Date=",
                            "Gender=",
                            "Sending Application=S",
                            "Sending Facility=F",
                            "Receiving Application=R",
                            "Receiving Facility=G",
                            "Message DateTime=T"};
    QTest::newRow("values are not trimmed")
            << QStringLiteral("PID|1|| 42 ||DOE ^ J ")
            << QStringList {"Patient ID= 42 ", "Patient Name=DOE ^ J ", "Birth Date=", "Gender="};
    QTest::newRow("lower case ids are passed over")
            << QStringLiteral("pid|1||42||DOE") << QStringList {};
}

void tst_HL7Message::info()
{
    QFETCH(QString, text);
    QFETCH(QStringList, info);
    QCOMPARE(flatten(HL7Message(text).info()), info);
}

void tst_HL7Message::observations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QStringList>>("records");

    QTest::newRow("none") << QStringLiteral("MSH|^~\\&|A|B|C|D|T||ORU^R01")
                          << QList<QStringList> {};
    // Each record takes seq from OBX-1, type from OBX-2, code and name from the first two
    // components of OBX-3, value OBX-5, unit OBX-6, status OBX-11 and datetime OBX-14. NOTE has no
    // ^, so its name is empty.
    QTest::newRow("standard message")
            << oru
            << QList<QStringList> {{"seq=1", "type=NM", "code=8867-4", "name=Heart rate",
                                    "value=72", "unit=/min", "status=F", "datetime=20261214130800"},
                                   {"seq=2", "type=ST", "code=NOTE", "name=", "value=calm",
                                    "unit=", "status=", "datetime="}};
    // A record needs OBX-5 to exist. An OBX that stops at OBX-4 gives nothing, and so does a bare
    // OBX.
    QTest::newRow("OBX ending at OBX-4 gives no record")
            << QStringLiteral("OBX|1|NM|HR|") << QList<QStringList> {};
    QTest::newRow("OBX ending at OBX-5")
            << QStringLiteral("OBX|1|NM|HR^Heart||72")
            << QList<QStringList> {{"seq=1", "type=NM", "code=HR", "name=Heart", "value=72",
                                    "unit=", "status=", "datetime="}};
    // Components after the second one in OBX-3 are dropped.
    QTest::newRow("three components in OBX-3")
            << QStringLiteral("OBX|1|NM|A^B^C||1|u")
            << QList<QStringList> {{"seq=1", "type=NM", "code=A", "name=B", "value=1", "unit=u",
                                    "status=", "datetime="}};
    QTest::newRow("OBX-14 present, OBX-15 ignored")
            << QStringLiteral("OBX|1|NM|X||1|u|||||S|||D14|D15")
            << QList<QStringList> {{"seq=1", "type=NM", "code=X", "name=", "value=1", "unit=u",
                                    "status=S", "datetime=D14"}};
    QTest::newRow("bare OBX gives no record") << QStringLiteral("OBX") << QList<QStringList> {};
    // With no CR between them, the text is split at each OBX, and the records keep the order they
    // appear in.
    QTest::newRow("run-together observations keep message order")
            << QStringLiteral("OBX|1|NM|A||1OBX|2|NM|B||2")
            << QList<QStringList> {{"seq=1", "type=NM", "code=A", "name=", "value=1",
                                    "unit=", "status=", "datetime="},
                                   {"seq=2", "type=NM", "code=B", "name=", "value=2",
                                    "unit=", "status=", "datetime="}};
}

void tst_HL7Message::observations()
{
    QFETCH(QString, text);
    QFETCH(QList<QStringList>, records);
    const HL7Message message(text);
    QList<QStringList> actual;
    // The whole list is compared, so an extra or missing record fails as well as a wrong field.
    for (const Observation &record : message.observations())
        actual << flatten(record);
    QCOMPARE(actual, records);
}

QTEST_APPLESS_MAIN(tst_HL7Message)
#include "tst_hl7_message.moc"
