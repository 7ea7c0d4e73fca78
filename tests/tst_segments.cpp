/*
 * Checks splitSegments, which cuts HL7 text into segment lines, against fixed cases and against
 * splitByReplacePasses, a reference split that takes the known ids as a list in a given order. The
 * fixed rows pin the rules: CR, LF and CR LF each end a line, a known upper-case id followed by a
 * bar starts a new line even mid-text, lines holding only white space are dropped, and other lines
 * keep their spaces. A random round then checks that the one-pass split and the reference agree.
 */
#include "harness/reference_split.h"
#include "models/packet.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

namespace {

// Copies the known ids into a fresh list of views in the table's own order; the reference split
// takes such a list, and the random test reverses one copy of it.
QList<QStringView> tableOrder()
{
    return QList<QStringView>(knownSegmentIds.begin(), knownSegmentIds.end());
}

} // namespace

class tst_Segments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void knownIds();
    void split_data();
    void split();
    void whiteSpace_data();
    void whiteSpace();
    void sameAsReplacePasses();
};

void tst_Segments::knownIds()
{
    // Pins the table at 33 ids with MSH first, OBX ninth and ZPU last, so a change to its size or
    // order fails here before it shows up in split results.
    QCOMPARE(knownSegmentIds.size(), std::size_t(33));
    QCOMPARE(knownSegmentIds.front(), u"MSH");
    QCOMPARE(knownSegmentIds[8], u"OBX");
    QCOMPARE(knownSegmentIds.back(), u"ZPU");
}

void tst_Segments::split_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("empty") << QString() << QStringList {};
    QTest::newRow("only line breaks") << QStringLiteral("\r\n\r\r\n\n") << QStringList {};
    QTest::newRow("CR LF after every segment")
            << QStringLiteral("MSH|^~\\&|A\r\nPID|1\r\nOBX|1|NM\r\n")
            << QStringList {"MSH|^~\\&|A", "PID|1", "OBX|1|NM"};
    QTest::newRow("CR, LF and CR LF mixed") << QStringLiteral("MSH|a\rEVN|b\nNTE|c\r\nMSA|d")
                                            << QStringList {"MSH|a", "EVN|b", "NTE|c", "MSA|d"};
    // No breaks at all: the cut falls right before each known id that a bar follows, so the bar
    // after FAC stays on the MSH line and 42 stays on the PID line.
    QTest::newRow("run together without terminator")
            << QStringLiteral("MSH|^~\\&|APP|FAC|PID|1||42OBX|1|NM|HR")
            << QStringList {"MSH|^~\\&|APP|FAC|", "PID|1||42", "OBX|1|NM|HR"};
    QTest::newRow("known id inside a field value")
            << QStringLiteral("OBX|1|ST|note||see  PID|3 here")
            << QStringList {"OBX|1|ST|note||see  ", "PID|3 here"};
    // Going by the row name, MSA is not in the table: run on after b it starts no line, yet after
    // a CR in the next row it does, as ZZZ does.
    QTest::newRow("unknown id run on stays on the line")
            << QStringLiteral("MSH|a|bMSA|AA|1") << QStringList {"MSH|a|bMSA|AA|1"};
    QTest::newRow("unknown id after a break starts a line")
            << QStringLiteral("MSH|a\rMSA|AA|1\rZZZ|x")
            << QStringList {"MSH|a", "MSA|AA|1", "ZZZ|x"};
    QTest::newRow("known id not followed by a bar")
            << QStringLiteral("MSH|a PIDx|b OBX") << QStringList {"MSH|a PIDx|b OBX"};
    QTest::newRow("lower case id begins no line")
            << QStringLiteral("MSH|a pid|1 Obx|2") << QStringList {"MSH|a pid|1 Obx|2"};
    QTest::newRow("adjacent ids") << QStringLiteral("MSH|PID|OBX|")
                                  << QStringList {"MSH|", "PID|", "OBX|"};
    // A known id cuts even inside a word, so the X in front of MSH becomes a line of its own.
    QTest::newRow("id after a letter") << QStringLiteral("XMSH|a") << QStringList {"X", "MSH|a"};
    QTest::newRow("digits in ids") << QStringLiteral("PV1|1PV2|2NK1|3TQ1|4")
                                   << QStringList {"PV1|1", "PV2|2", "NK1|3", "TQ1|4"};
    QTest::newRow("text in front of the first segment")
            << QStringLiteral("garbage MSH|a") << QStringList {"garbage ", "MSH|a"};
    // The piece between the two CRs holds only a space, tab, vertical tab and form feed, so it is
    // dropped rather than kept as a blank line.
    QTest::newRow("blank lines between segments disappear")
            << QStringLiteral("MSH|a\r \t\v\f\rPID|1") << QStringList {"MSH|a", "PID|1"};
    QTest::newRow("spaces around text stay")
            << QStringLiteral("\r  EVN x  \r") << QStringList {"  EVN x  "};
    QTest::newRow("blank piece in front of a run-on id is dropped")
            << QStringLiteral("  PID|1 ") << QStringList {"PID|1 "};
    // 0x1C is not white space, as the whiteSpace rows also check, so it survives as a line of its
    // own.
    QTest::newRow("frame end byte alone is a line")
            << QStringLiteral("MSH|a\r\x1c\r") << QStringList {"MSH|a", "\x1c"};
    QTest::newRow("id at the very end")
            << QStringLiteral("MSH|a\rPID") << QStringList {"MSH|a", "PID"};
    QTest::newRow("MSH with another letter")
            << QStringLiteral("MSHX|a\rMSH|b") << QStringList {"MSHX|a", "MSH|b"};
    QTest::newRow("bar alone") << QStringLiteral("|") << QStringList {"|"};
}

void tst_Segments::split()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(splitSegments(text), lines);
}

void tst_Segments::whiteSpace_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("dropped");

    const char16_t spaces[] = {0x09,   0x0B,   0x0C,   0x20,   0x85,   0xA0,   0x1680, 0x2000,
                               0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
    for (char16_t c : spaces)
        QTest::addRow("U+%04X is white space", unsigned(c)) << QString(QChar(c)) << true;
    const char16_t others[] = {0x00, 0x08, 0x0E, 0x1C,   0x1F,  0x84,
                               0x86, 0x9F, 0xFF, 0x200B, 0x2060};
    for (char16_t c : others)
        QTest::addRow("U+%04X is not white space", unsigned(c)) << QString(QChar(c)) << false;
}

void tst_Segments::whiteSpace()
{
    QFETCH(QString, line);
    QFETCH(bool, dropped);
    // The line is doubled so a run of two such characters is judged; a kept line must come back
    // with both, for example two 0x1C characters between MSH|a and PID|1.
    const QString text = QStringLiteral("MSH|a\r") + line + line + QStringLiteral("\rPID|1");
    const QStringList expected =
            dropped ? QStringList {"MSH|a", "PID|1"} : QStringList {"MSH|a", line + line, "PID|1"};
    QCOMPARE(splitSegments(text), expected);
}

// Random texts over an alphabet dense in ids, bars and breaks: the one-pass split must agree
// with the replace passes, in table order and in reverse order alike.
void tst_Segments::sameAsReplacePasses()
{
    // The bar is listed twice to weight it, and M followed by SH can join into an MSH the tokens
    // never held whole, so ids also form across token edges.
    const QStringList tokens = {"MSH",
                                "PID",
                                "OBX",
                                "PV1",
                                "ZDS",
                                "MSA",
                                "pid",
                                "M",
                                "SH",
                                "|",
                                "|",
                                "\r",
                                "\n",
                                " ",
                                "\t",
                                "\x1c",
                                QStringLiteral("\u00a0"),
                                "x"};
    QList<QStringView> reversed = tableOrder();
    std::reverse(reversed.begin(), reversed.end());

    // A fixed seed makes every run draw the same 3000 texts, so a failing text comes back on the
    // next run.
    QRandomGenerator random(20261216);
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 15 tokens, so empty text is among the cases.
        const int length = random.bounded(16);
        QString text;
        for (int i = 0; i < length; ++i)
            text += tokens.at(random.bounded(tokens.size()));
        const QStringList expected = splitByReplacePasses(text, tableOrder());
        QCOMPARE(splitSegments(text), expected);
        // Agreement of the reversed order with table order shows the reference result does not
        // hang on the order of its passes for these texts.
        QCOMPARE(splitByReplacePasses(text, reversed), expected);
    }
}

QTEST_APPLESS_MAIN(tst_Segments)
#include "tst_segments.moc"
