/*
 * Checks CompareDialog, which compares two packets field by field while skipping a list of ignored
 * fields. It shows the result in a CompareModel table with position, name, left and right columns,
 * plus a summary label. A show-all toggle lists every field, an editable field changes the ignored
 * list, and a button copies the differences as text. Through HomePage, the test also checks that
 * the compare action opens the dialog only when two packets are selected. The older packet goes on
 * the left, and the ignored list edited in one dialog is kept for the next.
 */
#include "l10n/app_localizations.h"
#include "models/message_compare.h"
#include "models/packet.h"
#include "pages/compare_dialog.h"
#include "pages/compare_model.h"
#include "pages/home_page.h"
#include "pages/packet_detail_pane.h"
#include "services/packet_stream.h"
#include "services/reception.h"
#include "support/gui_test.h"
#include "support/services.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QListView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// This message and the next differ only in MSH-7 (the timestamp), MSH-10 (the control ID) and
// PID-5.2. With the default ignored fields MSH-7 and MSH-10, the only difference counted is
// PID-5.2.
const QByteArray works = "MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG0001|P|2.5\r"
                         "PID|1||12345^^^HOSP^MR||DOE^JOHN\r"
                         "OBX|1|NM|8867-4^Heart rate^LN||72|/min|||||F";
// The same message a minute later with another control ID and another given name.
const QByteArray fails = "MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120100||ORU^R01|MSG0002|P|2.5\r"
                         "PID|1||12345^^^HOSP^MR||DOE^JANE\r"
                         "OBX|1|NM|8867-4^Heart rate^LN||72|/min|||||F";
// This message has another type in MSH-9 and no OBX segment; it is used to check that the summary
// reports differing types.
const QByteArray admission = "MSH|^~\\&|ADT|CITY|LIS|CITY|20240101120000||ADT^A01|MSG0003|P|2.5\r"
                             "PID|1||12345^^^HOSP^MR||DOE^JOHN";

// Every packet gets the same stamp, transport and source, so the two sides differ only in their
// bytes.
std::shared_ptr<const Packet> packetOf(const QByteArray &bytes)
{
    return Packet::receivedBytes(QStringLiteral("2024-01-01 12:00:00.000"), QStringLiteral("TCP"),
                                 QStringLiteral("10.0.0.5"), bytes);
}

// Returns the display text of a cell, or an empty string for a cell out of range, since data() on
// an invalid index gives an invalid QVariant.
QString cell(const QAbstractItemModel *model, int row, int column)
{
    return model->index(row, column).data().toString();
}

} // namespace

// The compare view over the compare engine, and the home page's way to it.
class tst_CompareDialog : public GuiTest<>
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void showsTheDifferencesOnly();
    void showAllListsEveryField();
    void ignoredFieldsAreEditable();
    void copiesTheDifferencesAsText();
    void differentTypesAreSaid();
    void namedInBothLanguages();
    void homePageComparesTwoSelectedPackets();
};

void tst_CompareDialog::init()
{
    // Runs before each test function, so each test starts from services made just for it.
    makeServices(QStringLiteral("Documents"));
}

void tst_CompareDialog::cleanup()
{
    endServices();
}

void tst_CompareDialog::showsTheDifferencesOnly()
{
    // With the default ignored fields, one row is left: PID-5.2, named Given Name, with JOHN on
    // the left and JANE on the right, and DiffersRole marks it.
    CompareDialog dialog(packetOf(works), packetOf(fails), defaultIgnoredFields());
    auto *table = findNamed<QTableView>(&dialog, "compareTable");
    // The tester checks the table model's structure and signals and fails the test through QtTest.
    QAbstractItemModelTester tester(table->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(table->model()->rowCount(), 1);
    QCOMPARE(table->model()->columnCount(), 4);
    QCOMPARE(cell(table->model(), 0, 0), QStringLiteral("PID-5.2"));
    QCOMPARE(cell(table->model(), 0, 1), QStringLiteral("Given Name"));
    QCOMPARE(cell(table->model(), 0, 2), QStringLiteral("JOHN"));
    QCOMPARE(cell(table->model(), 0, 3), QStringLiteral("JANE"));
    QVERIFY(table->model()->index(0, 0).data(CompareModel::DiffersRole).toBool());
    QCOMPARE(table->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Position"));
    QCOMPARE(table->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Right"));
    QCOMPARE(findNamed<QLabel>(&dialog, "compareSummary")->text(),
             QStringLiteral("Differences: 1"));
}

void tst_CompareDialog::showAllListsEveryField()
{
    CompareDialog dialog(packetOf(works), packetOf(fails), defaultIgnoredFields());
    auto *showAll = findNamed<QCheckBox>(&dialog, "showAllToggle");
    QVERIFY(!showAll->isChecked());
    showAll->setFocus();
    // Space on the focused checkbox turns show-all on from the keyboard, and the table then lists
    // every field; only a lower bound on the row count is checked.
    QTest::keyClick(showAll, Qt::Key_Space);
    QVERIFY(showAll->isChecked());
    const QAbstractItemModel *model = findNamed<QTableView>(&dialog, "compareTable")->model();
    QVERIFY(model->rowCount() > 10);
    // The ignored fields are listed, and still not counted.
    int ignored = 0;
    int differing = 0;
    // The MSH-7 and MSH-10 rows must be present but not marked as differing. Across all rows only
    // one is marked, and the comparison's own count is also 1, so showing all changes which rows
    // are listed but not what is counted.
    for (int row = 0; row < model->rowCount(); ++row) {
        if (cell(model, row, 0) == QStringLiteral("MSH-7") ||
            cell(model, row, 0) == QStringLiteral("MSH-10")) {
            ++ignored;
            QVERIFY(!model->index(row, 0).data(CompareModel::DiffersRole).toBool());
        }
        differing += model->index(row, 0).data(CompareModel::DiffersRole).toBool();
    }
    QCOMPARE(ignored, 2);
    QCOMPARE(differing, 1);
    QCOMPARE(dialog.comparison().differences, 1);
    // Turning the toggle off filters the table back to the single differing row.
    showAll->click();
    QCOMPARE(model->rowCount(), 1);
}

void tst_CompareDialog::ignoredFieldsAreEditable()
{
    CompareDialog dialog(packetOf(works), packetOf(fails), defaultIgnoredFields());
    auto *field = findNamed<QLineEdit>(&dialog, "ignoredFieldsField");
    // The default list is shown joined by a comma and a space.
    QCOMPARE(field->text(), QStringLiteral("MSH-7, MSH-10"));
    QSignalSpy changed(&dialog, &CompareDialog::ignoredChanged);
    field->setFocus();
    field->selectAll();
    // The new entries are typed with only a space between them and are still read as two fields.
    // Return commits the edit, which emits ignoredChanged once.
    QTest::keyClicks(field, QStringLiteral("MSH-10 PID-5"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(dialog.ignored(), (QStringList {"MSH-10", "PID-5"}));
    // MSH-7 is now counted again, while PID-5 covers PID-5.2, so the one row left is MSH-7.
    const QAbstractItemModel *model = findNamed<QTableView>(&dialog, "compareTable")->model();
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(cell(model, 0, 0), QStringLiteral("MSH-7"));
}

void tst_CompareDialog::copiesTheDifferencesAsText()
{
    CompareDialog dialog(packetOf(works), packetOf(fails), defaultIgnoredFields());
    // Show all changes the table, not what is copied.
    findNamed<QCheckBox>(&dialog, "showAllToggle")->click();
    // The clipboard is cleared first so leftover text cannot match the expected value.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(findNamed<QPushButton>(&dialog, "copyDifferencesButton"), Qt::LeftButton);
    // The text is a header line followed by one tab-separated line per differing row, with no
    // trailing newline. The unchanged and ignored rows that show-all put in the table are left
    // out.
    const QString expected =
            QStringLiteral("Position\tName\tLeft\tRight\nPID-5.2\tGiven Name\tJOHN\tJANE");
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    QCOMPARE(dialog.differencesText(), expected);
}

void tst_CompareDialog::differentTypesAreSaid()
{
    // The summary names the left packet's type first, then the right one's.
    CompareDialog dialog(packetOf(works), packetOf(admission), defaultIgnoredFields());
    QVERIFY2(findNamed<QLabel>(&dialog, "compareSummary")
                     ->text()
                     .startsWith(QStringLiteral("Different message types: ORU^R01 and ADT^A01")),
             qPrintable(findNamed<QLabel>(&dialog, "compareSummary")->text()));
    // An invalid packet (no header) is still compared segment by segment.
    const auto invalid = packetOf("PID|1||12345^^^HOSP^MR||DOE^JANE");
    QVERIFY(!invalid->isValid());
    CompareDialog withInvalid(packetOf(works), invalid, defaultIgnoredFields());
    // Even without a header the packet yields differences, and it still counts as a type
    // difference.
    QVERIFY(withInvalid.comparison().differences > 0);
    QVERIFY(withInvalid.comparison().typesDiffer());
}

void tst_CompareDialog::namedInBothLanguages()
{
    CompareDialog dialog(packetOf(works), packetOf(fails), defaultIgnoredFields());
    QCOMPARE(findNamed<QCheckBox>(&dialog, "showAllToggle")->accessibleName(),
             QStringLiteral("Show all"));
    QCOMPARE(findNamed<QLineEdit>(&dialog, "ignoredFieldsField")->accessibleName(),
             QStringLiteral("Ignored fields"));
    QCOMPARE(findNamed<QPushButton>(&dialog, "copyDifferencesButton")->accessibleName(),
             QStringLiteral("Copy differences"));
    QCOMPARE(findNamed<QTableView>(&dialog, "compareTable")->accessibleName(),
             QStringLiteral("Compare messages"));
    // Switching to Turkish retranslates the open dialog in place: the toggle text, the button's
    // accessible name, the Left header in column 2, the summary (still counting 1) and the window
    // title.
    switchInterfaceLanguage(QStringLiteral("tr"));
    QCOMPARE(findNamed<QCheckBox>(&dialog, "showAllToggle")->text(),
             QStringLiteral("Tümünü göster"));
    QCOMPARE(findNamed<QPushButton>(&dialog, "copyDifferencesButton")->accessibleName(),
             QStringLiteral("Farkları kopyala"));
    QCOMPARE(findNamed<QTableView>(&dialog, "compareTable")
                     ->model()
                     ->headerData(2, Qt::Horizontal)
                     .toString(),
             QStringLiteral("Sol"));
    QCOMPARE(findNamed<QLabel>(&dialog, "compareSummary")->text(), QStringLiteral("Farklar: 1"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Mesajları karşılaştır"));
}

void tst_CompareDialog::homePageComparesTwoSelectedPackets()
{
    // The Reception is built on the app services, and the HomePage shows the packets that its
    // stream publishes.
    Reception reception(services->app());
    auto *page = showInWindow(new HomePage(services->app(), reception), QSize(1100, 700));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const auto older = packetOf(works);
    const auto newer = packetOf(fails);
    // The three packets are published oldest first. The list shows the newest at row 0, so the
    // oldest packet, works, ends up in row 2.
    reception.packetStream()->publish(older);
    reception.packetStream()->publish(packetOf(admission));
    reception.packetStream()->publish(newer);
    // QTRY waits because the count may update later through the event loop.
    QTRY_COMPARE(page->totalCount(), 3);
    // The list's rows catch up at the next frame, so waiting for it makes row 2's rectangle valid
    // before it is clicked.
    QVERIFY(waitForFrame(page));
    QAction *compare = page->compareAction();
    QCOMPARE(compare->objectName(), QStringLiteral("compareAction"));
    // The pane's button for it, named by its text.
    QToolButton *button = nullptr;
    for (auto *candidate : page->detailPane()->findChildren<QToolButton *>()) {
        if (candidate->defaultAction() == compare)
            button = candidate;
    }
    QVERIFY(button);

    auto *list = find<QListView>(QStringLiteral("packetList"));
    page->selectPacket(0);
    QTRY_VERIFY(page->detailPane()->packet());
    // With one packet selected, the compare action stays disabled.
    QVERIFY(!compare->isEnabled());
    // Ctrl+click adds the oldest packet (row 2) to the selection.
    const QRect oldest = list->visualRect(list->model()->index(2, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, oldest.center());
    QTRY_COMPARE(page->selectedPackets().size(), 2);
    QTRY_VERIFY(compare->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("Compare"));

    // Two runs check that the page keeps the ignored list between dialogs.
    for (int run = 0; run < 2; ++run) {
        QTest::mouseClick(button, Qt::LeftButton);
        CompareDialog *dialog = nullptr;
        // The extra parentheses let QTRY_VERIFY test an assignment, which keeps the dialog it
        // found.
        QTRY_VERIFY((dialog = page->findChild<CompareDialog *>()));
        auto *sides = findNamed<QLabel>(dialog, "compareSides");
        // The older on the left.
        QVERIFY(sides->text().startsWith(QStringLiteral("Left: TCP 10.0.0.5")));
        // In the first run the one difference has JOHN on the left, which shows the older packet
        // is on the left. After PID-5 is added to the ignored list, the second dialog starts with
        // that list and finds no differences.
        QCOMPARE(dialog->comparison().differences, run == 0 ? 1 : 0);
        auto *field = findNamed<QLineEdit>(dialog, "ignoredFieldsField");
        if (run == 0) {
            QCOMPARE(dialog->comparison().rows.at(0).left, QByteArray("JOHN"));
            field->setText(QStringLiteral("MSH-7, MSH-10, PID-5"));
            // setText does not emit editingFinished, so the signal is emitted by hand to commit
            // the edit and have the page store the list.
            Q_EMIT field->editingFinished();
            QCOMPARE(page->compareIgnored(), (QStringList {"MSH-7", "MSH-10", "PID-5"}));
        } else {
            // Kept for the run: the next view starts with the fields last edited.
            QCOMPARE(field->text(), QStringLiteral("MSH-7, MSH-10, PID-5"));
        }
        // After accepting, the page must no longer hold the dialog as a child before the next run
        // looks for a new one.
        dialog->accept();
        QTRY_VERIFY(!page->findChild<CompareDialog *>());
    }
    // The compare action's text is retranslated too.
    switchInterfaceLanguage(QStringLiteral("tr"));
    QCOMPARE(compare->text(), QStringLiteral("Karşılaştır"));
}

QTEST_MAIN(tst_CompareDialog)
#include "tst_compare_dialog.moc"
