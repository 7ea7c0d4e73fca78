/*
 * Drives the history search page in a real window against a history file kept in the test's
 * folder, checking its labels in two languages, each filter, paging while scrolling, opening a
 * result, exports, file import and sending. Each test records its packets through makePage, which
 * waits for the index, shows the page and waits for the first search; only then do the tests touch
 * widgets, found by object name. After a click or key that starts a search, the test calls
 * waitForSearch before reading the model. The model lists rows newest first, so row 0 is always
 * the last packet recorded.
 */
#include "pages/history_search_page.h"

#include "models/history_model.h"
#include "models/packet.h"
#include "services/diagnostics.h"
#include "services/file_service.h"
#include "services/history_store.h"
#include "support/completion.h"
#include "support/gui_test.h"
#include "support/history_fixture.h"
#include "support/services.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

using Packets = QList<std::shared_ptr<const Packet>>;

// Builds a received packet stamped with the current time; most tests pass only the text, so every
// packet is TCP from the same source unless a filter test needs another.
std::shared_ptr<const Packet> packet(const QString &text,
                                     const QString &protocol = QStringLiteral("TCP"),
                                     const QString &source = QStringLiteral("10.0.0.7"))
{
    // Each call takes a fresh timestamp, so packets made in order also carry increasing times.
    return Packet::received(Packet::currentTimestamp(), protocol, source, text);
}

// The control IDs of the rows listed, top to bottom.
QStringList listedIds(HistoryModel *model)
{
    // A row whose packet has no readable control ID lists as an empty string, as the plain "PID|1"
    // packet does in the filter rows.
    QStringList ids;
    for (int row = 0; row < model->rowCount(); ++row)
        ids << model->rowAt(row).controlId;
    return ids;
}

} // namespace

// The history page over a real history in the test's folder.
class tst_HistorySearchPage : public GuiTest<>
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void namedAndCountedInBothLanguages_data();
    void namedAndCountedInBothLanguages();
    void filtersFindNewestFirst_data();
    void filtersFindNewestFirst();
    void rowsFetchedAsTheListScrolls();
    void resultOpensInTheDetailPage();
    void exportWritesTheHomePageBytes_data();
    void exportWritesTheHomePageBytes();
    void openFileImportsEachPacketOnce();
    void sendHandsTheSelectedResultsOver();

private:
    // Records `packets` in this order (the last is the newest) and makes the page, which searches
    // once shown.
    HistorySearchPage *makePage(const Packets &packets);
    // Blocks, with the event loop running, until the page's current search has finished.
    void waitForSearch(HistorySearchPage *page);

    // Collects the store's diagnostic lines; it must outlive the store built on it in init.
    Diagnostics _diagnostics;
    std::unique_ptr<HistoryStore> _history;
    // The packets given to the last makePage in recording order, so the last one is the newest and
    // the first row listed.
    Packets _recorded;
};

void tst_HistorySearchPage::init()
{
    // The services come first because the store is built from their application environment.
    makeServices();
    HistoryConfig on;
    // Turned on so that record writes rows; with a default config nothing is written.
    on.enabled = true;
    _history = std::make_unique<HistoryStore>(services->app().environment(), _diagnostics, on);
    _recorded.clear();
}

void tst_HistorySearchPage::cleanup()
{
    // The page goes before the history it searches.
    window.reset();
    // The store goes before the services, whose environment it was made from.
    _history.reset();
    endServices();
}

HistorySearchPage *tst_HistorySearchPage::makePage(const Packets &packets)
{
    for (const auto &recorded : packets)
        _history->record(recorded);
    // The file is open and its tables made before the page's first search.
    _history->waitForIndex();
    // Kept so tests can compare what the page hands back with what was recorded.
    _recorded = packets;
    auto *page = showInWindow(new HistorySearchPage(services->app(), *_history), QSize(1200, 700));
    // Tests start with the first page of results already listed.
    waitForSearch(page);
    return page;
}

void tst_HistorySearchPage::waitForSearch(HistorySearchPage *page)
{
    // QTRY_VERIFY polls this with events processed until it holds or times out: a count not below
    // zero and no fetch still running.
    QTRY_VERIFY(page->model()->totalCount() >= 0 && !page->model()->isFetching());
}

void tst_HistorySearchPage::namedAndCountedInBothLanguages_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("found");
    QTest::newRow("en") << "en"
                        << "History"
                        << "Search history"
                        << "3 found";
    QTest::newRow("tr") << "tr"
                        << "Geçmiş"
                        << "Geçmişte ara"
                        << "3 bulundu";
}

// The three recorded packets give the "3 found" count in both rows.
void tst_HistorySearchPage::namedAndCountedInBothLanguages()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, search);
    QFETCH(QString, found);
    HistorySearchPage *page =
            makePage({packet(hl7("C1")), packet(hl7("C2")), packet(QStringLiteral("PID|1"))});
    // Switched after the page is built, so this checks that its texts are set again on a language
    // change and not only at construction.
    switchInterfaceLanguage(language);
    QCOMPARE(find<QLabel>(QStringLiteral("historyTitle"))->text(), title);
    QCOMPARE(find<QLineEdit>(QStringLiteral("historySearchField"))->accessibleName(), search);
    auto *count = find<QLabel>(QStringLiteral("historyFoundLabel"));
    QCOMPARE(count->text(), found);
    // The count label's accessible name follows its text, so screen readers read the same count.
    QCOMPARE(count->accessibleName(), found);
    // Every control a filter has is named for screen readers.
    for (QWidget *widget : page->findChildren<QWidget *>()) {
        // Only focusable widgets named with the page's "history" prefix are checked; unnamed and
        // unfocusable children are skipped.
        if (widget->focusPolicy() != Qt::NoFocus && !widget->objectName().isEmpty() &&
            widget->objectName().startsWith(QLatin1String("history")))
            QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
    }
    // The search field is reached by the keyboard from the page.
    auto *field = find<QLineEdit>(QStringLiteral("historySearchField"));
    QVERIFY(field->focusPolicy() & Qt::TabFocus);
}

void tst_HistorySearchPage::filtersFindNewestFirst_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("nothing set") << QString() << QString()
                                 << QStringList {"", "U1", "A3", "B2", "A1"};
    QTest::newRow("words") << "historySearchField"
                           << "Hemoglobin" << QStringList {"U1", "A3", "B2", "A1"};
    QTest::newRow("message type") << "historyTypeField"
                                  << "ADT" << QStringList {"B2"};
    QTest::newRow("control ID") << "historyControlIdField"
                                << "A3" << QStringList {"A3"};
    QTest::newRow("patient") << "historyPatientField"
                             << "MRN9" << QStringList {"A3", "A1"};
    QTest::newRow("source") << "historySourceField"
                            << "10.0.0.8" << QStringList {"U1"};
    QTest::newRow("protocol") << "historyProtocolBox"
                              << "UDP" << QStringList {"U1"};
    QTest::newRow("invalid") << "historyValidityBox"
                             << "2" << QStringList {""};
}

// Each row sets one filter, runs the search the way a user would, and checks the IDs, the total
// and the label text.
void tst_HistorySearchPage::filtersFindNewestFirst()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QStringList, found);
    // Recorded in this order, so the expected lists read bottom to top: PID|1, U1, A3, B2, A1.
    HistorySearchPage *page = makePage(
            {packet(hl7(QStringLiteral("A1"), QStringLiteral("MRN9"))),
             packet(hl7(QStringLiteral("B2"), QStringLiteral("MRN2"), QStringLiteral("ROE^ANN"),
                        QStringLiteral("ADT^A01"))),
             packet(hl7(QStringLiteral("A3"), QStringLiteral("MRN9"))),
             packet(hl7(QStringLiteral("U1")), QStringLiteral("UDP"), QStringLiteral("10.0.0.8")),
             packet(QStringLiteral("PID|1"))});
    // Combo boxes are named with a "Box" suffix and search only on the button; line edits search
    // on Enter.
    if (field.endsWith(QLatin1String("Box"))) {
        auto *box = find<QComboBox>(field);
        // The item is matched by its data first as a string and then as an int, since a box may
        // store either; the protocol row matches "UDP" as text, the validity row "2" as a number.
        const int index =
                box->findData(value) >= 0 ? box->findData(value) : box->findData(value.toInt());
        QVERIFY(index >= 0);
        box->setCurrentIndex(index);
        QTest::mouseClick(find<QPushButton>(QStringLiteral("historySearchButton")), Qt::LeftButton);
    } else if (!field.isEmpty()) {
        auto *edit = find<QLineEdit>(field);
        edit->setText(value);
        // Enter in a field searches.
        QTest::keyClick(edit, Qt::Key_Return);
    }
    waitForSearch(page);
    QCOMPARE(listedIds(page->model()), found);
    // The total must match the listed rows, so the filters are applied by the search and not only
    // by hiding rows.
    QCOMPARE(page->model()->totalCount(), found.size());
    QCOMPARE(find<QLabel>(QStringLiteral("historyFoundLabel"))->text(),
             QStringLiteral("%1 found").arg(found.size()));
}

void tst_HistorySearchPage::rowsFetchedAsTheListScrolls()
{
    Packets many;
    // 450 is more than one page of the model, so the rest must come from further fetches.
    for (int i = 0; i < 450; ++i)
        many.append(packet(hl7(QString::number(i))));
    HistorySearchPage *page = makePage(many);
    HistoryModel *model = page->model();
    QCOMPARE(model->totalCount(), 450);
    // One page at first, never all.
    QCOMPARE(model->rowCount(), HistoryModel::pageSize);
    // The newest of 0..449 is 449, listed first.
    QCOMPARE(model->rowAt(0).controlId, QStringLiteral("449"));
    auto *table = find<QTableView>(QStringLiteral("historyTable"));
    // Each turn scrolls to the bottom, which asks the model for the next page, then lets events
    // run for 20 ms; 20 turns bound the loop if fetching stalls.
    for (int turn = 0; turn < 20 && model->rowCount() < 450; ++turn) {
        table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
        QTest::qWait(20);
    }
    QCOMPARE(model->rowCount(), 450);
    // Once everything is fetched, the last row is the oldest packet.
    QCOMPARE(model->rowAt(449).controlId, QStringLiteral("0"));
}

void tst_HistorySearchPage::resultOpensInTheDetailPage()
{
    HistorySearchPage *page = makePage(
            {packet(hl7(QStringLiteral("OLD"))), packet(hl7(QStringLiteral("NEW")) + QChar(0xe9))});
    QSignalSpy opened(page, &HistorySearchPage::detailRequested);
    auto *table = find<QTableView>(QStringLiteral("historyTable"));
    table->setFocus();
    // Row 0 is the newest packet, the one recorded last.
    table->setCurrentIndex(page->model()->index(0, 0));
    QTest::keyClick(table, Qt::Key_Return);
    QTRY_COMPARE(opened.count(), 1);
    const auto shown = opened.at(0).at(0).value<std::shared_ptr<const Packet>>();
    QVERIFY(shown);
    // Both text and timestamp are compared, so the signal carries the recorded packet and not a
    // different or re-stamped one.
    QCOMPARE(shown->rawData(), _recorded.last()->rawData());
    QCOMPARE(shown->timestamp(), _recorded.last()->timestamp());
}

void tst_HistorySearchPage::exportWritesTheHomePageBytes_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("selected");
    QTest::newRow("txt, all listed") << false << false;
    QTest::newRow("json, all listed") << true << false;
    // Row 1 of the list is the middle packet, the plain "PID|1".
    QTest::newRow("json, the selected row") << true << true;
}

void tst_HistorySearchPage::exportWritesTheHomePageBytes()
{
    QFETCH(bool, json);
    QFETCH(bool, selected);
    HistorySearchPage *page =
            makePage({packet(hl7(QStringLiteral("E1"))), packet(QStringLiteral("PID|1")),
                      packet(hl7(QStringLiteral("E3")), QStringLiteral("UDP"))});
    if (selected)
        find<QTableView>(QStringLiteral("historyTable"))->selectRow(1);
    // The page names its export file from the clock, so setting it fixes the file name checked
    // below.
    services->setClock(1765000000001);
    QTest::mouseClick(find<QPushButton>(json ? QStringLiteral("historyExportJsonButton")
                                             : QStringLiteral("historyExportTxtButton")),
                      Qt::LeftButton);
    const QString extension = json ? QStringLiteral(".json") : QStringLiteral(".txt");
    const QString written =
            services->filePath(QStringLiteral("hl7_packets_1765000000001") + extension);
    // The status bar reports the full path once the file is written, so waiting for it also waits
    // for the write.
    QTRY_COMPARE(window->statusBar()->currentMessage(), QStringLiteral("Saved to: ") + written);

    // What the home page would write for the same packets, newest first as its list has them.
    Packets expected;
    // The list shows newest first, so the reference gets the recorded packets reversed.
    for (auto it = _recorded.crbegin(); it != _recorded.crend(); ++it)
        expected.append(*it);
    if (selected)
        expected = {expected.at(1)};
    // A different clock value gives the reference file another name, so it cannot overwrite the
    // page's file before the two are compared.
    services->setClock(1765000000002);
    FileService files = services->files();
    Result<QString> reference;
    if (json)
        files.saveAsJson(expected, page, reference.sink());
    else
        files.saveAsTxt(expected, page, reference.sink());
    const Outcome<QString> path = wait(reference, 5000);
    QVERIFY(path.ok());
    // Byte for byte: the page writes exactly what the file service writes for the same packets.
    QCOMPARE(readAll(written), readAll(path.value()));
}

void tst_HistorySearchPage::openFileImportsEachPacketOnce()
{
    // Starts empty, so every row counted afterwards came from the import.
    HistorySearchPage *page = makePage({});
    QCOMPARE(page->model()->totalCount(), 0);
    // An export of another machine's packets, read back twice.
    const Packets earlier = {
            packet(hl7(QStringLiteral("F1")), QStringLiteral("TCP"), QStringLiteral("192.0.2.1")),
            packet(hl7(QStringLiteral("F2")), QStringLiteral("TCP"), QStringLiteral("192.0.2.1"))};
    // The export is made with the same file service the page reads from, so its format is the
    // program's own.
    FileService files = services->files();
    Result<QString> exported;
    files.saveAsTxt(earlier, page, exported.sink());
    const Outcome<QString> file = wait(exported, 5000);
    QVERIFY(file.ok());
    QStringList asked;
    // The chooser is replaced so no dialog opens; it records each title it is asked with and
    // always returns the exported file.
    page->setFileChooser([&](QWidget *, const QString &title) {
        asked << title;
        return file.value();
    });
    auto *open = find<QPushButton>(QStringLiteral("historyOpenFileButton"));
    QTest::mouseClick(open, Qt::LeftButton);
    QTRY_COMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("2 read, 2 added, 0 already kept"));
    waitForSearch(page);
    QCOMPARE(page->model()->totalCount(), 2);
    QTest::mouseClick(open, Qt::LeftButton);
    QTRY_COMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("2 read, 0 added, 2 already kept"));
    waitForSearch(page);
    QCOMPARE(page->model()->totalCount(), 2);
    // The chooser was asked twice, once for each click.
    QCOMPARE(asked, (QStringList {QStringLiteral("Open file…"), QStringLiteral("Open file…")}));

    // A file that is not one of the program's: said, and nothing added.
    const QString stray = services->filePath(QStringLiteral("stray.bin"));
    QFile strayFile(stray);
    QVERIFY(strayFile.open(QIODevice::WriteOnly));
    // Bytes that are not the export's text format, so the import must stop.
    strayFile.write("\x01\x02not a log");
    strayFile.close();
    page->setFileChooser([&](QWidget *, const QString &) { return stray; });
    QTest::mouseClick(open, Qt::LeftButton);
    QTRY_VERIFY(
            window->statusBar()->currentMessage().startsWith(QStringLiteral("Import stopped: ")));
    waitForSearch(page);
    // A failed import leaves the two rows kept earlier.
    QCOMPARE(page->model()->totalCount(), 2);
}

void tst_HistorySearchPage::sendHandsTheSelectedResultsOver()
{
    HistorySearchPage *page =
            makePage({packet(hl7(QStringLiteral("S1"))), packet(hl7(QStringLiteral("S2"))),
                      packet(hl7(QStringLiteral("S3")))});
    QSignalSpy handed(page, &HistorySearchPage::sendRequested);
    auto *table = find<QTableView>(QStringLiteral("historyTable"));
    // Row 2 is selected before row 0, so the order handed over follows the list and not the order
    // of selection.
    table->selectionModel()->select(page->model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(page->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    auto *send = find<QPushButton>(QStringLiteral("historySendButton"));
    QCOMPARE(send->accessibleName(), QStringLiteral("Send…"));
    QTest::mouseClick(send, Qt::LeftButton);
    QTRY_COMPARE(handed.count(), 1);
    const auto packets = handed.at(0).at(0).value<QList<std::shared_ptr<const Packet>>>();
    QCOMPARE(packets.size(), 2);
    // Newest first, as the list shows them.
    QCOMPARE(packets.at(0)->rawData(), _recorded.at(2)->rawData());
    QCOMPARE(packets.at(1)->rawData(), _recorded.at(0)->rawData());
}

QTEST_MAIN(tst_HistorySearchPage)
#include "tst_history_search_page.moc"
