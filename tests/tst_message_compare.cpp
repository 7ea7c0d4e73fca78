/*
 * Tests compareMessages, which pairs the segments of two HL7 messages and returns per-position
 * rows of kind Same, Changed, OnlyLeft or OnlyRight, plus a difference count and each side's
 * message type. It also tests comparisonText, which renders a comparison as localized,
 * tab-separated text. Messages are built from the fixed segments below with message() and edited
 * with replaced(), and whole Rows lists are compared exactly. Options are passed as a pair: the
 * first member, when true, adds equal rows as well, and the second lists positions to ignore.
 * defaultIgnoredFields() applies when no options are given.
 */
#include "l10n/app_localizations.h"
#include "models/message_compare.h"

#include <QTest>

using Rows = QList<CompareRow>;

// Lets QCOMPARE print a CompareRow on failure as {position "name" [left] [right] Kind}, with "
// ignored" added for ignored rows.
char *toString(const CompareRow &row)
{
    // Indexed by int(row.kind), so this assumes the CompareKind values run 0 to 3 in this order.
    static const char *const kinds[] = {"Same", "Changed", "OnlyLeft", "OnlyRight"};
    // QTest::toString returns a newly allocated C string, which the test framework frees after
    // printing it.
    return QTest::toString(QStringLiteral("{%1 \"%2\" [%3] [%4] %5%6}")
                                   .arg(row.position, row.name, QString::fromLatin1(row.left),
                                        QString::fromLatin1(row.right),
                                        QLatin1StringView(kinds[int(row.kind)]),
                                        row.ignored ? QStringLiteral(" ignored") : QString()));
}

namespace {

// The header declares the standard separators and the type ORU^R01. Its MSH-7 time and MSH-10
// control id are the two fields ignored by default.
const QByteArray msh = "MSH|^~\\&|LAB|CITY|LIS|CITY|20261214130854||ORU^R01|CTRL1|P|2.5";
const QByteArray pid = "PID|1||MRN100^^^CITY^MR~TCK1^^^TR^NI||YILMAZ^AYSE^K||19750412|F";
const QByteArray obr = "OBR|1|ORD1|FIL1|CBC^Complete blood count^L";
// The two OBX segments differ in set id, code, text, value, units and range, and agree in every
// other field, which fixes the rows of the "a missing segment" case.
const QByteArray obx1 = "OBX|1|NM|718-7^Hemoglobin^LN||13.5|g/dL|12-16|N|||F";
const QByteArray obx2 = "OBX|2|NM|4544-3^Hematocrit^LN||41|%|36-46|N|||F";

// Ends every segment with a carriage return, the last included; an empty list gives an empty
// array.
QByteArray message(const QList<QByteArray> &segments)
{
    QByteArray text;
    for (const QByteArray &segment : segments)
        text += segment + '\r';
    return text;
}

// Takes the text by value, so only the copy is changed; every occurrence of from is replaced.
QByteArray replaced(QByteArray text, const QByteArray &from, const QByteArray &to)
{
    return text.replace(from, to);
}

// Builds a Changed row that is not ignored, the most common expected row.
CompareRow changed(const QString &position, const QString &name, const QByteArray &left,
                   const QByteArray &right)
{
    return {position, name, left, right, CompareKind::Changed, false};
}

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows that its namesake
// fetches with QFETCH.
class tst_MessageCompare : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void differences_data();
    void differences();
    void defaultIgnoresTimeAndControlId();
    void ignoredEntries_data();
    void ignoredEntries();
    void showAll();
    void differentTypes();
    void invalidPackets();
    void ownSeparators();
    void text_data();
    void text();
};

void tst_MessageCompare::differences_data()
{
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<QByteArray>("right");
    QTest::addColumn<Rows>("rows");

    const QByteArray base = message({msh, pid, obr, obx1, obx2});

    QTest::newRow("equal") << base << base << Rows {};
    // Only OBX-5 of the first OBX changes, and that OBX is addressed with the ordinal 1 because
    // the message holds two OBX segments.
    QTest::newRow("one field") << base << replaced(base, "|13.5|", "|12.9|")
                               << Rows {changed("OBX(1)-5", "Observation Value", "13.5", "12.9")};
    QTest::newRow("one component") << base << replaced(base, "YILMAZ^AYSE^K", "YILMAZ^FATMA^K")
                                   << Rows {changed("PID-5.2", "Given Name", "AYSE", "FATMA")};
    // The units field "%" gains a second component, so a component missing on one side is compared
    // as empty.
    QTest::newRow("a component added") << base << replaced(base, "|41|%|", "|41|%^percent|")
                                       << Rows {changed("OBX(2)-6.2", "Text", "", "percent")};
    // Positions with a repetition carry a 1-based index in brackets. A repetition with components
    // is reported per component, hence [2].1.
    QTest::newRow("one repetition") << base << replaced(base, "~TCK1^^^TR^NI", "~TCK2^^^TR^NI")
                                    << Rows {changed("PID-3[2].1", "ID Number", "TCK1", "TCK2")};
    // Here the second repetition has no components, so the row is at the repetition level,
    // PID-3[2], with an empty left value.
    QTest::newRow("a repetition added")
            << message({msh, "PID|1||A1"}) << message({msh, "PID|1||A1~B2"})
            << Rows {changed("PID-3[2]", "Patient Identifier List", "", "B2")};
    // Fields past the end of a shorter segment compare as empty, so only the one non-empty field,
    // PID-8, differs.
    QTest::newRow("a field past the end")
            << message({msh, "PID|1"}) << message({msh, "PID|1|||||||F"})
            << Rows {changed("PID-8", "Administrative Sex", "", "F")};
    // Segments of one type pair in order. The left's first OBX meets the right's only OBX (the
    // second OBX of the fixture), which gives field rows under OBX(1). The left's second OBX then
    // has no partner and becomes one OnlyLeft row holding the whole segment text.
    QTest::newRow("a missing segment")
            << base << message({msh, pid, obr, obx2})
            << Rows {changed("OBX(1)-1", "Set ID - OBX", "1", "2"),
                     changed("OBX(1)-3.1", "Identifier", "718-7", "4544-3"),
                     changed("OBX(1)-3.2", "Text", "Hemoglobin", "Hematocrit"),
                     changed("OBX(1)-5", "Observation Value", "13.5", "41"),
                     changed("OBX(1)-6", "Units", "g/dL", "%"),
                     changed("OBX(1)-7", "References Range", "12-16", "36-46"),
                     {"OBX(2)", "", obx2, "", CompareKind::OnlyLeft, false}};
    // When a segment with no counterpart of its type goes missing, no other pairing shifts and a
    // single OnlyLeft row results.
    QTest::newRow("a missing segment of its own type")
            << base << message({msh, pid, obx1, obx2})
            << Rows {{"OBR", "", obr, "", CompareKind::OnlyLeft, false}};
    // An inserted segment of a new type does not disturb the pairing of the other types.
    QTest::newRow("an extra segment")
            << base << message({msh, pid, "NTE|1||checked", obr, obx1, obx2})
            << Rows {{"NTE", "", "", "NTE|1||checked", CompareKind::OnlyRight, false}};
    // Moving segments of different types around each other yields no rows, since pairing is by
    // type and order within the type.
    QTest::newRow("segments of a type matched in order, not by place")
            << message({msh, obx1, pid}) << message({msh, pid, obx1}) << Rows {};
}

// Checks the rows, that differences equals the row count (no equal rows are shown by default), and
// that the types agree.
void tst_MessageCompare::differences()
{
    QFETCH(QByteArray, left);
    QFETCH(QByteArray, right);
    QFETCH(Rows, rows);

    const MessageComparison comparison = compareMessages(left, right);
    QCOMPARE(comparison.rows, rows);
    QCOMPARE(comparison.differences, rows.size());
    // Every case keeps the same MSH-9, so the types never differ here.
    QVERIFY(!comparison.typesDiffer());
}

// The default ignore list hides a changed message time and control id; an empty list brings both
// rows back in field order.
void tst_MessageCompare::defaultIgnoresTimeAndControlId()
{
    const QByteArray left = message({msh, pid});
    const QByteArray right =
            replaced(replaced(left, "20261214130854", "20261215000000"), "CTRL1", "CTRL2");
    // The default list is exactly MSH-7 and MSH-10, in that order.
    QCOMPARE(defaultIgnoredFields(), (QStringList {"MSH-7", "MSH-10"}));
    const MessageComparison comparison = compareMessages(left, right);
    QVERIFY(comparison.rows.isEmpty());
    QCOMPARE(comparison.differences, 0);

    // The empty ignore list (second member) turns the defaults off entirely, rather than adding to
    // them.
    const MessageComparison everything = compareMessages(left, right, {false, {}});
    QCOMPARE(everything.rows,
             (Rows {changed("MSH-7", "Date/Time of Message", "20261214130854", "20261215000000"),
                    changed("MSH-10", "Message Control ID", "CTRL1", "CTRL2")}));
}

// Each row gives the ignore entries and the positions expected to remain. Entries name a field
// (SEG-n), a component (SEG-n.m) or a whole segment type (SEG).
void tst_MessageCompare::ignoredEntries_data()
{
    QTest::addColumn<QStringList>("ignored");
    QTest::addColumn<QStringList>("positions");

    // Left and right differ in PID-5.2, PID-7 and the second OBX's value.
    QTest::newRow("nothing") << QStringList {} << QStringList {"PID-5.2", "PID-7", "OBX(2)-5"};
    QTest::newRow("a field") << QStringList {"PID-7"} << QStringList {"PID-5.2", "OBX(2)-5"};
    QTest::newRow("a component") << QStringList {"PID-5.2"} << QStringList {"PID-7", "OBX(2)-5"};
    // Ignoring one component leaves the sibling components of the same field reported.
    QTest::newRow("another component")
            << QStringList {"PID-5.1"} << QStringList {"PID-5.2", "PID-7", "OBX(2)-5"};
    // A bare segment type without an ordinal covers every segment of that type, so OBX(2)-5 goes
    // too.
    QTest::newRow("a segment type") << QStringList {"OBX"} << QStringList {"PID-5.2", "PID-7"};
    QTest::newRow("spaces around an entry")
            << QStringList {" PID-7 "} << QStringList {"PID-5.2", "OBX(2)-5"};
    // Non-numeric, missing-segment, empty and zero-index entries have no effect at all, rather
    // than matching something.
    QTest::newRow("entries of another form are passed over")
            << QStringList {"OBX-x", "-5", "", "PID-0", "PID-5.0", "PID-5.x"}
            << QStringList {"PID-5.2", "PID-7", "OBX(2)-5"};
}

void tst_MessageCompare::ignoredEntries()
{
    QFETCH(QStringList, ignored);
    QFETCH(QStringList, positions);

    const QByteArray left = message({msh, pid, obx1, obx2});
    // The third replacement only hits the second OBX, whose value is the only 41 in the message.
    const QByteArray right = replaced(
            replaced(replaced(left, "AYSE", "FATMA"), "19750412", "19750413"), "|41|", "|40|");
    // With equal rows off, ignored differences are left out of the rows as well as out of the
    // count.
    const MessageComparison comparison = compareMessages(left, right, {false, ignored});
    QStringList found;
    for (const CompareRow &row : comparison.rows)
        found.append(row.position);
    QCOMPARE(found, positions);
    QCOMPARE(comparison.differences, positions.size());
}

// With equal rows on, every compared position appears once. Ignored differences stay in the rows
// with the ignored flag set, but do not count.
void tst_MessageCompare::showAll()
{
    // PID-3 is equal and PID-5 differs only in its second component, which exercises both
    // reporting levels.
    const QByteArray left = message({msh, "PID|1||A1^^^H||DOE^JOHN", "NTE|1||x"});
    const QByteArray right = message({replaced(msh, "CTRL1", "CTRL9"), "PID|1||A1^^^H||DOE^JANE"});
    const MessageComparison comparison =
            compareMessages(left, right, {true, defaultIgnoredFields()});

    QCOMPARE(comparison.differences, 2); // PID-5.2 and the NTE; MSH-10 is ignored
    qsizetype mshRows = 0;
    for (const CompareRow &row : comparison.rows) {
        if (row.position.startsWith(u"MSH"))
            ++mshRows;
    }
    QCOMPARE(mshRows, 12); // MSH-1 to MSH-12, each once
    // Returns a default row when the position is missing, so a lookup for an absent row fails the
    // comparison that follows.
    const auto find = [&](const QString &position) {
        for (const CompareRow &row : comparison.rows) {
            if (row.position == position)
                return row;
        }
        return CompareRow {};
    };
    // MSH-1 and MSH-2 are reported by their literal separator characters.
    QCOMPARE(find("MSH-1"), (CompareRow {"MSH-1", "Field Separator", "|", "|"}));
    QCOMPARE(find("MSH-2"), (CompareRow {"MSH-2", "Encoding Characters", "^~\\&", "^~\\&"}));
    QCOMPARE(find("MSH-10"),
             (CompareRow {"MSH-10", "Message Control ID", "CTRL1", "CTRL9", CompareKind::Changed,
                          true}));
    // A field whose parts are all equal is reported as one row holding the whole field.
    QCOMPARE(find("PID-3"), (CompareRow {"PID-3", "Patient Identifier List", "A1^^^H", "A1^^^H"}));
    // A field with a changed component is split into component rows, including the equal ones.
    QCOMPARE(find("PID-5.1"), (CompareRow {"PID-5.1", "Family Name", "DOE", "DOE"}));
    QCOMPARE(find("PID-5.2"), changed("PID-5.2", "Given Name", "JOHN", "JANE"));
    // A segment on one side only is one row with the whole segment text, and it counts as a
    // difference.
    QCOMPARE(find("NTE"), (CompareRow {"NTE", "", "NTE|1||x", "", CompareKind::OnlyLeft}));
}

// leftType and rightType hold the raw MSH-9 text, and typesDiffer compares them. The rows still
// list the MSH-9 components and the PV1 found only on the right.
void tst_MessageCompare::differentTypes()
{
    const QByteArray oru = message({msh, pid});
    const QByteArray adt = message({replaced(msh, "ORU^R01", "ADT^A01"), pid, "PV1|1|I"});
    const MessageComparison comparison = compareMessages(oru, adt);
    QVERIFY(comparison.typesDiffer());
    QCOMPARE(comparison.leftType, QByteArray("ORU^R01"));
    QCOMPARE(comparison.rightType, QByteArray("ADT^A01"));
    QCOMPARE(comparison.rows,
             (Rows {changed("MSH-9.1", "Message Code", "ORU", "ADT"),
                    changed("MSH-9.2", "Trigger Event", "R01", "A01"),
                    {"PV1", "", "", "PV1|1|I", CompareKind::OnlyRight, false}}));
}

void tst_MessageCompare::invalidPackets()
{
    // No header on either side, or on one: the segments are compared all the same.
    const MessageComparison headless =
            compareMessages("PID|1||A1\rOBX|1|NM|X||5", "PID|1||A2\rOBX|1|NM|X||5");
    QVERIFY(!headless.typesDiffer());
    QCOMPARE(headless.rows, (Rows {changed("PID-3", "Patient Identifier List", "A1", "A2")}));

    // The right side has no header, so its type is empty and differs. The left's MSH has no
    // partner and becomes the first row, OnlyLeft.
    const MessageComparison oneSided = compareMessages(message({msh, pid}), "PID|1||MRN100");
    QVERIFY(oneSided.typesDiffer());
    QCOMPARE(oneSided.rightType, QByteArray());
    QCOMPARE(oneSided.rows.first().kind, CompareKind::OnlyLeft);
    QCOMPARE(oneSided.rows.first().position, QStringLiteral("MSH"));

    // The explicit length keeps the embedded NUL byte. Input with no recognizable segment still
    // yields one OnlyLeft row for the left side, while two empty inputs yield none.
    const MessageComparison garbage = compareMessages(QByteArray("\x0b\x00\xff", 3), "");
    QCOMPARE(garbage.rows.size(), 1);
    QCOMPARE(garbage.rows.first().kind, CompareKind::OnlyLeft);
    QCOMPARE(compareMessages("", "").rows, Rows {});
}

void tst_MessageCompare::ownSeparators()
{
    // Each side is read with the separators its header declares: the same structure written
    // with other separators is no difference.
    const QByteArray bars = message({msh, "PID|1||A1^^^H~B2||DOE^JOHN"});
    // This header declares ! for fields and @#$% as component, repetition, escape and subcomponent
    // separators. Apart from MSH-1 and MSH-2, only the second PID-3 repetition differs.
    const QByteArray bangs =
            message({"MSH!@#$%!LAB!CITY!LIS!CITY!20261214130854!!ORU@R01!CTRL1!P!2.5",
                     "PID!1!!A1@@@H#B3!!DOE@JOHN"});
    const MessageComparison comparison = compareMessages(bars, bangs);
    QCOMPARE(comparison.rows,
             (Rows {changed("MSH-1", "Field Separator", "|", "!"),
                    changed("MSH-2", "Encoding Characters", "^~\\&", "@#$%"),
                    changed("PID-3[2]", "Patient Identifier List", "B2", "B3")}));
}

// Expected text: a first line on the types only when they differ, with a localized marker for a
// missing type, then a localized column header, then one tab-separated row per difference with no
// trailing newline. Field names stay untranslated.
void tst_MessageCompare::text_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");

    QTest::newRow("en") << "en"
                        << "Different message types: ORU^R01 and (none)\n"
                           "Position\tName\tLeft\tRight\n"
                           "MSH\t\tMSH|^~\\&|A|B|C|D|1||ORU^R01|1|P|2.5\t(none)\n"
                           "PID-5.2\tGiven Name\tAYSE\tFATMA";
    QTest::newRow("tr") << "tr"
                        << QString::fromUtf8("Farklı mesaj türleri: ORU^R01 ve (yok)\n"
                                             "Konum\tAd\tSol\tSağ\n"
                                             "MSH\t\tMSH|^~\\&|A|B|C|D|1||ORU^R01|1|P|2.5\t(yok)\n"
                                             "PID-5.2\tGiven Name\tAYSE\tFATMA");
}

void tst_MessageCompare::text()
{
    QFETCH(QString, locale);
    QFETCH(QString, text);
    // The right side has no header, which produces the type line and an OnlyLeft MSH row ahead of
    // the PID-5.2 change.
    const MessageComparison comparison = compareMessages(
            "MSH|^~\\&|A|B|C|D|1||ORU^R01|1|P|2.5\rPID|1||||X^AYSE", "PID|1||||X^FATMA");
    QCOMPARE(comparisonText(comparison, AppLocalizations(locale)), text);
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(tst_MessageCompare)
#include "tst_message_compare.moc"
