#include "pages/fields_model.h"
#include "pages/cell_text.h"
#include "pages/fields_tree_view.h"

#include "l10n/app_localizations.h"

#include <QAbstractItemModelTester>
#include <QTest>

namespace {

const QByteArray fieldsMessage = "MSH|^~\\&|APP|FAC|C|D|1||ADT^A01|C1|P|2.5\r"
                                 "PID|1||MRN1~MRN2^^^H^MR||KOWALSKI^ANNA\r"
                                 "ZZZ|a|b^c&d\r"
                                 "NTE";

MessageLines segmentsOf(const QByteArray &bytes)
{
    return MessageLines(MessageText::fromBytes(bytes), TextEncoding::Automatic,
                        MessageLines::Breaks::Segments);
}

QByteArray manySegments(int count)
{
    QByteArray text = "MSH|^~\\&|LAB|FAC|LIS|HOSP|20261214||ORU^R01|1|P|2.5\r";
    for (int n = 1; n <= count; ++n)
        text += "OBX|" + QByteArray::number(n) + "|NM|718-7^Hemoglobin^LN||13.5|g/dL\r";
    return text;
}

// Every row of the model, depth first, as "position|name|value|children".
QStringList everyRow(const QAbstractItemModel &model, const QModelIndex &parent = {})
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        rows << index.data().toString() + u'|' + index.siblingAtColumn(1).data().toString() + u'|' +
                        index.siblingAtColumn(2).data().toString() + u'|' +
                        QString::number(model.rowCount(index));
        rows += everyRow(model, index);
    }
    return rows;
}

} // namespace

class tst_FieldsModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void passesTheModelTester();
    void rowsAsTheFieldTree();
    void readsASegmentWhenLookedInto();
    void viewOpensTheSegmentsInView();
    void rowsMadeWhenOpened();
    void namesFitTheirColumn();
    void longValuesCutForDisplay();
};

void tst_FieldsModel::passesTheModelTester()
{
    FieldsModel model(segmentsOf(fieldsMessage));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Into every row, so that the tester's checks reach what is read late.
    QVERIFY(!everyRow(model).isEmpty());
    QCOMPARE(model.headerData(FieldsModel::PositionColumn, Qt::Horizontal).toString(),
             QStringLiteral("Position"));
    QCOMPARE(model.headerData(FieldsModel::ValueColumn, Qt::Horizontal).toString(),
             QStringLiteral("Value"));
}

void tst_FieldsModel::rowsAsTheFieldTree()
{
    // The model lists what hl7FieldTree reads, row for row: segments, fields, repetitions when
    // more than one, components, subcomponents.
    FieldsModel model(segmentsOf(fieldsMessage));
    QStringList expected;
    const QString text = QString::fromLatin1(fieldsMessage);
    for (const HL7Segment &segment : hl7FieldTree(text)) {
        expected << segment.id + u'|' + u'|' + segment.line + u'|' +
                        QString::number(segment.fields.size());
        for (const HL7Field &field : segment.fields) {
            const bool repeated = field.repetitions.size() > 1;
            const qsizetype fieldChildren = repeated ? field.repetitions.size()
                                                     : field.repetitions.first().components.size();
            expected << field.position + u'|' + field.name + u'|' + field.value + u'|' +
                            QString::number(fieldChildren);
            for (const HL7Repetition &repetition : field.repetitions) {
                const QString at = repeated
                        ? field.position + QStringLiteral("[%1]").arg(repetition.number)
                        : field.position;
                if (repeated)
                    expected << at + u'|' + field.name + u'|' + repetition.value + u'|' +
                                    QString::number(repetition.components.size());
                for (const HL7Component &component : repetition.components) {
                    const QString componentAt = at + u'.' + QString::number(component.number);
                    expected << componentAt + u'|' + component.name + u'|' + component.value +
                                    u'|' + QString::number(component.subcomponents.size());
                    for (qsizetype n = 0; n < component.subcomponents.size(); ++n)
                        expected << componentAt + u'.' + QString::number(n + 1) + u'|' + u'|' +
                                        component.subcomponents.at(n) + u'|' + u'0';
                }
            }
        }
    }
    QCOMPARE(everyRow(model), expected);
    // The whole value of a field is its tooltip (up to what a cell shows, longestCellText).
    const QModelIndex pid = model.index(1, 0);
    QCOMPARE(model.index(2, FieldsModel::ValueColumn, pid).data(Qt::ToolTipRole).toString(),
             QStringLiteral("MRN1~MRN2^^^H^MR"));
}

void tst_FieldsModel::readsASegmentWhenLookedInto()
{
    FieldsModel model(segmentsOf(manySegments(10000)));
    QCOMPARE(model.rowCount(), 10001);
    // Segment rows, and whether they hold fields, come from the lines alone.
    QCOMPARE(model.index(5000, 0).data().toString(), QStringLiteral("OBX"));
    QVERIFY(model.index(5000, FieldsModel::ValueColumn).data().toString().startsWith("OBX|5000|"));
    QVERIFY(model.hasChildren(model.index(5000, 0)));
    QCOMPARE(model.segmentsRead(), 0);
    QCOMPARE(model.rowCount(model.index(5000, 0)), 6);
    QCOMPARE(model.segmentsRead(), 1);
    QCOMPARE(model.index(0, 0, model.index(5000, 0)).data().toString(), QStringLiteral("OBX-1"));
    QCOMPARE(model.index(0, 2, model.index(5000, 0)).data().toString(), QStringLiteral("5000"));
    QCOMPARE(model.segmentsRead(), 1);
}

void tst_FieldsModel::viewOpensTheSegmentsInView()
{
    FieldsModel model(segmentsOf(manySegments(10000)));
    FieldsTreeView view;
    view.setModel(&model);
    view.resize(500, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The first segments are open, their fields closed; nothing far below is read.
    QVERIFY(view.isExpanded(model.index(0, 0)));
    QVERIFY(!view.isExpanded(model.index(0, 0, model.index(0, 0))));
    QVERIFY(!view.isExpanded(model.index(500, 0)));
    QVERIFY(model.segmentsRead() < 50);

    // A segment the operator closes stays closed while the view scrolls.
    view.collapse(model.index(0, 0));
    // Each segment opened at the bottom pushes those after it down, out of view: the last one
    // opens when it comes into view in its turn.
    view.scrollToBottom();
    const QModelIndex top =
            view.indexAt(QPoint(view.viewport()->width() / 2, 0)).siblingAtColumn(0);
    QVERIFY(view.isExpanded(top.parent().isValid() ? top.parent() : top));
    for (int page = 0; page < 50 && !view.isExpanded(model.index(10000, 0)); ++page)
        view.scrollToBottom();
    QVERIFY(view.isExpanded(model.index(10000, 0)));
    view.scrollToTop();
    QVERIFY(!view.isExpanded(model.index(0, 0)));
    QVERIFY(model.segmentsRead() < 100);
}

void tst_FieldsModel::rowsMadeWhenOpened()
{
    // 60,000 observations: the view makes the rows of the segments in view, and under a field
    // only when it is opened.
    FieldsModel model(segmentsOf(manySegments(60000)));
    FieldsTreeView view;
    view.setModel(&model);
    view.resize(500, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(model.segmentsRead() > 0);
    // A segment's fields (MSH has twelve, OBX six), not their components (OBX-3 has three).
    QCOMPARE(model.rowsMade(), 6 * (model.segmentsRead() - 1) + 12);
    const qsizetype firstScreen = model.rowsMade();
    QVERIFY(firstScreen < 200);

    const QModelIndex obx = model.index(1, 0);
    const QModelIndex code = model.index(2, 0, obx);
    QCOMPARE(code.data().toString(), QStringLiteral("OBX-3"));
    QVERIFY(model.hasChildren(code));
    QCOMPARE(model.rowsMade(), firstScreen);
    view.expand(code);
    QCOMPARE(model.rowsMade(), firstScreen + 3);
    QCOMPARE(model.index(1, FieldsModel::ValueColumn, code).data().toString(),
             QStringLiteral("Hemoglobin"));

    // To the end and back: what came into view, and no more.
    for (int page = 0; page < 50 && !view.isExpanded(model.index(60000, 0)); ++page)
        view.scrollToBottom();
    QVERIFY(view.isExpanded(model.index(60000, 0)));
    view.scrollToTop();
    QVERIFY(model.segmentsRead() < 100);
    QVERIFY(model.rowsMade() < 600);
}

void tst_FieldsModel::namesFitTheirColumn()
{
    // The Position and Name columns are as wide as the widest of the rows in view; the values
    // take the rest.
    FieldsModel model(segmentsOf(fieldsMessage));
    FieldsTreeView view;
    view.setModel(&model);
    view.resize(900, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    int named = 0;
    for (QModelIndex index = view.indexAt(QPoint(view.viewport()->width() / 2, 0)); index.isValid();
         index = view.indexBelow(index)) {
        for (const int column : {FieldsModel::PositionColumn, FieldsModel::NameColumn}) {
            const QModelIndex cell = index.siblingAtColumn(column);
            const QRect shown = view.visualRect(cell);
            // Position's width holds the indentation of its level beside the text.
            const int needed = view.sizeHintForIndex(cell).width() +
                    (column == FieldsModel::PositionColumn ? shown.left() : 0);
            QVERIFY2(view.columnWidth(column) >= needed, qPrintable(cell.data().toString()));
        }
        if (!index.siblingAtColumn(FieldsModel::NameColumn).data().toString().isEmpty())
            ++named;
    }
    QVERIFY(named > 5);
    QVERIFY(view.columnWidth(FieldsModel::ValueColumn) > 0);
}

void tst_FieldsModel::longValuesCutForDisplay()
{
    // A 5 MB OBX-5: its row shows the start of it (painting it whole took seconds); the raw
    // message keeps it whole.
    const QByteArray value(5'000'000, 'A');
    FieldsModel model(segmentsOf("MSH|^~\\&|LAB|FAC|LIS|HOSP|20261214||ORU^R01|1|P|2.5\r"
                                 "OBX|1|ED|X||" +
                                 value + "|u\r"));
    const QString shown = QString(longestCellText, u'A') + QChar(0x2026);
    const QModelIndex obx = model.index(1, 0);
    QCOMPARE(obx.data().toString(), QStringLiteral("OBX"));
    QCOMPARE(model.index(1, FieldsModel::ValueColumn).data().toString(),
             QStringLiteral("OBX|1|ED|X||") + shown.first(longestCellText - 12) + QChar(0x2026));
    const QModelIndex field = model.index(4, FieldsModel::ValueColumn, obx);
    QCOMPARE(field.siblingAtColumn(0).data().toString(), QStringLiteral("OBX-5"));
    QCOMPARE(field.data().toString(), shown);
    QCOMPARE(field.data(Qt::ToolTipRole).toString(), shown);
    QCOMPARE(model.index(5, FieldsModel::ValueColumn, obx).data().toString(), QStringLiteral("u"));
}

QTEST_MAIN(tst_FieldsModel)
#include "tst_fields_model.moc"
