/*
 * Checks the HL7 field lookups against one sample ADT message and a few hand-made texts. Each
 * *_data slot fills a table that QTest runs through the same-named slot, which fetches one row and
 * compares the library's result with it. The tables cover field and component names by segment and
 * number, the position label at a character offset, the separators declared in MSH, and the parsed
 * segment tree. The shared `adt` text and the `at` helper let rows name a substring instead of a
 * raw index. An empty expected string marks inputs that have no name or position.
 */
#include "models/hl7_fields.h"
#include "models/hl7_structure.h"

#include <QTest>

namespace {

// An ADT message with the standard separators: a patient with two identifiers and a
// three-part name.
const QString adt = QStringLiteral(
        "MSH|^~\\&|APP|FAC|RCV|RFAC|20261214130854||ADT^A01^ADT_A01|MSG1|P|2.5\r"
        "PID|1||MRN100234^^^GENHOSP^MR~X77^^^OTHER&1.2.3&ISO^PI||KOWALSKI^ANNA^MARIA||19800101|F\r"
        "ZXY|a|b^c\r");

// The offset of the first character of `needle` in `text`, plus `plus`.
qsizetype at(const QString &text, const QString &needle, qsizetype plus = 0)
{
    // Offsets come from searching for text, so a row keeps pointing at the same character if the
    // sample message is edited.
    const qsizetype found = text.indexOf(needle);
    // In debug builds a misspelled needle fails here while the table is built; otherwise -1 + plus
    // would silently aim the row at another character.
    Q_ASSERT(found >= 0);
    return found + plus;
}

} // namespace

class tst_Hl7Fields : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fieldName_data();
    void fieldName();
    void componentName_data();
    void componentName();
    void positionAt_data();
    void positionAt();
    void separators_data();
    void separators();
    void tree();
    void treeWithOwnSeparators();
};

void tst_Hl7Fields::fieldName_data()
{
    QTest::addColumn<QString>("segment");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("name");

    // MSH-1 has a name like any other field, although in the text it is the field separator itself
    // and not a value between two separators.
    QTest::newRow("MSH-1") << "MSH" << 1 << "Field Separator";
    QTest::newRow("MSH-2") << "MSH" << 2 << "Encoding Characters";
    QTest::newRow("MSH-9") << "MSH" << 9 << "Message Type";
    QTest::newRow("MSH-18") << "MSH" << 18 << "Character Set";
    QTest::newRow("PID-3") << "PID" << 3 << "Patient Identifier List";
    QTest::newRow("PID-5") << "PID" << 5 << "Patient Name";
    QTest::newRow("PID-39 last") << "PID" << 39 << "Tribal Citizenship";
    // Rows marked last pin each table's final entry, and the next number must give an empty name,
    // so an off-by-one in a table's bounds shows up.
    QTest::newRow("PID-40 past the end") << "PID" << 40 << "";
    QTest::newRow("PV1-19") << "PV1" << 19 << "Visit Number";
    QTest::newRow("PV1-52 last") << "PV1" << 52 << "Other Healthcare Provider";
    QTest::newRow("OBR-4") << "OBR" << 4 << "Universal Service Identifier";
    QTest::newRow("OBX-5") << "OBX" << 5 << "Observation Value";
    QTest::newRow("OBX-11") << "OBX" << 11 << "Observation Result Status";
    QTest::newRow("ORC-1") << "ORC" << 1 << "Order Control";
    QTest::newRow("MSA-1") << "MSA" << 1 << "Acknowledgment Code";
    QTest::newRow("ERR-3") << "ERR" << 3 << "HL7 Error Code";
    QTest::newRow("SPM-4") << "SPM" << 4 << "Specimen Type";
    QTest::newRow("TQ1-7") << "TQ1" << 7 << "Start Date/Time";
    QTest::newRow("IN1-53 last") << "IN1" << 53 << "VIP Indicator";
    QTest::newRow("NK1-2") << "NK1" << 2 << "Name";
    QTest::newRow("DG1-3") << "DG1" << 3 << "Diagnosis Code - DG1";
    QTest::newRow("AL1-3") << "AL1" << 3 << "Allergen Code/Mnemonic/Description";
    QTest::newRow("NTE-3") << "NTE" << 3 << "Comment";
    QTest::newRow("EVN-1") << "EVN" << 1 << "Event Type Code";
    QTest::newRow("PD1-4") << "PD1" << 4 << "Patient Primary Care Provider Name & ID No.";
    QTest::newRow("PV2-3") << "PV2" << 3 << "Admit Reason";
    // Field numbers start at 1, so 0 and negatives have no name. Segment ids missing from the
    // tables also give an empty name, and lookup is case-sensitive, so pid finds nothing.
    QTest::newRow("field 0") << "PID" << 0 << "";
    QTest::newRow("negative field") << "PID" << -1 << "";
    QTest::newRow("unknown segment") << "ZXY" << 1 << "";
    QTest::newRow("lower-case id") << "pid" << 5 << "";
}

void tst_Hl7Fields::fieldName()
{
    QFETCH(QString, segment);
    QFETCH(int, field);
    QFETCH(QString, name);
    QCOMPARE(hl7FieldName(segment, field), name);
}

void tst_Hl7Fields::componentName_data()
{
    QTest::addColumn<QString>("segment");
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("component");
    QTest::addColumn<QString>("name");

    // Component names come from the data type in each row name (XPN, CX, MSG...), so different
    // types can share a name, as PID-5.1 and PV1-7.2 do.
    QTest::newRow("PID-5.1 XPN") << "PID" << 5 << 1 << "Family Name";
    QTest::newRow("PID-5.2 XPN") << "PID" << 5 << 2 << "Given Name";
    QTest::newRow("PID-3.4 CX") << "PID" << 3 << 4 << "Assigning Authority";
    QTest::newRow("PID-3.5 CX") << "PID" << 3 << 5 << "Identifier Type Code";
    QTest::newRow("MSH-9.2 MSG") << "MSH" << 9 << 2 << "Trigger Event";
    QTest::newRow("MSH-3.1 HD") << "MSH" << 3 << 1 << "Namespace ID";
    QTest::newRow("OBX-3.2 CE") << "OBX" << 3 << 2 << "Text";
    // The CE table has no seventh component, so OBX-3.7 gets an empty name instead of falling
    // through to some other entry.
    QTest::newRow("OBX-3.7 past CE") << "OBX" << 3 << 7 << "";
    QTest::newRow("SPM-4.9 CWE") << "SPM" << 4 << 9 << "Original Text";
    QTest::newRow("PV1-7.2 XCN") << "PV1" << 7 << 2 << "Family Name";
    QTest::newRow("PV1-3.1 PL") << "PV1" << 3 << 1 << "Point of Care";
    // PID-8 has no data type in the tables, so even its component 1 has no name. Component
    // numbers, like field numbers, start at 1.
    QTest::newRow("field without type") << "PID" << 8 << 1 << "";
    QTest::newRow("component 0") << "PID" << 5 << 0 << "";
    QTest::newRow("unknown segment") << "ZXY" << 2 << 1 << "";
}

void tst_Hl7Fields::componentName()
{
    QFETCH(QString, segment);
    QFETCH(int, field);
    QFETCH(int, component);
    QFETCH(QString, name);
    QCOMPARE(hl7ComponentName(segment, field, component), name);
}

void tst_Hl7Fields::positionAt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("offset");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");

    // Offset 1 is inside the segment id, so the label is the id alone, with no field number.
    QTest::newRow("segment id") << adt << qsizetype(1) << "MSH"
                                << "MSH";
    // Offset 3 is the first bar. That bar is MSH-1, which is why MSH field numbers run one ahead
    // of the bar count in other segments.
    QTest::newRow("MSH-1 is the separator") << adt << qsizetype(3) << "MSH-1"
                                            << "MSH-1 Field Separator";
    // Offset 5 is the ~ inside the encoding characters. MSH-2 is never split into repetitions or
    // components, so no [n] or .n suffix appears.
    QTest::newRow("MSH-2 never split at its ~") << adt << qsizetype(5) << "MSH-2"
                                                << "MSH-2 Encoding Characters";
    // Offset 8 is the bar after &, and offset 12 is the bar after APP. A separator belongs to the
    // field it closes, not to the one it opens.
    QTest::newRow("MSH-2's closing bar") << adt << qsizetype(8) << "MSH-2"
                                         << "MSH-2 Encoding Characters";
    QTest::newRow("MSH-3 right after MSH-2") << adt << qsizetype(9) << "MSH-3"
                                             << "MSH-3 Sending Application";
    QTest::newRow("end of MSH-3") << adt << qsizetype(12) << "MSH-3"
                                  << "MSH-3 Sending Application";
    QTest::newRow("MSH-9.1") << adt << at(adt, "ADT^") << "MSH-9.1"
                             << "MSH-9.1 Message Code";
    QTest::newRow("MSH-9.2") << adt << at(adt, "A01") << "MSH-9.2"
                             << "MSH-9.2 Trigger Event";
    // Plus 3 lands on the CR after the version, which still counts as the last field of the line.
    QTest::newRow("MSH-12 at the end of the line") << adt << at(adt, "2.5\r", 3) << "MSH-12"
                                                   << "MSH-12 Version ID";
    QTest::newRow("PID-1") << adt << at(adt, "PID|1", 4) << "PID-1"
                           << "PID-1 Set ID - PID";
    // "PID|1|" plus 6 is the second bar of ||, the closing bar of the empty PID-2, so an empty
    // field can still be pointed at.
    QTest::newRow("empty PID-2 at its bar") << adt << at(adt, "PID|1|", 6) << "PID-2"
                                            << "PID-2 Patient ID";
    // A repetition index appears only when the field repeats, and it counts from 1: the part
    // before ~ is [1] and the part after it is [2].
    QTest::newRow("first repetition, component 1") << adt << at(adt, "MRN100234") << "PID-3[1].1"
                                                   << "PID-3[1].1 ID Number";
    QTest::newRow("second repetition, component 1") << adt << at(adt, "X77") << "PID-3[2].1"
                                                    << "PID-3[2].1 ID Number";
    // The point is in the second &-part of component 4 of the second repetition. The shown name is
    // component 4's, because subcomponents get no name of their own.
    QTest::newRow("subcomponent") << adt << at(adt, "1.2.3") << "PID-3[2].4.2"
                                  << "PID-3[2].4.2 Assigning Authority";
    QTest::newRow("PID-5.1 family name") << adt << at(adt, "KOWALSKI", 3) << "PID-5.1"
                                         << "PID-5.1 Family Name";
    QTest::newRow("PID-5.3") << adt << at(adt, "MARIA") << "PID-5.3"
                             << "PID-5.3 Second and Further Given Names or Initials Thereof";
    // F has no ^, so the label stops at the field: PID-8, not PID-8.1.
    QTest::newRow("single value, no component") << adt << at(adt, "|F\r", 1) << "PID-8"
                                                << "PID-8 Administrative Sex";
    // ZXY is in no table, so the label still gives the full position but the shown text adds no
    // name.
    QTest::newRow("unknown segment, position only") << adt << at(adt, "b^c", 2) << "ZXY-2.2"
                                                    << "ZXY-2.2";
    // No CR comes before PID, so the text is cut at PID. Offset 42 is the X, which makes it PID-3
    // of the second segment and not a field of MSH.
    QTest::newRow("run-on segment cut like the splitter")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|E||ORU^R01|1|P|2.5PID|1||X") << qsizetype(42)
            << "PID-3"
            << "PID-3 Patient Identifier List";
    // Offset 31 is the 7 of 72. A segment is located without any MSH line, and OBX-5 gets no
    // component suffix because 72 has no ^.
    QTest::newRow("OBX-5 in a segment line alone")
            << QStringLiteral("OBX|1|NM|8867-4^Heart rate^LN||72|/min") << qsizetype(31) << "OBX-5"
            << "OBX-5 Observation Value";
    // Offset 10 is the CR right after A, so it still belongs to MSH-3.
    QTest::newRow("offset on the CR that ends the line")
            << QStringLiteral("MSH|^~\\&|A\r\nPID|1") << qsizetype(10) << "MSH-3"
            << "MSH-3 Sending Application";
    // Offset 11 is the second of two CRs, an empty line, so there is nothing to label.
    QTest::newRow("empty line") << QStringLiteral("MSH|^~\\&|A\r\rPID|1") << qsizetype(11) << ""
                                << "";
    // Offset 7 equals the text's length and still maps to the last field. Offset 6 on the
    // five-character "PID|1" is past the end and gives nothing, as does a negative offset.
    QTest::newRow("end of the text") << QStringLiteral("PID|1|2") << qsizetype(7) << "PID-2"
                                     << "PID-2 Patient ID";
    QTest::newRow("past the end") << QStringLiteral("PID|1") << qsizetype(6) << ""
                                  << "";
    QTest::newRow("negative") << QStringLiteral("PID|1") << qsizetype(-1) << ""
                              << "";
    // A null text at offset 0 gives an empty label and an empty shown text.
    QTest::newRow("empty text") << QString() << qsizetype(0) << ""
                                << "";
}

void tst_Hl7Fields::positionAt()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, offset);
    QFETCH(QString, label);
    QFETCH(QString, shown);
    const HL7Position position = hl7PositionAt(text, offset);
    QCOMPARE(position.label(), label);
    QCOMPARE(position.text(), shown);
}

void tst_Hl7Fields::separators_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("declared"); // field, component, repetition, escape, subcomponent

    QTest::newRow("standard") << adt << "|^~\\&";
    QTest::newRow("own separators") << QStringLiteral("MSH#*!/$#A") << "#*!/$";
    QTest::newRow("only two encoding characters") << QStringLiteral("MSH|*!|A") << "|*!\\&";
    // MSH is found at the start of a later line, not only at the start of the text.
    QTest::newRow("after a line of other text") << QStringLiteral("junk\nMSH#*!/$#A") << "#*!/$";
    // Without a usable header (no MSH, nothing after it, or a letter where the field separator
    // belongs), every separator is the standard one.
    QTest::newRow("no MSH") << QStringLiteral("PID|1") << "|^~\\&";
    QTest::newRow("bare MSH") << QStringLiteral("MSH") << "|^~\\&";
    QTest::newRow("letter after MSH") << QStringLiteral("MSHX^~") << "|^~\\&";
}

void tst_Hl7Fields::separators()
{
    QFETCH(QString, text);
    QFETCH(QString, declared);
    const HL7Separators s = HL7Separators::of(text);
    // Packing the five separators in the order of the declared column lets a single string
    // comparison check all of them.
    const QChar chars[] = {s.field, s.component, s.repetition, s.escape, s.subcomponent};
    QCOMPARE(QString(chars, 5), declared);
}

void tst_Hl7Fields::tree()
{
    const QList<HL7Segment> tree = hl7FieldTree(adt);
    QCOMPARE(tree.size(), 3);

    const HL7Segment &msh = tree[0];
    QCOMPARE(msh.id, "MSH");
    // MSH-1 takes a field slot, so the 11 bars in the MSH line give 12 fields, and fields[0] holds
    // the bar itself.
    QCOMPARE(msh.fields.size(), 12);
    QCOMPARE(msh.fields[0].position, "MSH-1");
    QCOMPARE(msh.fields[0].value, "|");
    QCOMPARE(msh.fields[1].value, "^~\\&");
    // MSH-2 stays a single repetition with no components, even though its value contains ^ and ~.
    QCOMPARE(msh.fields[1].repetitions.size(), 1);
    QVERIFY(msh.fields[1].repetitions[0].components.isEmpty());
    QCOMPARE(msh.fields[2].position, "MSH-3");
    QCOMPARE(msh.fields[2].value, "APP");
    QCOMPARE(msh.fields[8].name, "Message Type");
    QCOMPARE(msh.fields[8].repetitions[0].components.size(), 3);
    QCOMPARE(msh.fields[8].repetitions[0].components[1].value, "A01");
    QCOMPARE(msh.fields[8].repetitions[0].components[1].name, "Trigger Event");

    const HL7Segment &pid = tree[1];
    // Empty fields such as PID-2 and PID-4 keep their slots, so fields[2] is PID-3, and the 8
    // fields end at the F.
    QCOMPARE(pid.fields.size(), 8);
    const HL7Field &ids = pid.fields[2];
    QCOMPARE(ids.position, "PID-3");
    QCOMPARE(ids.repetitions.size(), 2);
    // Repetition numbers count from 1, so the repetition at index 1 carries number 2.
    QCOMPARE(ids.repetitions[1].number, 2);
    QCOMPARE(ids.repetitions[1].components[0].value, "X77");
    // Component 4 of the second identifier is split on & into its three subcomponents.
    QCOMPARE(ids.repetitions[1].components[3].subcomponents,
             (QList<QString> {"OTHER", "1.2.3", "ISO"}));
    QCOMPARE(pid.fields[4].repetitions[0].components[0].name, "Family Name");
    QCOMPARE(pid.fields[4].repetitions[0].components[0].value, "KOWALSKI");
    // A value with no ^ keeps its text on the repetition and has an empty component list.
    QCOMPARE(pid.fields[7].repetitions[0].value, "F");
    QVERIFY(pid.fields[7].repetitions[0].components.isEmpty());

    const HL7Segment &unknown = tree[2];
    QCOMPARE(unknown.id, "ZXY");
    // An unknown segment still splits into fields and components; only the names stay empty.
    QCOMPARE(unknown.fields.size(), 2);
    QCOMPARE(unknown.fields[1].name, "");
    QCOMPARE(unknown.fields[1].repetitions[0].components[1].value, "c");
}

void tst_Hl7Fields::treeWithOwnSeparators()
{
    // The separators declared in MSH (# field, * component, ! repetition) are applied to every
    // later segment, and SEG, which has no field separator, gives a segment with no fields.
    const QList<HL7Segment> tree =
            hl7FieldTree(QStringLiteral("MSH#*!/$#A#B\rPID#1##X*Y!Z\rSEG\r"));
    QCOMPARE(tree.size(), 3);
    QCOMPARE(tree[0].fields[0].value, "#");
    QCOMPARE(tree[0].fields[1].value, "*!/$");
    QCOMPARE(tree[0].fields[2].value, "A");
    const HL7Field &ids = tree[1].fields[2];
    QCOMPARE(ids.repetitions.size(), 2);
    QCOMPARE(ids.repetitions[0].components[1].value, "Y");
    // Z comes after the repetition separator and has no *, so its repetition is a plain value with
    // no components.
    QCOMPARE(ids.repetitions[1].value, "Z");
    QCOMPARE(tree[2].id, "SEG");
    QVERIFY(tree[2].fields.isEmpty());
}

// Builds main without an application object, since these checks need no event loop.
QTEST_APPLESS_MAIN(tst_Hl7Fields)
#include "tst_hl7_fields.moc"
