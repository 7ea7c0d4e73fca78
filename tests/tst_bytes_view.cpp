/*
 * Checks the hex dump that BytesModel builds from raw bytes, the marks that byte notes put on its
 * rows, and how BytesView and HL7DetailPage present it. Bytes and a note list go into setBytes.
 * The model then gives each row an offset, a hex and a printable column, and gives noted rows a
 * NotedRole list, a background, a tooltip and an accessible text. The view adds a note chooser
 * that moves the table's current row. The detail page makes its view only when its bytes button is
 * pressed. A language switch retranslates all of these in place.
 */
#include "l10n/app_localizations.h"
#include "models/packet.h"
#include "pages/bytes_model.h"
#include "pages/bytes_view.h"
#include "pages/hl7_detail_page.h"
#include "support/gui_test.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QScrollArea>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace {

// Segments ended with LF: a note at the first LF.
const QByteArray lfMessage =
        QByteArrayLiteral("MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG0002|P|2.5.1\n"
                          "PID|1||12345^^^HOSP^MR||DOE^JOHN\n"
                          "OBX|1|NM|8867-4^Heart rate^LN||72|/min|||||F");

using Offsets = QList<qsizetype>;

} // namespace

// The Bytes view: the hex dump model, its marks, and its place on the detail page.
class tst_BytesView : public GuiTest<>
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void rows_data();
    void rows();
    void notedOffsetsAreMarked();
    void tenMegabytesMakeRowsOnDemand();
    void detailPageShowsBytesByKeyboard();
    void namedInBothLanguages();
};

void tst_BytesView::init()
{
    // QtTest runs init before every test function and cleanup after it, so each test gets services
    // made just for it, and cleanup ends them.
    makeServices();
}

void tst_BytesView::cleanup()
{
    endServices();
}

void tst_BytesView::rows_data()
{
    // Each data row gives the input bytes, the expected row count and the three column texts of
    // the last dump row; in the empty case the texts are never read.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rowCount");
    QTest::addColumn<QString>("lastOffset");
    QTest::addColumn<QString>("lastHex");
    QTest::addColumn<QString>("lastPrintable");
    QTest::newRow("empty") << QByteArray() << 0 << QString() << QString() << QString();
    QTest::newRow("one byte") << QByteArray("M") << 1 << "0"
                              << "4D"
                              << "M";
    // Sixteen bytes fill exactly one row: the hex text splits them into two groups of eight with
    // an extra space between, and the printable column shows the printable bytes as they are.
    QTest::newRow("one full row") << QByteArray("MSH|^~\\&|A|B|C|D") << 1 << "0"
                                  << "4D 53 48 7C 5E 7E 5C 26  7C 41 7C 42 7C 43 7C 44"
                                  << "MSH|^~\\&|A|B|C|D";
    // The length 23 is passed so the trailing NUL byte is kept, since a bare char pointer would
    // stop there. The first 16 bytes fill row 0, so the last row starts at offset 16, written in
    // decimal, and holds 7 bytes. Each control byte and each byte above 0x7F shows as a dot.
    QTest::newRow("control and high bytes shown as dots")
            << QByteArray("0123456789abcdef\x0b\r\n\x1c\xc3\xa7\x00", 23) << 2 << "16"
            << "0B 0D 0A 1C C3 A7 00"
            << ".......";
}

void tst_BytesView::rows()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, rowCount);
    QFETCH(QString, lastOffset);
    QFETCH(QString, lastHex);
    QFETCH(QString, lastPrintable);
    BytesModel model;
    // The tester is made before setBytes so it sees the reset, checking the model's structure and
    // signals and failing the test through QtTest.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setBytes(bytes, {});
    QCOMPARE(model.rowCount(), rowCount);
    // The column count stays three even when the bytes are empty.
    QCOMPARE(model.columnCount(), 3);
    if (rowCount == 0)
        return;
    const int last = rowCount - 1;
    QCOMPARE(model.index(last, BytesModel::OffsetColumn).data().toString(), lastOffset);
    QCOMPARE(model.index(last, BytesModel::HexColumn).data().toString(), lastHex);
    QCOMPARE(model.index(last, BytesModel::PrintableColumn).data().toString(), lastPrintable);
}

// Receiving the LF-separated message gives the packet a note at the first LF, and the loop below
// expects that note to mark exactly one row.
void tst_BytesView::notedOffsetsAreMarked()
{
    const auto packet =
            Packet::receivedBytes(QStringLiteral("2024-01-01 12:00:00.000"), QStringLiteral("TCP"),
                                  QStringLiteral("10.0.0.1"), lfMessage);
    QVERIFY(packet->hasNotes());
    const qsizetype lf = lfMessage.indexOf('\n');
    // A stream note lies outside the bytes and marks nothing.
    QList<ByteNote> notes = packet->notes();
    notes.append({ByteNoteCode::SkippedBeforeStartBlock, -3, 3});
    BytesModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setBytes(lfMessage, notes);
    // Only the row that holds the LF offset, found with rowOf, reports that offset in NotedRole,
    // along with a background and a tooltip naming the byte. Every other row reports an empty
    // list, no background and no tooltip, so the note with the negative offset adds nothing.
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, BytesModel::HexColumn);
        const bool noted = row == BytesModel::rowOf(lf);
        QCOMPARE(index.data(BytesModel::NotedRole).value<Offsets>(),
                 noted ? Offsets {lf} : Offsets {});
        QCOMPARE(index.data(Qt::BackgroundRole).isValid(), noted);
        QCOMPARE(index.data(Qt::ToolTipRole).toString(),
                 noted ? QStringLiteral("Byte %1: Segments end with LF instead of CR").arg(lf)
                       : QString());
    }
    // The offset cell of the noted row must also say "Noted byte" in its accessible text, so the
    // mark is not shown by colour alone; the spoken text is printed if the check fails.
    const QString spoken = model.index(BytesModel::rowOf(lf), BytesModel::OffsetColumn)
                                   .data(Qt::AccessibleTextRole)
                                   .toString();
    QVERIFY2(spoken.contains(QStringLiteral("Noted byte")), qPrintable(spoken));
}

void tst_BytesView::tenMegabytesMakeRowsOnDemand()
{
    // Ten MiB is 10485760 bytes. The last byte is made an LF so the single LfBreaks note at that
    // offset points at a real LF.
    QByteArray big(10 * 1024 * 1024, 'A');
    big[big.size() - 1] = '\n';
    BytesView view;
    view.resize(800, 600);
    view.setBytes(big, {{ByteNoteCode::LfBreaks, big.size() - 1, 0}});
    // The count is exact because 10485760 is a multiple of the row width: at 16 bytes per row it
    // is 655360 rows.
    QCOMPARE(view.model()->rowCount(), 10 * 1024 * 1024 / BytesModel::bytesPerRow);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The chooser lists one entry per note, and one note was given.
    auto *chooser = findNamed<QComboBox>(&view, "bytesNoteChooser");
    QCOMPARE(chooser->count(), 1);
    // Going to the note brings its row, the last, to the screen.
    Q_EMIT chooser->activated(0);
    // Activating the entry makes the noted row current. Here that is the last row, whose 15 'A'
    // bytes and final LF read as fifteen A's and a dot.
    QCOMPARE(view.table()->currentIndex().row(), view.model()->rowCount() - 1);
    QCOMPARE(view.model()
                     ->index(view.model()->rowCount() - 1, BytesModel::PrintableColumn)
                     .data()
                     .toString(),
             QStringLiteral("AAAAAAAAAAAAAAA."));
}

void tst_BytesView::detailPageShowsBytesByKeyboard()
{
    const auto packet =
            Packet::receivedBytes(QStringLiteral("2024-01-01 12:00:00.000"), QStringLiteral("TCP"),
                                  QStringLiteral("10.0.0.1"), lfMessage);
    // The page gets only the raw data. The notes come through setByteNotes, and the view made
    // later still lists them in its chooser.
    auto *page = showInWindow(new HL7DetailPage(packet->rawData()), QSize(1000, 700));
    page->setByteNotes(packet->notes());
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *button = find<QToolButton>(QStringLiteral("bytesButton"));
    QCOMPARE(button->accessibleName(), QStringLiteral("Bytes"));
    // TabFocus must be part of the button's focus policy so the button can be reached with the
    // keyboard.
    QVERIFY(button->focusPolicy() & Qt::TabFocus);
    QVERIFY(!page->bytesShown());
    // Nothing is made until asked for.
    QVERIFY(!page->findChild<BytesView *>());
    button->setFocus();
    // Space on the focused button shows the bytes. The page then holds a BytesView with the
    // packet's bytes, hides the detailBody scroll area and moves focus to the table, which QTRY
    // waits for.
    QTest::keyClick(button, Qt::Key_Space);
    QVERIFY(page->bytesShown());
    auto *view = find<BytesView>(QStringLiteral("bytesView"));
    QCOMPARE(view->model()->bytes(), lfMessage);
    QVERIFY(find<QScrollArea>(QStringLiteral("detailBody"))->isHidden());
    QTRY_VERIFY(view->table()->hasFocus());
    QCOMPARE(findNamed<QComboBox>(view, "bytesNoteChooser")->count(), 1);
    // A second Space hides the bytes and brings detailBody back.
    QTest::keyClick(button, Qt::Key_Space);
    QVERIFY(!page->bytesShown());
    QVERIFY(!find<QScrollArea>(QStringLiteral("detailBody"))->isHidden());
}

void tst_BytesView::namedInBothLanguages()
{
    BytesView view;
    // messageNotes builds the notes from the bytes themselves, so the chooser gets an entry for
    // the LF note.
    view.setBytes(lfMessage, messageNotes(QByteArrayView(lfMessage)));
    QCOMPARE(view.table()->accessibleName(), QStringLiteral("Bytes"));
    QCOMPARE(findNamed<QComboBox>(&view, "bytesNoteChooser")->accessibleName(),
             QStringLiteral("Byte notes"));
    QCOMPARE(view.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Offset"));
    // Switching to Turkish retranslates the open view in place: the table name, the second column
    // header and the chooser's note text change without setting the bytes again.
    switchInterfaceLanguage(QStringLiteral("tr"));
    QCOMPARE(view.table()->accessibleName(), QStringLiteral("Baytlar"));
    QCOMPARE(view.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Onaltılık"));
    QVERIFY(findNamed<QComboBox>(&view, "bytesNoteChooser")
                    ->itemText(0)
                    .startsWith(QStringLiteral("Bayt ")));
}

QTEST_MAIN(tst_BytesView)
#include "tst_bytes_view.moc"
