/*
 * Tests MaskingSession::mask, which replaces identifying values in HL7 messages. The replacements
 * keep the separators, the segment structure, the letter-case and digit shape of each value, and
 * the formatting escapes. Dates are cut to their year, and free text is masked only in text-typed
 * OBX values and NTE comments. A session maps equal values to equal replacements across every
 * message it masks, and a seeded session is repeatable. The helpers build fixture segments and
 * read values back by segment, field, repetition and component. maskedFields() is checked for the
 * segments it covers.
 */
#include "models/hl7_message.h"
#include "models/hl7_structure.h"
#include "models/message_masker.h"
#include "models/packet.h"

#include <QTest>

namespace {

// A segment with the given fields set, the others empty.
QByteArray segment(const QByteArray &id, const QList<std::pair<int, QByteArray>> &fields)
{
    // Pads with empty fields so that field n lands at index n-1; for example {{2, "x"}} under
    // "PID" gives "PID||x\r". Numbers may come in any order.
    QByteArrayList values;
    for (const auto &[number, value] : fields) {
        while (values.size() < number)
            values.append(QByteArray());
        values[number - 1] = value;
    }
    return id + '|' + values.join('|') + '\r';
}

// An admission update with every segment the masking knows, and a result with free text. The
// identifying values are spelled out below, so that the test can look for each of them.
const QByteArray admission = "MSH|^~\\&|ADT|CITY|LIS|CITY|20261214130854||ADT^A08|CTRL2|P|2.5\r"
                             "EVN|A08|20261214130854\r" +
        segment("PID",
                {{1, "1"},
                 {2, "OLD77X"},
                 {3, "MRN100234^^^CITY^MR~TCK12345678901^^^TR^NI"},
                 {5, "YILMAZ&VANDERBERG^AYSEGUL^K^^MRS"},
                 {6, "KARACA^NURTEN"},
                 {7, "19750412083000+0200"},
                 {8, "F"},
                 {9, "YILDIZ^AYSEGUL"},
                 {11, "ATATURK CAD 12^DAIRE 5^ISTANBUL^^34000^TUR^H"},
                 {12, "ISTANBUL-ANADOLU"},
                 {13, "^PRN^PH^^90^212^5551234~^NET^Internet^ayse@example.org"},
                 {14, "^WPN^PH^^90^216^4449988"},
                 {18, "ACC555123"},
                 {19, "987-65-4321"},
                 {20, "DL44556677^TR^20300101"},
                 {21, "MOTHER9911"},
                 {23, "IZMIR"},
                 {29, "20250101120000"}}) +
        segment("PD1", {{3, "CITY HOSPITAL"}, {4, "DOC1234^DEMIR^MEHMET^^^DR"}, {10, "DUP8899"}}) +
        segment("NK1",
                {{1, "1"},
                 {2, "YILMAZ^MEHMETALI"},
                 {3, "SPO"},
                 {4, "ATATURK CAD 12^^ISTANBUL^^34000"},
                 {5, "^PRN^PH^^90^212^5559876"},
                 {16, "19700305"},
                 {30, "OZTURK^SELIN"},
                 {31, "^PRN^PH^^90^532^7778899"}}) +
        segment("PV1",
                {{1, "1"},
                 {2, "I"},
                 {3, "ICU^0301^A"},
                 {8, "5678^KAYA^ZEYNEP"},
                 {17, "DOC1234^DEMIR^MEHMET"},
                 {19, "VIS000987"},
                 {50, "ALTVIS42"}}) +
        segment("PV2", {{13, "9012^ARSLAN^CANER"}}) +
        segment("GT1",
                {{1, "1"},
                 {2, "G42777"},
                 {3, "YILMAZ^MEHMETALI"},
                 {5, "ATATURK CAD 12^^ISTANBUL^^34000"},
                 {6, "^PRN^PH^^90^212^5559876"},
                 {8, "19700305^D"},
                 {9, "M"},
                 {11, "SPO"},
                 {12, "123-45-6789"}}) +
        segment("IN1",
                {{1, "1"},
                 {2, "PLAN1"},
                 {3, "INSCO"},
                 {4, "TURK SIGORTA"},
                 {16, "YILMAZ^AYSEGUL"},
                 {17, "SEL"},
                 {18, "19750412"},
                 {19, "ATATURK CAD 12^^ISTANBUL"},
                 {36, "POL998877"},
                 {49, "INSID5544"}}) +
        segment("IN2", {{1, "EMP5566"}, {2, "11122233344"}}) +
        segment("MRG", {{1, "MRN099887^^^CITY^MR"}, {3, "ACC554321"}, {7, "YILMAZ^AYSEGUL"}});

// The OBX value types are TX, NM, FT and ST in that order; the FT value holds a line-break
// formatting escape.
const QByteArray result = "MSH|^~\\&|LAB|CITY|LIS|CITY|20261214140000||ORU^R01|CTRL3|P|2.5\r"
                          "PID|1||MRN100234^^^CITY^MR||YILMAZ^AYSEGUL||19750412|F\r"
                          "OBR|1|ORD1|FIL1|CBC^Complete blood count^L\r"
                          "NTE|1||Patient Aysegul Yilmaz called from 5551234\r"
                          "OBX|1|TX|NOTE^Note||Seen by Dr Demir on ward 3~Second line|||N|||F\r"
                          "OBX|2|NM|718-7^Hemoglobin^LN||13.5|g/dL|12-16|N|||F\r"
                          "OBX|3|FT|NOTE^Note||Family\\.br\\Mehmetali Yilmaz|||N|||F\r"
                          "OBX|4|ST|718-7^Comment^LN||machine ok|||N|||F\r";

// Every identifying value of the two fixtures.
const QList<QByteArray> identifying = {
        "OLD77X",      "MRN100234",    "TCK12345678901", "YILMAZ",         "VANDERBERG",
        "AYSEGUL",     "KARACA",       "NURTEN",         "19750412",       "YILDIZ",
        "ATATURK",     "DAIRE",        "ISTANBUL",       "34000",          "ANADOLU",
        "5551234",     "ayse@example", "4449988",        "ACC555123",      "987-65-4321",
        "DL44556677",  "MOTHER9911",   "IZMIR",          "20250101120000", "DOC1234",
        "DEMIR",       "MEHMET",       "DUP8899",        "MEHMETALI",      "5559876",
        "19700305",    "OZTURK",       "SELIN",          "7778899",        "KAYA",
        "ZEYNEP",      "VIS000987",    "ALTVIS42",       "ARSLAN",         "CANER",
        "G42777",      "123-45-6789",  "POL998877",      "INSID5544",      "EMP5566",
        "11122233344", "MRN099887",    "ACC554321",      "Aysegul",        "Yilmaz",
        "Demir",       "Mehmetali",    "Second line",
};

// The line of `segment` (the `nth` one) in a message.
QByteArray lineOf(const QByteArray &message, const QByteArray &segment, int nth = 0)
{
    // Splits at CR only. The match needs the id followed by a standard bar, and the post-decrement
    // makes nth 0 the first match; too few matches give an empty array.
    for (const QByteArray &line : message.split('\r')) {
        if (line.startsWith(segment + '|') && nth-- == 0)
            return line;
    }
    return {};
}

// SEG-field, its repetition and component (1-based, 0 for the whole), of a message.
QByteArray valueOf(const QByteArray &message, const QByteArray &segment, int field,
                   int repetition = 0, int component = 0, int nth = 0)
{
    // Indices count from the segment id, so field n is element n; for MSH that element is
    // MSH-(n+1), since MSH-1 is the bar itself. Missing parts come back empty through value(), and
    // subcomponents are not split.
    QByteArray value = lineOf(message, segment, nth).split('|').value(field);
    if (repetition > 0)
        value = value.split('~').value(repetition - 1);
    if (component > 0)
        value = value.split('^').value(component - 1);
    return value;
}

// The shape of a masked value: a letter for a letter of the same case, a digit for a digit,
// anything else kept.
QByteArray shapeOf(const QByteArray &value)
{
    // ASCII letters and digits only; for example "987-65-4321" gives "999-99-9999", and other
    // bytes, separators included, stay.
    QByteArray shape = value;
    for (char &c : shape) {
        if (c >= 'A' && c <= 'Z')
            c = 'A';
        else if (c >= 'a' && c <= 'z')
            c = 'a';
        else if (c >= '0' && c <= '9')
            c = '9';
    }
    return shape;
}

// The message's structure as the field tree reads it: per segment its id, and per field the
// number of repetitions, components and subcomponents.
QStringList structureOf(const QByteArray &message)
{
    QStringList structure;
    // Read as Latin-1 so that any byte survives into the tree.
    for (const HL7Segment &segment : hl7FieldTree(QString::fromLatin1(message))) {
        QString text = segment.id;
        for (const HL7Field &field : segment.fields) {
            // A field with one repetition of two single-subcomponent components adds "|1:2.1.1".
            text += u'|' + QString::number(field.repetitions.size());
            for (const HL7Repetition &repetition : field.repetitions) {
                text += u':' + QString::number(repetition.components.size());
                for (const HL7Component &component : repetition.components)
                    text += u'.' + QString::number(component.subcomponents.size());
            }
        }
        structure.append(text);
    }
    return structure;
}

} // namespace

class tst_MessageMasker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noIdentifyingValueLeft();
    void structureStays_data();
    void structureStays();
    void maskedMessagesParse();
    void unmaskedBytesStay();
    void datesKeptToTheYear();
    void freeTextOnlyOfTextTypes();
    void equalValuesMapEqually();
    void sessionsDiffer();
    void replacementsKeepShapeAndLength();
    void ownSeparators();
    void escapes();
    void replacementNeverOpensASegment();
    void anyBytes_data();
    void anyBytes();
    void tableCoversTheSegments();
};

void tst_MessageMasker::noIdentifyingValueLeft()
{
    // One session masks both fixtures, so a value shared between them is checked across both
    // copies.
    MaskingSession session(1);
    const QByteArray masked = session.mask(admission) + session.mask(result);
    for (const QByteArray &value : identifying) {
        // First guards the list itself: every value must occur in a fixture, or its absence after
        // masking would prove nothing.
        QVERIFY2(admission.contains(value) || result.contains(value), value.constData());
        QVERIFY2(!masked.contains(value), value.constData());
    }
    // Values too short to look for anywhere: the middle initial and the check digit places.
    QVERIFY(valueOf(session.mask(admission), "PID", 5, 0, 3) != "K");
}

void tst_MessageMasker::structureStays_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("admission") << admission;
    QTest::newRow("result") << result;
}

void tst_MessageMasker::structureStays()
{
    QFETCH(QByteArray, message);
    MaskingSession session(2);
    // The tree and the count of every standard separator must match, so no replacement adds or
    // removes a separator or a segment break.
    const QByteArray masked = session.mask(message);
    QCOMPARE(structureOf(masked), structureOf(message));
    QCOMPARE(masked.count('\r'), message.count('\r'));
    QCOMPARE(masked.count('|'), message.count('|'));
    QCOMPARE(masked.count('^'), message.count('^'));
    QCOMPARE(masked.count('~'), message.count('~'));
    QCOMPARE(masked.count('&'), message.count('&'));
}

void tst_MessageMasker::maskedMessagesParse()
{
    MaskingSession session(3);
    for (const QByteArray &message : {admission, result}) {
        const QString original = QString::fromLatin1(message);
        const QString masked = QString::fromLatin1(session.mask(message));
        const HL7Message before(original);
        const HL7Message after(masked);
        // The parsed copy must give the same summary, observation count and info labels.
        QCOMPARE(after.summary(), before.summary());
        QCOMPARE(after.observations().size(), before.observations().size());
        QCOMPARE(after.info().size(), before.info().size());
        for (qsizetype i = 0; i < before.info().size(); ++i)
            QCOMPARE(after.info().entries()[i].first, before.info().entries()[i].first);
        // Birth dates are cut to their year.
        QCOMPARE(after.info().value("Birth Date"), QStringLiteral("1975"));
        QCOMPARE(after.info().value("Gender"), QStringLiteral("F"));

        // The masked text must still form a valid packet whose version, MSH-12, is untouched.
        const Packet packet("t", "TCP", "127.0.0.1", masked);
        QVERIFY(packet.isValid());
        QCOMPARE(packet.extractVersion(), QStringLiteral("2.5"));
        QCOMPARE(splitSegments(masked).size(), splitSegments(original).size());
    }
}

void tst_MessageMasker::unmaskedBytesStay()
{
    MaskingSession session(4);
    const QByteArray masked = session.mask(admission);
    // The header and the event segment are not masked at all and stay byte for byte.
    for (const QByteArray segment : {"MSH", "EVN"})
        QCOMPARE(lineOf(masked, segment), lineOf(admission, segment));
    // Coded parts such as authorities, types, prefixes, countries, organisations and locations are
    // kept.
    QCOMPARE(valueOf(masked, "PID", 3, 1, 4), QByteArray("CITY")); // assigning authority
    QCOMPARE(valueOf(masked, "PID", 3, 2, 5), QByteArray("NI"));   // identifier type
    QCOMPARE(valueOf(masked, "PID", 5, 0, 5), QByteArray("MRS"));  // prefix
    QCOMPARE(valueOf(masked, "PID", 8), QByteArray("F"));
    QCOMPARE(valueOf(masked, "PID", 11, 0, 6), QByteArray("TUR")); // country
    QCOMPARE(valueOf(masked, "PID", 13, 1, 2), QByteArray("PRN"));
    QCOMPARE(valueOf(masked, "PID", 13, 1, 5), QByteArray("90")); // country code
    QCOMPARE(valueOf(masked, "PID", 20, 0, 2), QByteArray("TR"));
    QCOMPARE(valueOf(masked, "PD1", 3), QByteArray("CITY HOSPITAL")); // an organisation
    QCOMPARE(valueOf(masked, "PV1", 3), QByteArray("ICU^0301^A"));
    QCOMPARE(valueOf(masked, "IN1", 4), QByteArray("TURK SIGORTA"));
    QCOMPARE(valueOf(masked, "NK1", 3), QByteArray("SPO"));
}

void tst_MessageMasker::datesKeptToTheYear()
{
    MaskingSession session(5);
    const QByteArray masked = session.mask(admission);
    // A date with a time and an offset keeps only its first four digits.
    QCOMPARE(valueOf(masked, "PID", 7), QByteArray("1975"));
    QCOMPARE(valueOf(masked, "PID", 29), QByteArray("2025"));
    QCOMPARE(valueOf(masked, "NK1", 16), QByteArray("1970"));
    // Only the date component is cut; the following component stays.
    QCOMPARE(valueOf(masked, "GT1", 8), QByteArray("1970^D")); // the precision component stays
    QCOMPARE(valueOf(masked, "IN1", 18), QByteArray("1975"));

    // Not a date: masked like any other value.
    const QByteArray odd = session.mask("PID|1||||||UNKNOWN\r");
    QCOMPARE(shapeOf(valueOf(odd, "PID", 7)), QByteArray("AAAAAAA"));
    QVERIFY(valueOf(odd, "PID", 7) != "UNKNOWN");
}

void tst_MessageMasker::freeTextOnlyOfTextTypes()
{
    MaskingSession session(6);
    const QByteArray masked = session.mask(result);
    // The last argument picks the OBX occurrence, from 0 to 3; TX and FT values are masked, NM and
    // ST values are not.
    QVERIFY(valueOf(masked, "OBX", 5, 0, 0, 0) != valueOf(result, "OBX", 5, 0, 0, 0)); // TX
    QCOMPARE(valueOf(masked, "OBX", 5, 0, 0, 1), QByteArray("13.5"));                  // NM
    QVERIFY(valueOf(masked, "OBX", 5, 0, 0, 2) != valueOf(result, "OBX", 5, 0, 0, 2)); // FT
    QCOMPARE(valueOf(masked, "OBX", 5, 0, 0, 3), QByteArray("machine ok"));            // ST
    // Formatting escapes stay, the text around them goes.
    QVERIFY(valueOf(masked, "OBX", 5, 0, 0, 2).contains("\\.br\\"));
    // NTE free text is masked with its shape kept.
    QCOMPARE(shapeOf(valueOf(masked, "NTE", 3)), shapeOf(valueOf(result, "NTE", 3)));
}

void tst_MessageMasker::equalValuesMapEqually()
{
    MaskingSession session(7);
    const QByteArray first = session.mask(admission);
    const QByteArray second = session.mask(result);

    // In one message, across segments.
    const QByteArray family = valueOf(first, "PID", 5, 0, 1).split('&').first();
    QCOMPARE(valueOf(first, "NK1", 2, 0, 1), family);
    QCOMPARE(valueOf(first, "GT1", 3, 0, 1), family);
    QCOMPARE(valueOf(first, "MRG", 7, 0, 1), family);
    // PD1-4 ends in "^^^DR", five bytes with a kept prefix; without them it equals PV1-17, which
    // holds the same person.
    QCOMPARE(valueOf(first, "PV1", 17), valueOf(first, "PD1", 4).chopped(5));
    QCOMPARE(valueOf(first, "PID", 11, 0, 3), valueOf(first, "NK1", 4, 0, 3));
    QCOMPARE(valueOf(first, "NK1", 5), valueOf(first, "GT1", 6));
    // Across messages of the session: the patient's identifier and name link them still.
    QCOMPARE(valueOf(second, "PID", 3, 1, 1), valueOf(first, "PID", 3, 1, 1));
    // The result's PID-5 holds the same name as the admission's IN1-16, so both get the same
    // replacement.
    QCOMPARE(valueOf(second, "PID", 5), valueOf(first, "IN1", 16));
    // Masking the same message again gives the same copy.
    QCOMPARE(session.mask(admission), first);

    // Different values, different replacements.
    QVERIFY(valueOf(first, "PID", 3, 1, 1) != valueOf(first, "MRG", 1, 0, 1));
    QVERIFY(valueOf(first, "NK1", 2, 0, 2) != valueOf(first, "PID", 5, 0, 2));
}

void tst_MessageMasker::sessionsDiffer()
{
    // Sessions made without a seed give different copies, while equal seeds give equal copies.
    MaskingSession one;
    MaskingSession other;
    QVERIFY(one.mask(admission) != other.mask(admission));
    QCOMPARE(MaskingSession(8).mask(admission), MaskingSession(8).mask(admission));
}

void tst_MessageMasker::replacementsKeepShapeAndLength()
{
    MaskingSession session(9);
    const QByteArray masked = session.mask(admission);
    const struct
    {
        const char *segment;
        int field;
    } fields[] = {{"PID", 3},  {"PID", 5}, {"PID", 11}, {"PID", 13}, {"PID", 19},
                  {"PID", 20}, {"NK1", 2}, {"PV1", 8},  {"GT1", 12}, {"IN1", 36}};
    // Each listed field, repetitions and components included, keeps its shape and so its length,
    // and still changes.
    for (const auto &field : fields) {
        const QByteArray before = valueOf(admission, field.segment, field.field);
        const QByteArray after = valueOf(masked, field.segment, field.field);
        QCOMPARE(shapeOf(after), shapeOf(before));
        QVERIFY(after != before);
    }
    // More than 40 replacements are recorded for this one message.
    QCOMPARE(session.replacementCount() > 40, true);
}

void tst_MessageMasker::ownSeparators()
{
    // The header declares ! for fields, and @, #, $ and % as component, repetition, escape and
    // subcomponent separators; masking must read them from there.
    const QByteArray message = "MSH!@#$%!ADT!CITY!LIS!CITY!20261214!!ADT@A01!C1!P!2.5\r"
                               "PID!1!!MRN1@@@CITY#MRN2!!SMITH%JR@JOHNNY!!19800101@Y\r";
    MaskingSession session(10);
    const QByteArray masked = session.mask(message);
    // Only PID-7 shrinks: "19800101" becomes "1980", four bytes fewer, and every other replacement
    // keeps its length.
    QCOMPARE(masked.size(), message.size() - 4);
    QVERIFY(!masked.contains("SMITH"));
    QVERIFY(!masked.contains("JOHNNY"));
    QVERIFY(!masked.contains("MRN1"));
    QVERIFY(!masked.contains("MRN2"));
    // The assigning authority stays between its component and repetition separators.
    QVERIFY(masked.contains("@@@CITY#"));
    QVERIFY(masked.endsWith("!!1980@Y\r"));
    for (char separator : {'!', '@', '#', '$', '%'})
        QCOMPARE(masked.count(separator), message.count(separator));
}

void tst_MessageMasker::escapes()
{
    const QByteArray message = "MSH|^~\\&|A|B|C|D|20260101||ADT^A01|1|P|2.5\r"
                               "PID|1||\\X4A4F484E\\^^^H||O\\S\\BRIEN^ANN\\T\\MARY\r";
    MaskingSession session(11);
    const QByteArray masked = session.mask(message);
    // No date is masked here, since MSH-7 is kept, so every replacement keeps its length.
    QCOMPARE(masked.size(), message.size());
    QVERIFY(!masked.contains("4A4F484E")); // "JOHN" in hexadecimal
    QVERIFY(!masked.contains("BRIEN"));
    QVERIFY(!masked.contains("MARY"));
    const QByteArray identifier = valueOf(masked, "PID", 3, 0, 1);
    // The hexadecimal escape keeps its \X and closing backslash; only the digits inside change.
    QVERIFY(identifier.startsWith("\\X") && identifier.endsWith("\\"));
    // The escape sequences stay at their offsets, 1 in the family name and 3 in the given name,
    // with the letters around them replaced.
    QCOMPARE(valueOf(masked, "PID", 5, 0, 1).mid(1, 3), QByteArray("\\S\\"));
    QCOMPARE(valueOf(masked, "PID", 5, 0, 2).mid(3, 3), QByteArray("\\T\\"));
}

void tst_MessageMasker::replacementNeverOpensASegment()
{
    // Three-letter names in front of a bar: some draws would be segment identifiers ("PID",
    // "OBX"), which the splitter would cut at. Many sessions make sure none gets through.
    const QByteArray message = "MSH|^~\\&|A|B|C|D|1||ADT^A01|1|P|2.5\rPID|1||ABC||XYZ|QRS\r";
    // Each of 2000 seeds must leave exactly the header and the PID as the two segments.
    for (quint64 seed = 0; seed < 2000; ++seed) {
        const QByteArray masked = MaskingSession(seed).mask(message);
        QCOMPARE(splitSegments(QString::fromLatin1(masked)).size(), 2);
    }
}

void tst_MessageMasker::anyBytes_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no header") << QByteArray("PID|1||123||DOE^JOHN\r");
    QTest::newRow("no field separator after the id") << QByteArray("PID\rNTE\r");
    // The explicit length of 12 keeps the leading NUL byte.
    QTest::newRow("binary") << QByteArray("\x00\x0b\xff|PID|^~\r\n", 12);
    QTest::newRow("short PID") << QByteArray("PID|1\r");
}

void tst_MessageMasker::anyBytes()
{
    QFETCH(QByteArray, message);
    MaskingSession session(12);
    const QByteArray masked = session.mask(message);
    // Masking never adds bytes (dates only shrink) and keeps the tree.
    QCOMPARE(masked.size() <= message.size(), true);
    QCOMPARE(structureOf(masked), structureOf(message));
    // Input without the one name in these rows, binary and headerless text included, comes back
    // unchanged; the headerless PID is still masked.
    if (!message.contains("DOE"))
        QCOMPARE(masked, message);
    else
        QVERIFY(!masked.contains("DOE") && !masked.contains("JOHN"));
}

void tst_MessageMasker::tableCoversTheSegments()
{
    QSet<QByteArray> segments;
    // The table must cover exactly these eleven segments, so a segment added to or dropped from
    // the table must be reflected here.
    for (const MaskedField &field : maskedFields())
        segments.insert(field.segment);
    QCOMPARE(segments,
             (QSet<QByteArray> {"PID", "PD1", "NK1", "PV1", "PV2", "GT1", "IN1", "IN2", "MRG",
                                "NTE", "OBX"}));
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(tst_MessageMasker)
#include "tst_message_masker.moc"
