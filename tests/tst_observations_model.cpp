/*
 * Checks ObservationsModel, the table of a message's observations built from its segment lines.
 * Each row must match what HL7Message::observations() lists, with six columns in a fixed order,
 * and the column titles follow the interface language. A very long value is shortened for display.
 * cleanup returns to English, so a test that switches language does not affect the next.
 */
#include "pages/observations_model.h"

#include "pages/cell_text.h"
#include "pages/language_switch.h"

#include <QAbstractItemModelTester>
#include <QTest>

namespace {

// Mixes full OBX lines, a short OBX and an NTE whose fields contain OBX text; the model must agree
// with the reader on which of them become rows, three here.
const QByteArray observationsMessage =
        "MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG0001|P|2.5\r"
        "OBX|1|NM|8867-4^Heart rate||72|/min|||||F|||20240101\r"
        "OBX|2|NM|2708-6^SpO2||98|%|||||F\r"
        "OBX|3|ST|TEMP\r"
        "NTE|1|L|OBX|4|not an observation\r"
        "OBX|4|ST|TEMP||36.6|Cel";

} // namespace

class tst_ObservationsModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void passesTheModelTester();
    void rowsAsTheReader();
    void titlesInTheInterfaceLanguage();
    void longValueCutForDisplay();
};

void tst_ObservationsModel::cleanup()
{
    // The title test switches to Turkish; going back keeps English as the starting point of every
    // test.
    switchInterfaceLanguage(QStringLiteral("en"));
}

void tst_ObservationsModel::passesTheModelTester()
{
    ObservationsModel model(MessageLines(MessageText::fromBytes(observationsMessage),
                                         TextEncoding::Automatic, MessageLines::Breaks::Segments));
    // Reports any break of the item-model contract as a test failure for as long as the tester
    // lives.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 6);
}

void tst_ObservationsModel::rowsAsTheReader()
{
    // Row for row what the message reader lists, each cell a column of it.
    ObservationsModel model(MessageLines(MessageText::fromBytes(observationsMessage),
                                         TextEncoding::Automatic, MessageLines::Breaks::Segments));
    // The reader gets the same bytes as Latin-1 text, so both see identical characters.
    const QList<Observation> expected =
            HL7Message(QString::fromLatin1(observationsMessage)).observations();
    QCOMPARE(model.rowCount(), expected.size());
    for (int row = 0; row < model.rowCount(); ++row) {
        const Observation &observation = expected.at(row);
        // The column order of the model: seq, code, name, value, unit, status.
        const QStringList cells = {observation.seq,   observation.code, observation.name,
                                   observation.value, observation.unit, observation.status};
        for (int column = 0; column < model.columnCount(); ++column)
            QCOMPARE(model.index(row, column).data().toString(), cells.at(column));
        QCOMPARE(model.observation(row), observation);
    }
}

void tst_ObservationsModel::titlesInTheInterfaceLanguage()
{
    ObservationsModel model(MessageLines(MessageText::fromBytes(observationsMessage),
                                         TextEncoding::Automatic, MessageLines::Breaks::Segments));
    // Reads the titles on each call, so the second call sees them after the switch.
    const auto titles = [&model] {
        QStringList all;
        for (int column = 0; column < model.columnCount(); ++column)
            all << model.headerData(column, Qt::Horizontal).toString();
        return all;
    };
    QCOMPARE(titles(), (QStringList {"Seq", "Code", "Name", "Value", "Unit", "Status"}));
    switchInterfaceLanguage(QStringLiteral("tr"));
    QCOMPARE(titles(), (QStringList {"Sıra", "Kod", "Ad", "Değer", "Birim", "Durum"}));
}

void tst_ObservationsModel::longValueCutForDisplay()
{
    // Measuring a 5 MB value for the column's width took seconds: the cell shows its start.
    const QByteArray value(5'000'000, '7');
    // The appended OBX carries a value of 5,000,000 digits and becomes the fourth row.
    ObservationsModel model(MessageLines(
            MessageText::fromBytes(observationsMessage + "\rOBX|5|ED|X||" + value + "|u"),
            TextEncoding::Automatic, MessageLines::Breaks::Segments));
    QCOMPARE(model.rowCount(), 4);
    // Column 3 shows the first longestCellText characters, then a horizontal ellipsis (U+2026).
    QCOMPARE(model.index(3, 3).data().toString(), QString(longestCellText, u'7') + QChar(0x2026));
    // The unit after the long value is intact.
    QCOMPARE(model.index(3, 4).data().toString(), QStringLiteral("u"));
}

QTEST_MAIN(tst_ObservationsModel)
#include "tst_observations_model.moc"
