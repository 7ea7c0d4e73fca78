/*
 * GUI tests that drive a HomePage built over a Reception and shown in a real window. Each test
 * gets fresh services in init, builds the page with makePage, and feeds it packets in one of two
 * ways: straight into the reception's packet stream, or over real TCP and UDP sockets. It then
 * checks the list model, the filter proxy, the detail pane, the status bar and widgets looked up
 * by object name. Packets, settings and file writes complete asynchronously, and the page shows
 * changes at its next redraw, so checks wait with the QTRY macros, waitForFrame or redrawPending
 * before reading. cleanup destroys the window before the reception and services.
 */
#include "l10n/app_localizations.h"
#include "models/packet.h"
#include "pages/home_page.h"
#include "pages/language_switch.h"
#include "pages/message_text_view.h"
#include "pages/packet_detail_pane.h"
#include "pages/packet_filter_proxy.h"
#include "pages/packet_list_delegate.h"
#include "pages/packet_list_model.h"
#include "pages/packet_list_view.h"
#include "pages/show_as_chooser.h"
#include "services/event_log.h"
#include "services/file_service.h"
#include "services/packet_stream.h"
#include "services/reception.h"
#include "services/settings_service.h"
#include "support/gui_test.h"
#include "support/services.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QScrollBar>
#include <QSplitter>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUdpSocket>

#include <memory>

// Registers TextEncoding with the meta-type system, so the Show-as tests can use it as a QTest
// data column and read it back with QFETCH.
Q_DECLARE_METATYPE(TextEncoding)

namespace {

// A well-formed ORU^R01 with version 2.5.1 and control ID MSG0001 in MSH-10. Tests find its rows
// by that control ID and by the version at the end of the row text.
const QString validOru =
        QStringLiteral("MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG0001|P|2.5.1\r"
                       "PID|1||12345^^^HOSP^MR||DOE^JOHN\r"
                       "OBX|1|NM|8867-4^Heart rate^LN||72|/min|||||F");
// MSH-12 is empty, so the packet stays valid but has no version, and its row text ends in " - ".
// Its type is ADT^A01, which lets the ORU filter hide it.
const QString noVersion =
        QStringLiteral("MSH|^~\\&|A|B|C|D|20240101120000||ADT^A01|MSG0002|P|\rPID|1||99");
// No MSH segment at all: the page counts it as an error with the reason "Missing MSH segment", and
// shownRows reports it by its whole first segment.
const QString invalid = QStringLiteral("PID|1||12345\rOBX|1|NM|X||1");

// A port nobody listens on right now.
quint16 freePort()
{
    // Listening on port 0 lets the system pick an unused port for the local address.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // The number is read while the probe still listens; the server closes when the probe is
    // destroyed on return, so the page can bind the port afterwards.
    return probe.serverPort();
}

} // namespace

// The fixture QtTest runs. Each private slot is one test, init runs before it and cleanup after
// it, and a slot whose name ends in _data supplies the rows for its twin. The helpers below wrap
// publishing, waiting and reading rows.
class tst_HomePage : public GuiTest<>
{
    Q_OBJECT

private Q_SLOTS:
    // Creates services and a reception but no page, so a test can change settings or the Documents
    // folder before the page reads them at creation.
    void init();
    // Tears down in reverse order of creation, so the window holding the page is gone before the
    // reception the page was built with.
    void cleanup();

    void startsEmptyWithDefaults();
    void threePacketsAfterClearAreNumberedFromTheTop();
    void listKeepsTheNewestThousand();
    void selectionAtTheEndOfAFullList_data();
    void selectionAtTheEndOfAFullList();
    void selectionMovesDownWithItsPacket();
    void clickSelectsARowAndASecondClickKeepsIt();
    void invalidPacketIsCountedAndMarked();
    void emptyVersionRowEndsWithDash();
    void exportButtonsFollowTheList();
    void exportWritesAndConfirms_data();
    void exportWritesAndConfirms();
    void logButtonsFollowAutoLog();
    void storedSettingsAreReadAtCreation();
    void protocolOtherThanTcpStartsUdp();
    void failedStartShowsItsErrorAndKeepsStart();
    void clearWhileListening();
    void stoppedTextKeepsItsLanguage();
    void detailPaneViews_data();
    void detailPaneViews();
    void copyPutsTheRawTextOnTheClipboard();
    void modelPassesTheTester();
    void exportFailureIsShown_data();
    void exportFailureIsShown();
    void folderMissingOnDiskStillShowsLogButtons();
    void unwritableSettingsStillSwitchAutoLog();
    void namedForScreenReaders_data();
    void namedForScreenReaders();
    void shortMessageDurations_data();
    void shortMessageDurations();
    void errorReasonsAndRowTooltips_data();
    void errorReasonsAndRowTooltips();
    void filterShowsMatchingPackets_data();
    void filterShowsMatchingPackets();
    void filterFindsWhatTheViewsShow_data();
    void filterFindsWhatTheViewsShow();
    void filterHidesTheSelectionAndKeepsAShownOne();
    void clearKeepsTheFilter();
    void exportsWriteEveryListedPacket();
    void filterKeysAndNames_data();
    void filterKeysAndNames();
    void splitterMovesByMouseAndKeyboard();
    void showAsDecodesTheViewsOnly_data();
    void showAsDecodesTheViewsOnly();
    void showAsNamesAndKeyboard_data();
    void showAsNamesAndKeyboard();
    void fieldUnderCursor_data();
    void fieldUnderCursor();
    void focusMovesBetweenStartAndStop();
    void failedStartIsShownInTheErrorColour_data();
    void failedStartIsShownInTheErrorColour();
    void rowsStayPutUnderLoad_data();
    void rowsStayPutUnderLoad();
    void listFollowsTheNewestAtTheTop();
    void severalPacketsSelected();
    void packetActionsActOnTheSelection();
    void rowSecondLine_data();
    void rowSecondLine();
    void folderNoOpenerTookIsAnEvent();
    void paneHeaderFollowsTheLanguage_data();
    void paneHeaderFollowsTheLanguage();

private:
    // Kept apart from init so storedSettingsAreReadAtCreation and
    // folderMissingOnDiskStillShowsLogButtons can set things up first; the page reads settings and
    // the log path when it is constructed.
    void makePage();
    // Builds a received packet and pushes it into the reception's stream. The shared pointer it
    // returns lets a test compare the packet by identity with what the page and the pane hold.
    std::shared_ptr<const Packet> publish(const QString &raw,
                                          const QString &protocol = QStringLiteral("TCP"),
                                          const QString &source = QStringLiteral("127.0.0.1"));
    // The control IDs (or, without one, the first segment) of the rows the list shows.
    QStringList shownRows() const;
    // Publishes four packets with control IDs K1, Y2, S3 and a headerless one, then waits until
    // the page has counted them and redrawn.
    void publishFilterFixture();
    // Sets the errors-only toggle first and the filter text second, then waits a frame, so the
    // shown model reflects both before the test reads it.
    void setFilter(const QString &text, bool errorsOnly = false);
    // Reads the "#n" number of a row in the page's full model, not the filtered one.
    QString rowNumber(int row) const;
    // Reads a row's display text in the page's full model.
    QString rowText(int row) const;
    // Publishes count copies of validOru and waits until the total has grown by that much and the
    // page has redrawn.
    void fill(int count);

    // Owned here and handed to the page by reference, so it has to outlive the page; cleanup
    // resets the window first for that reason.
    std::unique_ptr<Reception> _reception;
    // Points into the window's widget tree; cleanup nulls it after the window is reset, so nothing
    // uses a destroyed page.
    HomePage *_page = nullptr;
};

void tst_HomePage::init()
{
    // Services whose Documents folder is services->filePath("Documents"); the log path and the
    // export files the tests expect are derived from it.
    makeServices(QStringLiteral("Documents"));
    // Built from the services' app object, so the page, the settings and the event log share one
    // set of services.
    _reception = std::make_unique<Reception>(services->app());
}

void tst_HomePage::makePage()
{
    // Shows the page at 1100 by 700, large enough for the list, the splitter at 300 px and the
    // detail pane to be laid out with real geometry.
    _page = showInWindow(new HomePage(services->app(), *_reception), QSize(1100, 700));
    // Visibility, visualRect and focus checks only mean something once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Creation reads the settings and the log path; let those complete.
    QTRY_VERIFY(!_page->logFilePath().isEmpty());
}

void tst_HomePage::cleanup()
{
    // The window goes first, so the page is destroyed before the reception it was given by
    // reference.
    window.reset();
    _page = nullptr;
    _reception.reset();
    endServices();
}

std::shared_ptr<const Packet> tst_HomePage::publish(const QString &raw, const QString &protocol,
                                                    const QString &source)
{
    auto packet = Packet::received(Packet::currentTimestamp(), protocol, source, raw);
    // The page takes the packet asynchronously, so callers wait on totalCount before reading rows.
    _reception->packetStream()->publish(packet);
    return packet;
}

QString tst_HomePage::rowNumber(int row) const
{
    // NumberRole holds "#n", with n counting packets received since the last clear. After 1001
    // packets the top row reads "#1001" and the bottom row of a full list reads "#2".
    return _page->model()->index(row).data(PacketListModel::NumberRole).toString();
}

QString tst_HomePage::rowText(int row) const
{
    // The display text reads "protocol - source - time - version", with a warning sign and the
    // reason added for an invalid packet.
    return _page->model()->index(row).data(Qt::DisplayRole).toString();
}

void tst_HomePage::fill(int count)
{
    // The target is relative to the current total, so fill works after earlier packets: with 2
    // received and count 3, it waits for 5.
    const qint64 target = _page->totalCount() + count;
    for (int i = 0; i < count; ++i)
        publish(validOru);
    // Packets reach the page asynchronously, so the count is polled until it reaches the target.
    QTRY_COMPARE(_page->totalCount(), target);
    // Rows and labels update at the next frame, so the test waits for it before checking them.
    QVERIFY(waitForFrame(_page));
}

void tst_HomePage::startsEmptyWithDefaults()
{
    makePage();
    QCOMPARE(_page->ip(), QStringLiteral("0.0.0.0"));
    QCOMPARE(_page->port(), 2575);
    QCOMPARE(_page->protocol(), Protocol::Tcp);
    QVERIFY(find<QToolButton>("startButton")->isEnabled());
    QVERIFY(!find<QToolButton>("stopButton")->isEnabled());
    // With no packets, the placeholder label stands in for the list, while the status line and
    // detail pane stay hidden.
    QVERIFY(find<QLabel>("noPacketsLabel")->isVisible());
    QCOMPARE(find<QLabel>("noPacketsLabel")->text(), QStringLiteral("No packets received"));
    QVERIFY(!find<QListView>("packetList")->isVisible());
    QVERIFY(!find<QLabel>("statusLine")->isVisible());
    QVERIFY(!find<PacketDetailPane>("detailPane")->isVisible());
    QCOMPARE(find<QLabel>("totalCount")->text(), QStringLiteral("0"));
    // Tool-button captions break over two lines with an embedded newline.
    QCOMPARE(find<QToolButton>("autoLogButton")->text(), QStringLiteral("Auto\nLog"));
    QCOMPARE(find<QToolButton>("exportTxtButton")->text(), QStringLiteral("Save\nTXT"));
    QCOMPARE(find<QToolButton>("exportJsonButton")->text(), QStringLiteral("Save\nJSON"));
    // The auto-log file sits directly in the Documents folder, and creation only completes once
    // this path is known (makePage waits for it).
    QCOMPARE(_page->logFilePath(),
             services->filePath(QStringLiteral("Documents")) + QStringLiteral("/hl7_auto_log.txt"));
}

void tst_HomePage::threePacketsAfterClearAreNumberedFromTheTop()
{
    makePage();
    const quint16 port = freePort();
    // A port freshly probed free, so Start can bind it.
    _page->setConfiguration(QStringLiteral("127.0.0.1"), port, Protocol::Tcp);
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    // The status text is English and carries the protocol, address and port actually used.
    QTRY_COMPARE(_page->statusText(), QStringLiteral("TCP listening on 127.0.0.1:%1").arg(port));

    // Two packets and a clear beforehand show that numbering and counters restart from zero after
    // Clear.
    fill(2);
    QTest::mouseClick(find<QToolButton>("clearButton"), Qt::LeftButton);
    QCOMPARE(_page->totalCount(), 0);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    // Two framed messages in one write, and a third in a separate write below; the listener must
    // split the byte stream into three packets.
    client.write(mllp(validOru) + mllp(noVersion));
    // The third copy has its version changed to 2.3, so the newest row can be told apart by the
    // end of its text.
    client.write(mllp(QString(validOru).replace(QStringLiteral("2.5.1"), QStringLiteral("2.3"))));
    QTRY_COMPARE(_page->totalCount(), 3);
    QVERIFY(waitForFrame(_page));

    QCOMPARE(_page->model()->rowCount(), 3);
    // Newest first: the third packet received is row 0 with "#3", the first is row 2 with "#1".
    QCOMPARE(rowNumber(0), QStringLiteral("#3"));
    QCOMPARE(rowNumber(1), QStringLiteral("#2"));
    QCOMPARE(rowNumber(2), QStringLiteral("#1"));
    // Row 0 is the 2.3 copy, row 2 the original 2.5.1 message, and row 1 the one with no version.
    QVERIFY(rowText(0).endsWith(QStringLiteral(" - 2.3")));
    QVERIFY(rowText(2).endsWith(QStringLiteral(" - 2.5.1")));
    QVERIFY(rowText(0).startsWith(QStringLiteral("TCP - 127.0.0.1 - ")));
    QCOMPARE(find<QLabel>("totalCount")->text(), QStringLiteral("3"));
    QVERIFY(find<QListView>("packetList")->isVisible());
    QVERIFY(!find<QLabel>("noPacketsLabel")->isVisible());
}

void tst_HomePage::listKeepsTheNewestThousand()
{
    makePage();
    // One more than the list holds, so the oldest packet has to be dropped.
    fill(HomePage::maxPackets + 1);
    QCOMPARE(_page->model()->rowCount(), HomePage::maxPackets);
    // 1001 received and 1000 kept: the top row is "#1001" and the bottom row is "#2", because "#1"
    // was dropped.
    QCOMPARE(rowNumber(0), QStringLiteral("#1001"));
    QCOMPARE(rowNumber(HomePage::maxPackets - 1), QStringLiteral("#2"));
    // The total label counts every packet received, not the rows kept.
    QTRY_COMPARE(find<QLabel>("totalCount")->text(), QStringLiteral("1001"));
}

void tst_HomePage::selectionAtTheEndOfAFullList_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("expected"); // -1: none

    // Row 998 of a full list moves to 999 when a new packet arrives and is still inside the 1000
    // rows.
    QTest::newRow("next to last row moves to the last") << 998 << 999;
    // Row 999 would move to 1000, past the end, so its packet leaves the list and the selection
    // goes with it.
    QTest::newRow("last row is dropped with its packet, the pane saying so") << 999 << -1;
}

void tst_HomePage::selectionAtTheEndOfAFullList()
{
    QFETCH(int, selected);
    QFETCH(int, expected);
    makePage();
    fill(HomePage::maxPackets);
    // Selection is by index in the page's full list, here near the end of a full list.
    _page->selectPacket(selected);
    const auto packet = _page->packets().at(selected);
    auto *pane = find<PacketDetailPane>("detailPane");
    QTRY_COMPARE(pane->packet(), packet);
    QVERIFY(pane->isVisible());

    publish(validOru);
    QTRY_COMPARE(_page->totalCount(), HomePage::maxPackets + 1);
    QVERIFY(waitForFrame(_page));
    QTRY_VERIFY(!find<QLabel>("totalCount")->text().isEmpty());
    auto *list = find<QListView>("packetList");
    auto *note = find<QLabel>("droppedNote");
    // A negative expected index is the dropped-packet case; otherwise the selection has to follow
    // its packet down one row.
    if (expected < 0) {
        QVERIFY(!_page->selectedIndex());
        QVERIFY(list->selectionModel()->selectedRows().isEmpty());
        // The pane keeps the packet it was showing and says that the list no longer holds it.
        QVERIFY(pane->isVisible());
        QCOMPARE(pane->packet(), packet);
        QVERIFY(note->isVisible());
        // The note states the list's limit in words, with a thousands separator.
        QCOMPARE(note->text(),
                 QStringLiteral("No longer in the list, which keeps the newest 1,000 packets"));
        // Choosing another packet shows it without the note.
        _page->selectPacket(0);
        QVERIFY(waitForFrame(_page));
        QCOMPARE(pane->packet(), _page->packets().at(0));
        QVERIFY(!note->isVisible());
    } else {
        // While the packet is still listed, the note stays hidden.
        QVERIFY(!note->isVisible());
        QCOMPARE(_page->selectedIndex(), expected);
        QCOMPARE(_page->packets().at(expected), packet);
        QTRY_COMPARE(pane->packet(), packet);
        QVERIFY(pane->isVisible());
        QCOMPARE(list->selectionModel()->selectedRows().value(0).row(), expected);
    }
}

void tst_HomePage::selectionMovesDownWithItsPacket()
{
    makePage();
    fill(1);
    _page->selectPacket(0);
    const auto packet = _page->packets().at(0);
    publish(noVersion);
    QTRY_COMPARE(_page->totalCount(), 2);
    QVERIFY(waitForFrame(_page));
    // The older packet moves from row 0 to row 1 under the new one, and the selection moves with
    // it.
    QCOMPARE(_page->selectedIndex(), 1);
    auto *pane = find<PacketDetailPane>("detailPane");
    QTRY_COMPARE(pane->packet(), packet);
    QCOMPARE(find<QListView>("packetList")->selectionModel()->selectedRows().value(0).row(), 1);
    // The pane header starts with the protocol and source, followed by the packet's full time
    // stamp.
    QVERIFY(find<QLabel>("detailHeader")
                    ->text()
                    .startsWith(QStringLiteral("TCP from 127.0.0.1 at ")));
}

void tst_HomePage::clickSelectsARowAndASecondClickKeepsIt()
{
    makePage();
    fill(3);
    auto *list = find<QListView>("packetList");
    QTRY_VERIFY(list->isVisible());
    // Rows come from the list's own model, the filter proxy, so the index is built from
    // list->model().
    const QRect row = list->visualRect(list->model()->index(1, 0));
    QVERIFY(row.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(_page->selectedIndex(), 1);
    QTRY_COMPARE(find<PacketDetailPane>("detailPane")->packet(), _page->packets().at(1));

    // A Ctrl-click on the only selected row leaves it selected; severalPacketsSelected checks that
    // the last selected packet cannot be taken out.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, row.center());
    QCOMPARE(_page->selectedIndex(), 1);
    QCOMPARE(list->selectionModel()->selectedRows().value(0).row(), 1);
}

void tst_HomePage::invalidPacketIsCountedAndMarked()
{
    makePage();
    fill(1);
    // Before any error, the error counter uses the page's ordinary text colour.
    QCOMPARE(find<QLabel>("errorCount")->palette().color(QPalette::WindowText),
             _page->palette().color(QPalette::WindowText));
    const auto packet = publish(invalid);
    QTRY_COMPARE(_page->totalCount(), 2);
    QVERIFY(waitForFrame(_page));
    QCOMPARE(_page->errorCount(), 1);
    QTRY_COMPARE(find<QLabel>("errorCount")->text(), QStringLiteral("1"));
    QCOMPARE(find<QLabel>("totalCount")->text(), QStringLiteral("2"));
    // After an error, the counter switches to the same colour used for the invalid row's
    // foreground.
    QCOMPARE(find<QLabel>("errorCount")->palette().color(QPalette::WindowText),
             QColor(0xd3, 0x2f, 0x2f));

    QVERIFY(!packet->isValid());
    // The row shows eight characters of the time stamp starting at index 11; the empty version
    // leaves " - ", and the warning sign and the reason follow with a space on each side.
    const QString expected = QStringLiteral("TCP - 127.0.0.1 - ") + packet->timestamp().mid(11, 8) +
            QStringLiteral(" - ") + QStringLiteral(" \u26a0\ufe0f ") + *packet->errorMessage();
    QCOMPARE(rowText(0), expected);
    const QModelIndex top = _page->model()->index(0);
    // Only invalid rows set ForegroundRole; valid rows leave it unset so the view's ordinary
    // colour applies.
    QCOMPARE(top.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(0xd3, 0x2f, 0x2f));
    QCOMPARE(top.data(PacketListModel::IsValidRole).toBool(), false);
    QVERIFY(!_page->model()->index(1).data(Qt::ForegroundRole).isValid());

    // The header line stays as for any packet; the error stands on a line of its own under it.
    _page->selectPacket(0);
    QTRY_COMPARE(find<PacketDetailPane>("detailPane")->packet(), packet);
    // The reason is kept out of the header line and shown in the separate errorText label.
    QVERIFY(!find<QLabel>("detailHeader")->text().contains(*packet->errorMessage()));
    QCOMPARE(find<QLabel>("errorText")->text(), *packet->errorMessage());
}

void tst_HomePage::emptyVersionRowEndsWithDash()
{
    makePage();
    const auto packet = publish(noVersion);
    QTRY_COMPARE(_page->totalCount(), 1);
    QVERIFY(waitForFrame(_page));
    QVERIFY(packet->isValid());
    // The version of a packet with an empty MSH-12 is a null string rather than a placeholder.
    QCOMPARE(packet->version(), QString());
    // With no version, the row text ends with the separator itself.
    QVERIFY2(rowText(0).endsWith(QStringLiteral(" - ")), qPrintable(rowText(0)));
}

void tst_HomePage::exportButtonsFollowTheList()
{
    makePage();
    auto *txt = find<QToolButton>("exportTxtButton");
    auto *json = find<QToolButton>("exportJsonButton");
    // Export has nothing to write while the list is empty.
    QVERIFY(!txt->isEnabled());
    QVERIFY(!json->isEnabled());
    publish(validOru);
    // The buttons enable once the packet has been taken in, which happens asynchronously, so the
    // check polls.
    QTRY_VERIFY(txt->isEnabled());
    QVERIFY(json->isEnabled());
    // Clear empties the list, and the export buttons turn off again.
    QTest::mouseClick(find<QToolButton>("clearButton"), Qt::LeftButton);
    QTRY_VERIFY(!txt->isEnabled());
    QVERIFY(!json->isEnabled());
}

void tst_HomePage::exportWritesAndConfirms_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("text") << QStringLiteral("exportTxtButton") << QStringLiteral(".txt");
    QTest::newRow("json") << QStringLiteral("exportJsonButton") << QStringLiteral(".json");
}

void tst_HomePage::exportWritesAndConfirms()
{
    QFETCH(QString, button);
    QFETCH(QString, suffix);
    makePage();
    fill(2);
    auto *exportButton = find<QToolButton>(button);
    QTRY_VERIFY(exportButton->isEnabled());
    QTest::mouseClick(exportButton, Qt::LeftButton);
    // Export files go into the Documents folder and are named hl7_packets_ followed by a number,
    // with the format's suffix.
    const QString prefix = QStringLiteral("Saved to: ") +
            services->filePath(QStringLiteral("Documents")) + QStringLiteral("/hl7_packets_");
    QTRY_VERIFY2(window->statusBar()->currentMessage().startsWith(prefix),
                 qPrintable(window->statusBar()->currentMessage()));
    const QString path =
            window->statusBar()->currentMessage().mid(QStringLiteral("Saved to: ").size());
    QVERIFY(path.endsWith(suffix));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file must contain the packet's control ID, whatever the format.
    QVERIFY(file.readAll().contains("MSG0001"));
}

void tst_HomePage::logButtonsFollowAutoLog()
{
    makePage();
    auto *copyPath = find<QToolButton>("copyPathButton");
    auto *openFolder = find<QToolButton>("openFolderButton");
    auto *autoLog = find<QToolButton>("autoLogButton");
    // The path buttons belong to auto-logging and stay hidden while it is off.
    QVERIFY(!copyPath->isVisible());
    QVERIFY(!openFolder->isVisible());

    QTest::mouseClick(autoLog, Qt::LeftButton);
    QTRY_VERIFY(copyPath->isVisible());
    QVERIFY(openFolder->isVisible());
    QVERIFY(_page->autoLogEnabled());
    QCOMPARE(copyPath->text(), QStringLiteral("Copy\nPath"));
    // The accessible name joins the two caption lines with a space instead of a newline.
    QCOMPARE(copyPath->accessibleName(), QStringLiteral("Copy Path"));

    QTest::mouseClick(copyPath, Qt::LeftButton);
    // Copy Path puts the auto-log file's full path on the clipboard and confirms in the status
    // bar.
    QCOMPARE(QGuiApplication::clipboard()->text(), _page->logFilePath());
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Path copied to clipboard"));

    UrlCatcher catcher;
    // Routing file URLs to the catcher records what Open Folder asks for without starting a
    // desktop application; the handler is removed again straight after.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QTest::mouseClick(openFolder, Qt::LeftButton);
    QTRY_COMPARE(catcher.urls.size(), 1);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Open Folder opens the Documents folder, not the log file itself.
    QCOMPARE(catcher.urls.first(),
             QUrl::fromLocalFile(services->filePath(QStringLiteral("Documents"))));

    QTest::mouseClick(autoLog, Qt::LeftButton);
    QTRY_VERIFY(!copyPath->isVisible());
    QVERIFY(!openFolder->isVisible());
    QVERIFY(!_page->autoLogEnabled());

    // The switch is stored for the next start.
    SettingsService settings = services->settings();
    QObject context;
    std::optional<bool> stored;
    // Reads the stored value through the settings service; the callback runs later, bound to the
    // context object.
    settings.getAutoLog(&context, [&](const Outcome<bool> &value) { stored = value.value(); });
    QTRY_VERIFY(stored.has_value());
    QCOMPARE(*stored, false);
}

void tst_HomePage::storedSettingsAreReadAtCreation()
{
    SettingsService settings = services->settings();
    QObject context;
    int saved = 0;
    // Both settings are saved before the page exists, and the test waits until both saves have
    // completed.
    settings.saveAutoAck(true, &context, [&](const Outcome<Done> &) { ++saved; });
    settings.saveAutoLog(true, &context, [&](const Outcome<Done> &) { ++saved; });
    QTRY_COMPARE(saved, 2);
    // The reception starts with auto-acknowledge off; only the page's reading of the settings
    // turns it on.
    QVERIFY(!_reception->configuration().autoAck);

    makePage();
    // Creation copies the stored auto-ack into the reception's configuration and the stored
    // auto-log into the page.
    QTRY_VERIFY(_reception->configuration().autoAck);
    QTRY_VERIFY(_page->autoLogEnabled());
    QTRY_VERIFY(find<QToolButton>("copyPathButton")->isVisible());
}

void tst_HomePage::protocolOtherThanTcpStartsUdp()
{
    makePage();
    QUdpSocket probe;
    // Binding a UDP socket to port 0 and closing it yields a UDP port that was just free.
    QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
    const quint16 port = probe.localPort();
    probe.close();
    _page->setConfiguration(QStringLiteral("127.0.0.1"), port,
                            protocolFromText(QStringLiteral("udp")));
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_COMPARE(_page->statusText(), QStringLiteral("UDP listening on 127.0.0.1:%1").arg(port));
    // The status shows at the next frame.
    QVERIFY(waitForFrame(_page));
    QTRY_VERIFY(find<QToolButton>("stopButton")->isEnabled());
    QVERIFY(!find<QToolButton>("startButton")->isEnabled());
    QCOMPARE(find<QLabel>("statusLine")->text(), _page->statusText());
    QVERIFY(find<QLabel>("statusLine")->isVisible());

    QUdpSocket sender;
    // UDP carries one message per datagram, sent unframed, unlike the framed TCP writes.
    sender.writeDatagram(validOru.toLatin1(), QHostAddress::LocalHost, port);
    QTRY_COMPARE(_page->totalCount(), 1);
    QVERIFY(waitForFrame(_page));
    // The packet records the protocol it arrived by.
    QCOMPARE(_page->packets().at(0)->protocol(), QStringLiteral("UDP"));
}

void tst_HomePage::failedStartShowsItsErrorAndKeepsStart()
{
    makePage();
    QTcpServer occupant;
    // The occupant holds the port, so the page's listen on it fails.
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    _page->setConfiguration(QStringLiteral("127.0.0.1"), occupant.serverPort(), Protocol::Tcp);
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    // A failed start puts "TCP Error: " and the reason in the status text.
    QTRY_VERIFY(_page->statusText().startsWith(QStringLiteral("TCP Error: ")));
    QTRY_COMPARE(find<QLabel>("statusLine")->text(), _page->statusText());
    // After a failure the reception stays stopped, Start stays available and Stop stays off.
    QVERIFY(!_reception->isRunning());
    QVERIFY(find<QToolButton>("startButton")->isEnabled());
    QVERIFY(!find<QToolButton>("stopButton")->isEnabled());
}

void tst_HomePage::clearWhileListening()
{
    makePage();
    const quint16 port = freePort();
    _page->setConfiguration(QStringLiteral("127.0.0.1"), port, Protocol::Tcp);
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_VERIFY(_page->statusText().startsWith(QStringLiteral("TCP listening on ")));
    const QString status = _page->statusText();
    fill(3);
    // A selection and an error exist before the clear, so the test can show that Clear resets
    // both.
    _page->selectPacket(1);
    publish(invalid);
    QTRY_COMPARE(_page->errorCount(), 1);
    QVERIFY(waitForFrame(_page));

    QTest::mouseClick(find<QToolButton>("clearButton"), Qt::LeftButton);
    QCOMPARE(_page->totalCount(), 0);
    QCOMPARE(_page->errorCount(), 0);
    QVERIFY(!_page->selectedIndex());
    QTRY_VERIFY(find<QLabel>("noPacketsLabel")->isVisible());
    QCOMPARE(find<QLabel>("totalCount")->text(), QStringLiteral("0"));
    QCOMPARE(find<QLabel>("errorCount")->text(), QStringLiteral("0"));
    QVERIFY(!find<PacketDetailPane>("detailPane")->isVisible());
    // Clear leaves the listener and its status untouched.
    QCOMPARE(_page->statusText(), status);
    QVERIFY(_reception->isRunning());
    QVERIFY(find<QToolButton>("stopButton")->isEnabled());

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    client.write(mllp(validOru));
    QTRY_COMPARE(_page->totalCount(), 1);
    QVERIFY(waitForFrame(_page));
    // Numbering after Clear restarts at "#1", even though the listener kept running.
    QCOMPARE(rowNumber(0), QStringLiteral("#1"));
}

void tst_HomePage::stoppedTextKeepsItsLanguage()
{
    makePage();
    _page->setConfiguration(QStringLiteral("127.0.0.1"), freePort(), Protocol::Tcp);
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_VERIFY(find<QToolButton>("stopButton")->isEnabled());
    QTest::mouseClick(find<QToolButton>("stopButton"), Qt::LeftButton);
    QVERIFY(!_reception->isRunning());
    // Stop sets the status line to "Stopped" in the language in force at that moment.
    QTRY_COMPARE(find<QLabel>("statusLine")->text(), QStringLiteral("Stopped"));
    QVERIFY(find<QToolButton>("startButton")->isEnabled());

    // Switching to Turkish translates the buttons and labels, but the status line keeps the text
    // it was given.
    switchInterfaceLanguage(QStringLiteral("tr"));
    QCOMPARE(find<QToolButton>("startButton")->text(), QStringLiteral("Başlat"));
    QCOMPARE(find<QToolButton>("autoLogButton")->text(), QStringLiteral("Otomatik\nKayıt"));
    QCOMPARE(find<QLabel>("noPacketsLabel")->text(), QStringLiteral("Paket alınmadı"));
    QCOMPARE(find<QLabel>("statusLine")->text(), QStringLiteral("Stopped"));

    // Stop given while Turkish is in force keeps its Turkish text after the switch back.
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_VERIFY(find<QToolButton>("stopButton")->isEnabled());
    QTest::mouseClick(find<QToolButton>("stopButton"), Qt::LeftButton);
    // Stopped while Turkish is in force, the status is set in Turkish.
    QTRY_COMPARE(find<QLabel>("statusLine")->text(), QStringLiteral("Durduruldu"));
    switchInterfaceLanguage(QStringLiteral("en"));
    QCOMPARE(find<QLabel>("statusLine")->text(), QStringLiteral("Durduruldu"));
    QCOMPARE(find<QToolButton>("startButton")->text(), QStringLiteral("Start"));
}

void tst_HomePage::detailPaneViews_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("formatted");

    // The formatted view puts a line break where a segment CR stood.
    QTest::newRow("segments separated by CR")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|1||ADT^A01|1|P|2.4\rPID|1\rPV1|1")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|1||ADT^A01|1|P|2.4\nPID|1\nPV1|1");
    // With CR LF, both characters become line breaks, giving an empty line between segments.
    QTest::newRow("segments separated by CR LF")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|1||ADT^A01|1|P|2.4\r\nPID|1")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|1||ADT^A01|1|P|2.4\n\nPID|1");
    // One segment with no CR shows unchanged.
    QTest::newRow("no CR at all") << QStringLiteral("MSH|^~\\&|A|B|C|D|1||ADT^A01|1|P|2.4")
                                  << QStringLiteral("MSH|^~\\&|A|B|C|D|1||ADT^A01|1|P|2.4");
}

void tst_HomePage::detailPaneViews()
{
    QFETCH(QString, raw);
    QFETCH(QString, formatted);
    makePage();
    const auto packet = publish(raw);
    QTRY_COMPARE(_page->totalCount(), 1);
    QVERIFY(waitForFrame(_page));
    _page->selectPacket(0);
    auto *pane = find<PacketDetailPane>("detailPane");
    QTRY_VERIFY(pane->isVisible());
    auto *rawView = find<MessageTextView>("rawView");
    auto *formattedView = find<MessageTextView>("formattedView");
    // The raw view keeps the exact received text in its rawText property, even where its visible
    // text is decoded differently.
    QCOMPARE(rawView->property("rawText").toString(), raw);
    QCOMPARE(formattedView->toPlainText(), formatted);
    // Lines are newlines plus one: three segments separated by two breaks make three lines.
    QCOMPARE(formattedView->lineCount(), formatted.count(QLatin1Char('\n')) + 1);
    QVERIFY(rawView->isReadOnly());
    QVERIFY(formattedView->isReadOnly());
    // The header names protocol and source and ends with the packet's full time stamp.
    QCOMPARE(find<QLabel>("detailHeader")->text(),
             QStringLiteral("TCP from 127.0.0.1 at ") + packet->timestamp());
}

void tst_HomePage::copyPutsTheRawTextOnTheClipboard()
{
    makePage();
    publish(validOru);
    QTRY_COMPARE(_page->totalCount(), 1);
    QVERIFY(waitForFrame(_page));
    _page->selectPacket(0);
    QTRY_VERIFY(find<PacketDetailPane>("detailPane")->isVisible());
    // Clearing first means the clipboard can only match if Copy wrote it.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(find<QToolButton>("copyButton"), Qt::LeftButton);
    // Copy puts the packet's text on the clipboard exactly as received, CRs included.
    QCOMPARE(QGuiApplication::clipboard()->text(), validOru);
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Copied to clipboard"));
}

void tst_HomePage::modelPassesTheTester()
{
    makePage();
    // The tester checks the model's signals and structure on every change, so the overflow, the
    // error, the clear and the refill below all pass through it.
    QAbstractItemModelTester tester(_page->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Five packets past the limit force rows to be removed at the bottom while new ones go in at
    // the top.
    fill(HomePage::maxPackets + 5);
    publish(invalid);
    QTRY_COMPARE(_page->errorCount(), 1);
    QVERIFY(waitForFrame(_page));
    QTest::mouseClick(find<QToolButton>("clearButton"), Qt::LeftButton);
    fill(2);
    QCOMPARE(_page->model()->rowCount(), 2);
}

void tst_HomePage::exportFailureIsShown_data()
{
    QTest::addColumn<bool>("hasFolder");
    QTest::addColumn<QString>("button");
    // A Documents path set but absent from disk; the TXT and JSON rows share the folder, the third
    // row has no folder at all.
    QTest::newRow("TXT into a folder missing on disk") << true << "exportTxtButton";
    QTest::newRow("JSON into a folder missing on disk") << true << "exportJsonButton";
    QTest::newRow("no Documents folder") << false << "exportTxtButton";
}

void tst_HomePage::exportFailureIsShown()
{
    QFETCH(bool, hasFolder);
    QFETCH(QString, button);
    makePage();
    fill(1);
    // This folder is never created, so a write into it has to fail.
    const QString missing = services->filePath(QStringLiteral("gone"));
    // An empty string stands for having no Documents folder, which gives its own message.
    services->setDocuments(hasFolder ? missing : QString());
    // A fixed clock makes the export file name predictable: hl7_packets_ followed by this clock
    // value and the suffix.
    services->setClock(qint64(1765000000789));
    window->statusBar()->clearMessage();
    QTest::mouseClick(find<QToolButton>(button), Qt::LeftButton);
    const QString extension = button == QStringLiteral("exportTxtButton") ? QStringLiteral(".txt")
                                                                          : QStringLiteral(".json");
    const QString expected = hasFolder
            ? QStringLiteral("Could not save: ") + missing +
                    QStringLiteral("/hl7_packets_1765000000789") + extension
            : QStringLiteral("Could not save: There is no Documents folder");
    QTRY_COMPARE(window->statusBar()->currentMessage(), expected);
    // The failed export must not create the missing folder.
    QVERIFY(!QFileInfo::exists(missing));
}

void tst_HomePage::folderMissingOnDiskStillShowsLogButtons()
{
    // The Documents path is set before makePage, because the page derives the log path from it at
    // creation.
    const QString missing = services->filePath(QStringLiteral("gone"));
    services->setDocuments(missing);
    makePage();
    QCOMPARE(_page->logFilePath(), missing + QStringLiteral("/hl7_auto_log.txt"));
    QTest::mouseClick(find<QToolButton>("autoLogButton"), Qt::LeftButton);
    QTRY_VERIFY(find<QToolButton>("copyPathButton")->isVisible());
    QVERIFY(find<QToolButton>("openFolderButton")->isVisible());
    // Packets keep arriving; their appends fail quietly.
    fill(2);
    // Appends are written asynchronously, so the test waits for pending file work before checking
    // the disk.
    services->waitForFiles();
    // Failed appends leave no trace: the missing folder is still not created.
    QVERIFY(!QFileInfo::exists(missing));
}

void tst_HomePage::unwritableSettingsStillSwitchAutoLog()
{
    makePage();
    // A settings folder whose path is a regular file: no write reaches the disk, whoever runs.
    QFile blocker(services->filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Settings now point into a folder whose path is a regular file, so writing them fails.
    services->reopenSettings(services->filePath(QStringLiteral("blocker/settings.json")));

    QTest::mouseClick(find<QToolButton>("autoLogButton"), Qt::LeftButton);
    QTRY_VERIFY(_page->autoLogEnabled());
    // The failed write is reported with the folder it could not create, yet the switch itself
    // takes effect.
    QTRY_COMPARE(
            window->statusBar()->currentMessage(),
            QStringLiteral("Settings could not be written to disk: Cannot create the folder ") +
                    blocker.fileName());
    fill(1);
    services->waitForFiles();
    // The auto-log still writes to its own file, which does not depend on the settings being
    // stored.
    QVERIFY(QFileInfo::exists(_page->logFilePath()));
}

void tst_HomePage::namedForScreenReaders_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("errors");
    QTest::addColumn<QString>("listening");
    // The last column holds the listening status as shown in that language, with %1 standing for
    // the port.
    QTest::newRow("en") << "en"
                        << "Packets"
                        << "Total 3"
                        << "Errors 1"
                        << "TCP listening on 127.0.0.1:%1";
    QTest::newRow("tr") << "tr"
                        << "Paketler"
                        << "Toplam 3"
                        << "Hatalar 1"
                        << "TCP, 127.0.0.1:%1 adresinde dinleniyor";
}

void tst_HomePage::namedForScreenReaders()
{
    QFETCH(QString, language);
    QFETCH(QString, list);
    QFETCH(QString, total);
    QFETCH(QString, errors);
    QFETCH(QString, listening);
    makePage();
    publish(validOru);
    publish(invalid);
    publish(validOru);
    QTRY_COMPARE(_page->totalCount(), 3);
    QVERIFY(waitForFrame(_page));
    // The language switches after the packets arrive, so the names must be rebuilt for the new
    // language rather than only set at creation.
    switchInterfaceLanguage(language);
    // The list, the counters and the status line carry accessible names, and the counters' names
    // include their numbers.
    QCOMPARE(find<QListView>("packetList")->accessibleName(), list);
    QCOMPARE(find<QLabel>("totalCount")->accessibleName(), total);
    QCOMPARE(find<QLabel>("errorCount")->accessibleName(), errors);

    const quint16 port = freePort();
    _page->setConfiguration(QStringLiteral("127.0.0.1"), port, Protocol::Tcp);
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_VERIFY(!_page->statusText().isEmpty());
    QVERIFY(waitForFrame(_page));
    // Kept in English, shown and named in the interface language.
    QCOMPARE(_page->statusText(), QStringLiteral("TCP listening on 127.0.0.1:%1").arg(port));
    QCOMPARE(find<QLabel>("statusLine")->text(), listening.arg(port));
    QCOMPARE(find<QLabel>("statusLine")->accessibleName(), listening.arg(port));
}

void tst_HomePage::shortMessageDurations_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("milliseconds");
    // The path-copied message lasts 1 s and the export confirmation 4 s.
    QTest::newRow("path copied: 1 s") << "copyPathButton" << 1000;
    QTest::newRow("export saved: 4 s") << "exportTxtButton" << 4000;
}

void tst_HomePage::shortMessageDurations()
{
    QFETCH(QString, button);
    QFETCH(int, milliseconds);
    makePage();
    fill(1);
    QTest::mouseClick(find<QToolButton>("autoLogButton"), Qt::LeftButton);
    QTRY_VERIFY(find<QToolButton>("copyPathButton")->isVisible());
    // Clearing first makes the next wait see the new message appear before timing its
    // disappearance.
    window->statusBar()->clearMessage();

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(find<QToolButton>(button), Qt::LeftButton);
    QTRY_VERIFY(!window->statusBar()->currentMessage().isEmpty());
    // The wait allows ten seconds beyond the duration, so a slow machine does not fail it; only
    // ending too early is checked.
    QTRY_VERIFY_WITH_TIMEOUT(window->statusBar()->currentMessage().isEmpty(), milliseconds + 10000);
    // The toolkit's coarse timers may end up to a twentieth early; never more.
    QVERIFY2(clock.elapsed() >= milliseconds * 95 / 100,
             qPrintable(QString::number(clock.elapsed())));
}

void tst_HomePage::errorReasonsAndRowTooltips_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("error"); // "" for a valid packet

    // A valid packet's tooltip gives MSH-9 and MSH-10 on two labelled lines.
    QTest::newRow("valid: type and control ID")
            << "en" << validOru << "Message type: ORU^R01\nControl ID: MSG0001"
            << "";
    QTest::newRow("valid, in Turkish")
            << "tr" << validOru << "Mesaj türü: ORU^R01\nKontrol numarası: MSG0001"
            << "";
    // Without an MSH-10, the tooltip holds only the message type line.
    QTest::newRow("valid without a control ID") << "en"
                                                << "MSH|^~\\&|A|B|C|D|1||ADT^A01"
                                                << "Message type: ADT^A01"
                                                << "";
    QTest::newRow("no header: the error alone") << "en" << invalid << "Missing MSH segment"
                                                << "Missing MSH segment";
    // A header that stops before MSH-9 fails with its own reason.
    QTest::newRow("header cut before MSH-9") << "en"
                                             << "MSH|^~\\&|A|B|C|D|20240101"
                                             << "Incomplete MSH fields"
                                             << "Incomplete MSH fields";
    // Shown in Turkish, kept in English for the exports and the auto-log.
    QTest::newRow("no header, in Turkish") << "tr" << invalid << "MSH segmenti eksik"
                                           << "MSH segmenti eksik";
    QTest::newRow("header cut before MSH-9, in Turkish") << "tr"
                                                         << "MSH|^~\\&|A|B|C|D|20240101"
                                                         << "MSH alanları eksik"
                                                         << "MSH alanları eksik";
}

void tst_HomePage::errorReasonsAndRowTooltips()
{
    QFETCH(QString, language);
    QFETCH(QString, raw);
    QFETCH(QString, toolTip);
    QFETCH(QString, error);
    makePage();
    // The language switches before the packet arrives, so the row and pane are built in that
    // language.
    switchInterfaceLanguage(language);
    const auto packet = publish(raw);
    QTRY_COMPARE(_page->totalCount(), 1);
    QVERIFY(waitForFrame(_page));
    // The tooltip is the row's ToolTipRole in the model, not a widget property.
    QCOMPARE(_page->model()->index(0).data(Qt::ToolTipRole).toString(), toolTip);

    _page->selectPacket(0);
    QTRY_COMPARE(find<PacketDetailPane>("detailPane")->packet(), packet);
    auto *errorText = find<QLabel>("errorText");
    // The error line shows only for an invalid packet, and for a valid one its text and name are
    // empty.
    QCOMPARE(errorText->isVisible(), !error.isEmpty());
    QCOMPARE(errorText->text(), error);
    QCOMPARE(errorText->accessibleName(), error);
    if (!error.isEmpty())
        QCOMPARE(errorText->palette().color(QPalette::WindowText), QColor(0xd3, 0x2f, 0x2f));
    // The row text is the same as ever, with the reason in the interface language.
    const QString row = _page->model()->index(0).data(Qt::DisplayRole).toString();
    // The model's row text is the same as the static rowText built from the packet.
    QCOMPARE(row, PacketListModel::rowText(*packet));
    QCOMPARE(row.endsWith(QStringLiteral(" \u26a0\ufe0f ") + error), !error.isEmpty());
    if (!error.isEmpty()) {
        // The stored reason stays in English (starting "Missing" or "Incomplete") even when rows
        // show it in Turkish.
        QVERIFY(packet->errorMessage()->startsWith(u"Missing") ||
                packet->errorMessage()->startsWith(u"Incomplete"));
        // The JSON form of the packet carries the English reason in its errorMessage field.
        QVERIFY(packet->toJson().dump().find("\"errorMessage\":\"" +
                                             packet->errorMessage()->toStdString()) !=
                std::string::npos);
    }
}

QStringList tst_HomePage::shownRows() const
{
    QStringList rows;
    const PacketFilterProxy *shown = _page->shownModel();
    for (int row = 0; row < shown->rowCount(); ++row) {
        const QString raw = shown->packetAt(row)->rawData();
        // Takes the first segment, up to the first CR, and splits it on "|". Because MSH-1 is the
        // separator itself, index 9 is MSH-10: for validOru it is "MSG0001".
        const QStringList fields = raw.section(u'\r', 0, 0).split(u'|');
        // A first segment with fewer than ten fields is given back whole; the headerless
        // "PID|1||MRN9||NOHEADER" splits into six fields and is returned as it stands.
        rows << (fields.size() > 9 ? fields.at(9) : fields.join(u'|'));
    }
    return rows;
}

// Four packets, newest first: an invalid one, a Turkish name in UTF-8 from another host, a
// YILMAZ and a KOWALSKI.
void tst_HomePage::publishFilterFixture()
{
    publish(QStringLiteral("MSH|^~\\&|LAB|X|LIS|Y|20240101||ORU^R01|K1|P|2.5\r"
                           "PID|1||MRN100234^^^GENHOSP^MR||KOWALSKI^ANNA^MARIA"));
    publish(QStringLiteral("MSH|^~\\&|LAB|X|LIS|Y|20240101||ORU^R01|Y2|P|2.5\r"
                           "PID|1||MRN7||YILMAZ^AYSE"));
    publish(QString::fromLatin1(QStringLiteral("MSH|^~\\&|ADT|X|LIS|Y|20240101||ADT^A01|S3|P|2.5\r"
                                               "PID|1||MRN8||ŞAHİN^ALİ")
                                        .toUtf8()),
            QStringLiteral("TCP"), QStringLiteral("10.0.4.7"));
    // Published last, the headerless packet is newest and heads the list.
    publish(QStringLiteral("PID|1||MRN9||NOHEADER"));
    QTRY_COMPARE(_page->totalCount(), 4);
    QVERIFY(waitForFrame(_page));
}

void tst_HomePage::setFilter(const QString &text, bool errorsOnly)
{
    // Setting the toggle before the text means the frame waited for below applies both.
    find<QCheckBox>("errorsOnlyToggle")->setChecked(errorsOnly);
    find<QLineEdit>("filterField")->setText(text);
    QVERIFY(waitForFrame(_page));
}

void tst_HomePage::filterShowsMatchingPackets_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("errorsOnly");
    QTest::addColumn<QStringList>("shown");

    // The headerless packet, as shownRows reports it.
    const QString invalidRow = QStringLiteral("PID|1||MRN9||NOHEADER");
    // Rows come newest first, so the headerless packet leads and K1, published first, ends the
    // list.
    QTest::newRow("empty: everything") << "" << false << QStringList {invalidRow, "S3", "Y2", "K1"};
    QTest::newRow("a word in the text") << "kowalski" << false << QStringList {"K1"};
    QTest::newRow("the source address") << "10.0.4" << false << QStringList {"S3"};
    // Words are matched independently and must all match: the ORU type and a given name together
    // pick out K1.
    QTest::newRow("several words, all must match") << "oru^r01 anna" << false << QStringList {"K1"};
    QTest::newRow("several words, one missing") << "anna smith" << false << QStringList {};
    QTest::newRow("plain i matches I") << "yilmaz" << false << QStringList {"Y2"};
    QTest::newRow("dotless ı does not match I") << "yılmaz" << false << QStringList {};
    QTest::newRow("Turkish ş matches Ş") << "şah" << false << QStringList {"S3"};
    QTest::newRow("plain i matches İ, its lower case in Turkish")
            << "şahin" << false << QStringList {"S3"};
    QTest::newRow("capital I does not match İ") << "ŞAHIN" << false << QStringList {};
    QTest::newRow("İ matches itself") << "ŞAHİN" << false << QStringList {"S3"};
    // Errors only keeps invalid packets, and an empty text adds no further condition.
    QTest::newRow("errors only") << "" << true << QStringList {invalidRow};
    QTest::newRow("errors only and a word it has")
            << "noheader" << true << QStringList {invalidRow};
    QTest::newRow("errors only and a word of a valid packet") << "anna" << true << QStringList {};
    // The warning reason is part of the row text, so the filter finds invalid packets by it.
    QTest::newRow("the row's warning sign") << "missing msh" << false << QStringList {invalidRow};
}

void tst_HomePage::filterShowsMatchingPackets()
{
    QFETCH(QString, filter);
    QFETCH(bool, errorsOnly);
    QFETCH(QStringList, shown);
    makePage();
    // A tester on the proxy checks its signals while the filter and new packets change what it
    // shows.
    QAbstractItemModelTester tester(_page->shownModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    publishFilterFixture();
    setFilter(filter, errorsOnly);
    QCOMPARE(shownRows(), shown);
    // The count label reports rows shown against packets listed, here out of 4.
    QCOMPARE(find<QLabel>("shownOf")->text(), QStringLiteral("%1 of 4 shown").arg(shown.size()));
    // The counters count everything received, the list holds everything listed.
    QCOMPARE(find<QLabel>("totalCount")->text(), QStringLiteral("4"));
    QCOMPARE(find<QLabel>("errorCount")->text(), QStringLiteral("1"));
    // Filtering hides rows in the proxy only; the full model still holds all four.
    QCOMPARE(_page->model()->rowCount(), 4);

    // Packets that arrive are filtered as they come, at the next frame.
    publish(validOru);
    QTRY_COMPARE(_page->totalCount(), 5);
    QVERIFY(waitForFrame(_page));
    // Whether the new ORU passes is worked out with the same filter class, so the data rows need
    // not list it.
    const bool oruShown =
            PacketFilter(filter, errorsOnly).matches(*_page->packets().at(0), rowText(0));
    // When it passes, the new packet is newest and goes ahead of the earlier matches.
    QCOMPARE(shownRows(), oruShown ? QStringList {"MSG0001"} + shown : shown);
    QCOMPARE(find<QLabel>("shownOf")->text(),
             QStringLiteral("%1 of 5 shown").arg(shown.size() + (oruShown ? 1 : 0)));
}

void tst_HomePage::filterFindsWhatTheViewsShow_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shown");

    // U1's name is UTF-8 with an empty MSH-18, so the default decoding reads it as UTF-8 and the
    // filter finds it by the decoded name.
    QTest::newRow("a UTF-8 name as the views show it") << "ŞAHİN" << QStringList {"U1"};
    QTest::newRow("the same in lower case") << "şahin" << QStringList {"U1"};
    // I1 declares 8859/9 and U2 declares UTF-8, so after decoding both carry the same name and
    // both match.
    QTest::newRow("both copies of a name, each as the views decode it")
            << "müller" << QStringList {"I1", "U2"};
    // I2 has no MSH-18 and is not valid UTF-8, so its text falls back to Latin-1, and the filter
    // matches that reading.
    QTest::newRow("ISO-8859-9 without MSH-18 reads as Latin-1")
            << QString::fromUtf8("þahýn") << QStringList {"I2"};
    // The filter also searches the text as received, so the UTF-8 bytes read as Latin-1 characters
    // still match U2.
    QTest::newRow("the UTF-8 bytes as Latin-1 still match")
            << QString::fromLatin1(QByteArray("MÜLLER")) << QStringList {"U2"};
}

// The filter searches each packet's text as the views decode it by default, whatever the pane's
// "Show as" choice, and its text as received.
void tst_HomePage::filterFindsWhatTheViewsShow()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, shown);
    makePage();
    // Six pipes after "2.5" put characterSet into MSH-18, and the name follows in PID-5.
    const auto message = [](const char *controlId, const char *characterSet,
                            const QByteArray &pid) {
        return QString::fromLatin1(QByteArray("MSH|^~\\&|LAB|X|LIS|Y|20240101||ADT^A01|") +
                                   controlId + "|P|2.5||||||" + characterSet + "\rPID|1||1||" +
                                   pid);
    };
    // Given as escaped single bytes with an empty MSH-18.
    publish(message("I2", "",
                    "\xde"
                    "AH\xdd"
                    "N^ALI"));
    // The source literal gives UTF-8 bytes, and fromLatin1 keeps them one byte per character, as
    // received text holds them.
    publish(message("U2", "UNICODE UTF-8", "MÜLLER^HANS"));
    // The same name in single bytes, this time declaring 8859/9 in MSH-18.
    publish(message("I1", "8859/9", "M\xdcLLER^HANS"));
    // Published last, U1 is the newest row; shownRows lists matches newest first.
    publish(message("U1", "", "ŞAHİN^AYŞE"));
    QTRY_COMPARE(_page->totalCount(), 4);
    // Waits until no redraw is still pending, so the filter and the pane work on all four packets.
    QTRY_VERIFY(!_page->redrawPending());
    _page->selectPacket(0);
    auto *pane = find<PacketDetailPane>("detailPane");
    QTRY_VERIFY(pane->isVisible());
    // The filter result must not change with the pane's choice, so every encoding gives the same
    // rows.
    for (TextEncoding encoding : textEncodings()) {
        pane->setTextEncoding(encoding);
        setFilter(filter);
        QCOMPARE(shownRows(), shown);
        // The filter is cleared between encodings, so the next setFilter starts from the full
        // list.
        setFilter(QString());
    }
}

void tst_HomePage::filterHidesTheSelectionAndKeepsAShownOne()
{
    makePage();
    publishFilterFixture();
    auto *pane = find<PacketDetailPane>("detailPane");

    // Kept by the filter: the selection stays on its packet and follows it as packets arrive.
    _page->selectPacket(2); // Y2
    const auto yilmaz = _page->packets().at(2);
    QTRY_COMPARE(pane->packet(), yilmaz);
    // Y2 matches, so it stays selected at its full-list index.
    setFilter(QStringLiteral("yilmaz"));
    QCOMPARE(_page->selectedPacket(), yilmaz);
    // Selection indices refer to the full list, not to the rows the filter shows.
    QCOMPARE(_page->selectedIndex(), 2);
    QVERIFY(pane->isVisible());
    publish(validOru);
    publish(QStringLiteral("MSH|^~\\&|A|B|C|D|1||ADT^A01|Y5|P|2.5\rPID|1||1||YILMAZ"));
    QTRY_COMPARE(_page->totalCount(), 6);
    QVERIFY(waitForFrame(_page));
    // The new ORU is hidden and the new YILMAZ packet shows above Y2.
    QCOMPARE(shownRows(), (QStringList {"Y5", "Y2"}));
    // Two packets arrived above Y2, so its full-list index went from 2 to 4 while the selection
    // stayed on it.
    QCOMPARE(_page->selectedIndex(), 4);
    QCOMPARE(_page->selectedPacket(), yilmaz);
    QCOMPARE(pane->packet(), yilmaz);

    // Hidden by the filter: unselected, the pane empty; showing it again does not select it.
    setFilter(QStringLiteral("kowalski"));
    // A filter that hides the selected packet drops the selection and empties the pane.
    QVERIFY(!_page->selectedIndex());
    QVERIFY(!_page->selectedPacket());
    QVERIFY(!pane->isVisible());
    setFilter(QString());
    QVERIFY(!_page->selectedIndex());
    QVERIFY(!pane->isVisible());

    // A hidden packet cannot be selected.
    setFilter(QStringLiteral("kowalski"));
    // The list is now Y5, the ORU, the headerless packet, S3, Y2 and K1; index 2 is the headerless
    // packet, which kowalski hides, so the call selects nothing.
    _page->selectPacket(2);
    QVERIFY(!_page->selectedIndex());
}

void tst_HomePage::clearKeepsTheFilter()
{
    makePage();
    publishFilterFixture();
    // "ORU" matches the two ORU^R01 packets, Y2 and K1, but not the ADT packet S3 or the
    // headerless one.
    setFilter(QStringLiteral("ORU"));
    QCOMPARE(shownRows(), (QStringList {"Y2", "K1"}));
    QTest::mouseClick(find<QToolButton>("clearButton"), Qt::LeftButton);
    QVERIFY(waitForFrame(_page));
    QCOMPARE(_page->totalCount(), 0);
    QCOMPARE(_page->shownModel()->rowCount(), 0);
    QCOMPARE(find<QLineEdit>("filterField")->text(), QStringLiteral("ORU"));
    // The count label reads zero of zero, and the text field keeps "ORU".
    QCOMPARE(find<QLabel>("shownOf")->text(), QStringLiteral("0 of 0 shown"));

    publish(noVersion); // ADT: hidden
    publish(validOru);
    QTRY_COMPARE(_page->totalCount(), 2);
    QVERIFY(waitForFrame(_page));
    // The kept filter still applies to new arrivals, so only the ORU shows.
    QCOMPARE(shownRows(), QStringList {"MSG0001"});
    QCOMPARE(find<QLabel>("shownOf")->text(), QStringLiteral("1 of 2 shown"));
    // The hidden ADT was "#1" after the clear, so the ORU shown is "#2".
    QCOMPARE(rowNumber(0), QStringLiteral("#2"));
}

void tst_HomePage::exportsWriteEveryListedPacket()
{
    makePage();
    publishFilterFixture();
    // Clears the status first so the wait sees the new message. Returns an empty array on timeout
    // or an unreadable file, so a failed export shows up as a mismatch.
    const auto exportText = [this] {
        window->statusBar()->clearMessage();
        QTest::mouseClick(find<QToolButton>("exportTxtButton"), Qt::LeftButton);
        if (!QTest::qWaitFor([this] { return !window->statusBar()->currentMessage().isEmpty(); }))
            return QByteArray();
        QFile file(window->statusBar()->currentMessage().mid(QStringLiteral("Saved to: ").size()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray unfiltered = exportText();
    QVERIFY(unfiltered.contains("KOWALSKI"));
    QVERIFY(unfiltered.contains("NOHEADER"));
    // Neither the filter nor the encoding the pane shows changes a byte of the file.
    _page->selectPacket(1);
    QTRY_VERIFY(find<PacketDetailPane>("detailPane")->isVisible());
    find<PacketDetailPane>("detailPane")->setTextEncoding(TextEncoding::Utf8);
    // Errors only plus text that nothing matches leaves zero rows shown, yet export stays enabled
    // because it follows the list, not the view.
    setFilter(QStringLiteral("nothing-matches-this"), true);
    QCOMPARE(_page->shownModel()->rowCount(), 0);
    QVERIFY(find<QToolButton>("exportTxtButton")->isEnabled());
    // The second export must equal the first byte for byte.
    QCOMPARE(exportText(), unfiltered);
}

void tst_HomePage::filterKeysAndNames_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("filter");
    // This column holds the toggle's caption, not a boolean.
    QTest::addColumn<QString>("errorsOnly");
    QTest::addColumn<QString>("shownOf");
    QTest::newRow("en") << "en"
                        << "Filter"
                        << "Errors only"
                        << "1 of 4 shown";
    QTest::newRow("tr") << "tr"
                        << "Filtre"
                        << "Yalnızca hatalar"
                        << "4 paketten 1 gösteriliyor";
}

void tst_HomePage::filterKeysAndNames()
{
    QFETCH(QString, language);
    QFETCH(QString, filter);
    QFETCH(QString, errorsOnly);
    QFETCH(QString, shownOf);
    makePage();
    publishFilterFixture();
    switchInterfaceLanguage(language);
    auto *field = find<QLineEdit>("filterField");
    auto *toggle = find<QCheckBox>("errorsOnlyToggle");
    QCOMPARE(field->placeholderText(), filter);
    QCOMPARE(field->accessibleName(), filter);
    QCOMPARE(toggle->text(), errorsOnly);
    QCOMPARE(toggle->accessibleName(), errorsOnly);

    // Ctrl+F from the list focuses the field; typing filters; Escape clears.
    auto *list = find<QListView>("packetList");
    list->setFocus();
    QTRY_VERIFY(list->hasFocus());
    // QKeySequence::Find is the platform's find shortcut, sent to the window while the list has
    // focus.
    QTest::keySequence(window.get(), QKeySequence::Find);
    QTRY_VERIFY(field->hasFocus());
    // Typing filters without a separate step, leaving only K1.
    QTest::keyClicks(field, QStringLiteral("kowal"));
    QVERIFY(waitForFrame(_page));
    QCOMPARE(shownRows(), QStringList {"K1"});
    QCOMPARE(find<QLabel>("shownOf")->text(), shownOf);
    QCOMPARE(find<QLabel>("shownOf")->accessibleName(), shownOf);
    // Escape in the field empties the text and shows all four packets again.
    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(field->text(), QString());
    QVERIFY(waitForFrame(_page));
    QCOMPARE(_page->shownModel()->rowCount(), 4);

    // The toggle is reached by Tab from the field and switched with the space bar.
    QTest::keyClick(field, Qt::Key_Tab);
    QTRY_VERIFY(toggle->hasFocus());
    QTest::keyClick(toggle, Qt::Key_Space);
    QVERIFY(toggle->isChecked());
    QVERIFY(waitForFrame(_page));
    // With the toggle on, only the headerless invalid packet remains.
    QCOMPARE(_page->shownModel()->rowCount(), 1);
}

void tst_HomePage::splitterMovesByMouseAndKeyboard()
{
    makePage();
    auto *splitter = find<QSplitter>("listSplitter");
    const int start = splitter->sizes().at(0);
    // The list starts 300 px wide.
    QCOMPARE(start, 300);
    QSplitterHandle *handle = splitter->handle(1);
    QCOMPARE(handle->accessibleName(), QStringLiteral("Resize the list"));
    // The handle takes Tab focus, so keyboard users can reach and move it.
    QVERIFY(handle->focusPolicy() & Qt::TabFocus);

    handle->setFocus();
    QTRY_VERIFY(handle->hasFocus());
    QTest::keyClick(handle, Qt::Key_Right);
    QTest::keyClick(handle, Qt::Key_Right);
    // Each arrow key moves the split by 20 px: two to the right give +40, one to the left brings
    // it back to +20.
    QCOMPARE(splitter->sizes().at(0), start + 40);
    QTest::keyClick(handle, Qt::Key_Left);
    QCOMPARE(splitter->sizes().at(0), start + 20);

    // Dragged with the mouse.
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // A move event sent directly with the left button held, as a drag produces between press and
    // release.
    QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(60, 0)),
                     handle->mapToGlobal(QPointF(grip + QPoint(60, 0))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(60, 0));
    // The 60 px drag on top of the earlier +20 leaves the list at +80.
    QCOMPARE(splitter->sizes().at(0), start + 80);

    // The split holds while packets arrive, the selection changes and the list is cleared.
    fill(3);
    _page->selectPacket(0);
    QTRY_VERIFY(find<PacketDetailPane>("detailPane")->isVisible());
    QTest::mouseClick(find<QToolButton>("clearButton"), Qt::LeftButton);
    QVERIFY(waitForFrame(_page));
    QCOMPARE(splitter->sizes().at(0), start + 80);
    switchInterfaceLanguage(QStringLiteral("tr"));
    // The handle's accessible name follows the interface language.
    QCOMPARE(handle->accessibleName(), QStringLiteral("Listeyi yeniden boyutlandır"));
}

namespace {

// A Turkish family name as an ISO-8859-9 sender and as a UTF-8 sender put it on the wire; the
// packet's text holds each byte as one Latin-1 character.
const QString nameIso = QString::fromLatin1("\xde"
                                            "AH\xdd"
                                            "N");
// The same name as a UTF-8 sender puts it, held one byte per Latin-1 character.
const QString nameUtf8 = QString::fromLatin1("\xc5\x9e"
                                             "AH\xc4\xb0"
                                             "N");
// The name as a correct decoding shows it, written as a UTF-8 source literal.
const QString sahin = QString::fromUtf8("ŞAHİN");

// Six pipes after "2.5" make charset MSH-18; the name goes into PID-5 followed by "^ALI", which
// the views' expected endings rely on. An empty charset leaves MSH-18 empty.
QString withCharset(const QString &charset, const QString &name)
{
    return QStringLiteral("MSH|^~\\&|A|B|C|D|20240101||ADT^A01|C1|P|2.5||||||") + charset +
            QStringLiteral("\rPID|1||1||") + name + QStringLiteral("^ALI");
}

} // namespace

void tst_HomePage::showAsDecodesTheViewsOnly_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<TextEncoding>("encoding");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("note");

    const auto iso = withCharset(QString(), nameIso);
    const auto utf8 = withCharset(QString(), nameUtf8);
    // Latin-1 shows each received byte as one character, which is how the packet stores it.
    QTest::newRow("ISO-8859-9 as ISO-8859-1, as received")
            << iso << TextEncoding::Latin1 << QString::fromUtf8("ÞAHÝN") << "";
    // ISO-8859-9 decodes the single-byte name into the correct form.
    QTest::newRow("ISO-8859-9 as ISO-8859-9") << iso << TextEncoding::Iso8859_9 << sahin << "";
    // UTF-8 bytes shown as Latin-1 come out as the stored characters themselves.
    QTest::newRow("UTF-8 as ISO-8859-1, as received")
            << utf8 << TextEncoding::Latin1 << nameUtf8 << "";
    // The default: MSH-18 when it names a known set, else UTF-8 when the bytes are, else Latin-1.
    QTest::newRow("ASCII automatically, as received")
            << withCharset(QString(), QStringLiteral("SAHIN")) << TextEncoding::Automatic
            << QStringLiteral("SAHIN") << "";
    QTest::newRow("UTF-8 automatically") << utf8 << TextEncoding::Automatic << sahin << "";
    // The single bytes are not valid UTF-8 and no MSH-18 is given, so Automatic falls back to
    // Latin-1.
    QTest::newRow("ISO-8859-9 without MSH-18 automatically: Latin-1")
            << iso << TextEncoding::Automatic << QString::fromUtf8("ÞAHÝN") << "";
    QTest::newRow("MSH-18 8859/9 automatically") << withCharset(QStringLiteral("8859/9"), nameIso)
                                                 << TextEncoding::Automatic << sahin << "";
    // MSH-18 is recognised in a spelling other than the HL7 one.
    QTest::newRow("MSH-18 in a common spelling")
            << withCharset(QStringLiteral("iso8859-9"), nameIso) << TextEncoding::FromMsh18 << sahin
            << "";
    QTest::newRow("UTF-8 as UTF-8") << utf8 << TextEncoding::Utf8 << sahin << "";
    QTest::newRow("MSH-18 8859/9") << withCharset(QStringLiteral("8859/9"), nameIso)
                                   << TextEncoding::FromMsh18 << sahin << "";
    // With repetitions in MSH-18, the first one decides.
    QTest::newRow("MSH-18 UNICODE UTF-8, first repetition")
            << withCharset(QStringLiteral("UNICODE UTF-8~8859/9"), nameUtf8)
            << TextEncoding::FromMsh18 << sahin << "";
    // An empty MSH-18 falls back to Latin-1 without a note.
    QTest::newRow("MSH-18 empty: Latin-1 without a note")
            << iso << TextEncoding::FromMsh18 << QString::fromUtf8("ÞAHÝN") << "";
    // An unrecognised MSH-18 also falls back to Latin-1, and the note names the set it did not
    // know.
    QTest::newRow("MSH-18 unknown: Latin-1 with a note")
            << withCharset(QStringLiteral("KLINGON"), nameIso) << TextEncoding::FromMsh18
            << QString::fromUtf8("ÞAHÝN")
            << "Unknown character set \"KLINGON\" in MSH-18: shown as Latin-1";
}

void tst_HomePage::showAsDecodesTheViewsOnly()
{
    QFETCH(QString, raw);
    QFETCH(TextEncoding, encoding);
    QFETCH(QString, shown);
    QFETCH(QString, note);
    makePage();
    const auto packet = publish(raw);
    QTRY_COMPARE(_page->totalCount(), 1);
    QVERIFY(waitForFrame(_page));
    _page->selectPacket(0);
    auto *pane = find<PacketDetailPane>("detailPane");
    QTRY_VERIFY(pane->isVisible());
    auto *box = find<QComboBox>("showAsBox");
    // Combo items carry the encoding's integer value as their data, so the item is found by that
    // value.
    box->setCurrentIndex(box->findData(int(encoding)));
    QCOMPARE(pane->textEncoding(), encoding);

    auto *rawView = find<MessageTextView>("rawView");
    auto *formattedView = find<MessageTextView>("formattedView");
    // The raw view's visible text is decoded by the choice; its last field ends in the name and
    // "^ALI".
    QVERIFY2(rawView->toPlainText().endsWith(QStringLiteral("||") + shown + QStringLiteral("^ALI")),
             qPrintable(rawView->toPlainText()));
    QVERIFY(formattedView->toPlainText().endsWith(QStringLiteral("\nPID|1||1||") + shown +
                                                  QStringLiteral("^ALI")));
    auto *noteLine = find<QLabel>("encodingNote");
    QCOMPARE(noteLine->text(), note);
    // The note line is visible exactly when it has text.
    QCOMPARE(noteLine->isVisible(), !note.isEmpty());

    // The packet, its row, its copy stay byte-exact.
    QCOMPARE(packet->rawData(), raw);
    QCOMPARE(rawView->property("rawText").toString(), raw);
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(find<QToolButton>("copyButton"), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), raw);

    // The choice holds for the next packet shown.
    publish(raw);
    QTRY_COMPARE(_page->totalCount(), 2);
    QVERIFY(waitForFrame(_page));
    _page->selectPacket(0);
    QTRY_COMPARE(pane->packet(), _page->packets().at(0));
    // The combo keeps its choice for a new packet instead of returning to Automatic.
    QCOMPARE(box->currentData().toInt(), int(encoding));
    QVERIFY(rawView->toPlainText().endsWith(QStringLiteral("||") + shown + QStringLiteral("^ALI")));
}

void tst_HomePage::showAsNamesAndKeyboard_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("choices");
    QTest::newRow("en") << "en"
                        << "Show as"
                        << QStringList {"Automatic", "ISO-8859-1 (Latin-1, as received)", "UTF-8",
                                        "ISO-8859-9 (Turkish)", "From MSH-18"};
    QTest::newRow("tr") << "tr"
                        << "Göster"
                        << QStringList {"Otomatik", "ISO-8859-1 (Latin-1, alındığı gibi)", "UTF-8",
                                        "ISO-8859-9 (Türkçe)", "MSH-18'e göre"};
}

void tst_HomePage::showAsNamesAndKeyboard()
{
    QFETCH(QString, language);
    QFETCH(QString, label);
    QFETCH(QStringList, choices);
    makePage();
    switchInterfaceLanguage(language);
    publish(withCharset(QString(), nameIso));
    QTRY_COMPARE(_page->totalCount(), 1);
    QVERIFY(waitForFrame(_page));
    _page->selectPacket(0);
    QTRY_VERIFY(find<PacketDetailPane>("detailPane")->isVisible());
    auto *box = find<QComboBox>("showAsBox");
    QCOMPARE(find<QLabel>("showAsLabel")->text(), label);
    QCOMPARE(box->accessibleName(), label);
    // Collects the item captions in order, to compare with the choices for the language.
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    QCOMPARE(texts, choices);
    // Automatic is the first item and the starting choice.
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(find<PacketDetailPane>("detailPane")->textEncoding(), TextEncoding::Automatic);

    // Reached and changed from the keyboard.
    QVERIFY(box->focusPolicy() & Qt::TabFocus);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Down);
    // Three presses of Down step from Automatic through Latin-1 and UTF-8 to ISO-8859-9, following
    // the item order.
    QCOMPARE(find<PacketDetailPane>("detailPane")->textEncoding(), TextEncoding::Iso8859_9);
    QVERIFY(find<MessageTextView>("rawView")->toPlainText().contains(sahin));
}

void tst_HomePage::fieldUnderCursor_data()
{
    QTest::addColumn<QString>("at"); // the cursor goes in front of the first of these
    QTest::addColumn<QString>("field");
    QTest::newRow("a component") << "KOWALSKI"
                                 << "PID-5.1 Family Name";
    QTest::newRow("the second component") << "ANNA"
                                          << "PID-5.2 Given Name";
    // MSH-1 is the field separator itself, so APP, the third item after splitting on "|", is
    // MSH-3.
    QTest::newRow("MSH counted as the standard does") << "APP"
                                                      << "MSH-3 Sending Application";
    // The encoding characters hold the repetition and escape characters, yet they stay in MSH-2
    // and are never split.
    QTest::newRow("the encoding characters, never split") << "~\\"
                                                          << "MSH-2 Encoding Characters";
    // MRN2 comes after "~" in PID-3, so it is repetition 2, component 1.
    QTest::newRow("a second repetition") << "MRN2"
                                         << "PID-3[2].1 ID Number";
    // A segment the dictionary does not know gets a position but no field name.
    QTest::newRow("a segment not in the dictionary") << "zz"
                                                     << "ZZZ-1";
    // With the cursor on the segment ID, the line shows just the segment.
    QTest::newRow("the segment id") << "PID"
                                    << "PID";
    // A line of 508 characters with no separators is cut to its first 80 characters, "LONGLINE"
    // and 72 x's, followed by an ellipsis.
    QTest::newRow("a long line without separators, cut")
            << "LONGLINE" << QStringLiteral("LONGLINE") + QString(72, u'x') + QChar(0x2026);
}

void tst_HomePage::fieldUnderCursor()
{
    QFETCH(QString, at);
    QFETCH(QString, field);
    makePage();
    const QString raw = QStringLiteral("MSH|^~\\&|APP|FAC|C|D|1||ADT^A01|C1|P|2.5\r"
                                       "PID|1||MRN1~MRN2^^^H^MR||KOWALSKI^ANNA\rZZZ|zz\r"
                                       "LONGLINE") +
            QString(500, u'x');
    publish(raw);
    QTRY_COMPARE(_page->totalCount(), 1);
    QVERIFY(waitForFrame(_page));
    _page->selectPacket(0);
    QTRY_VERIFY(find<PacketDetailPane>("detailPane")->isVisible());
    auto *view = find<MessageTextView>("formattedView");
    // Formatted-view positions match indices in raw, because each CR becomes one newline.
    view->setCursorPosition(raw.indexOf(at));
    auto *line = find<QLabel>("fieldUnderCursor");
    QCOMPARE(line->text(), field);
    QCOMPARE(line->accessibleName(), field);

    // The arrow keys move the cursor, and the line follows.
    view->setFocus();
    // Seven characters into KOWALSKI puts the cursor before its last letter.
    view->setCursorPosition(raw.indexOf(QStringLiteral("KOWALSKI^")) + 7);
    QCOMPARE(line->text(), QStringLiteral("PID-5.1 Family Name"));
    QTest::keyClick(view, Qt::Key_Right);
    // The first Right lands before "^", the second after it, at the start of ANNA, which the line
    // reports as PID-5.2.
    QTest::keyClick(view, Qt::Key_Right);
    QCOMPARE(line->text(), QStringLiteral("PID-5.2 Given Name"));
}

void tst_HomePage::focusMovesBetweenStartAndStop()
{
    makePage();
    // Keyboard focus and key clicks need the window to be active, not just exposed.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    _page->setConfiguration(QStringLiteral("127.0.0.1"), freePort(), Protocol::Tcp);
    auto *start = find<QToolButton>("startButton");
    auto *stop = find<QToolButton>("stopButton");
    // Tab-reason focus on Start, so the space bar presses it as a keyboard user would.
    start->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(start->hasFocus());
    QTest::keyClick(start, Qt::Key_Space);
    QTRY_VERIFY(_reception->isRunning());
    // The keyboard is on Stop, not on Clear, which one more key press would run.
    QTRY_VERIFY(stop->hasFocus());
    QVERIFY(!start->isEnabled());
    QTest::keyClick(stop, Qt::Key_Space);
    QVERIFY(!_reception->isRunning());
    // After Stop, focus returns to Start, which is enabled again.
    QTRY_VERIFY(start->hasFocus());
    QVERIFY(!stop->isEnabled());
}

void tst_HomePage::failedStartIsShownInTheErrorColour_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("en") << "en"
                        << "TCP Error: ";
    QTest::newRow("tr") << "tr"
                        << "TCP hatası: ";
}

void tst_HomePage::failedStartIsShownInTheErrorColour()
{
    QFETCH(QString, language);
    QFETCH(QString, prefix);
    makePage();
    switchInterfaceLanguage(language);
    auto *line = find<QLabel>("statusLine");
    // The colour is taken before any error, to check that listening brings it back.
    const QColor listening = line->palette().color(QPalette::WindowText);
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    _page->setConfiguration(QStringLiteral("127.0.0.1"), occupant.serverPort(), Protocol::Tcp);
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    // The status text itself stays in English; the visible line uses the prefix of the interface
    // language.
    QTRY_VERIFY(_page->statusText().startsWith(QStringLiteral("TCP Error: ")));
    QVERIFY(waitForFrame(_page));
    QVERIFY(line->text().startsWith(prefix));
    // An error in the status line is shown in the same colour as invalid rows and the error
    // counter.
    QCOMPARE(line->palette().color(QPalette::WindowText), QColor(0xd3, 0x2f, 0x2f));

    // Listening is not an error.
    _page->setConfiguration(QStringLiteral("127.0.0.1"), freePort(), Protocol::Tcp);
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_VERIFY(_reception->isRunning());
    QVERIFY(waitForFrame(_page));
    // A successful start returns the line to its earlier colour.
    QCOMPARE(line->palette().color(QPalette::WindowText), listening);
}

void tst_HomePage::rowsStayPutUnderLoad_data()
{
    QTest::addColumn<bool>("select");
    QTest::newRow("a packet selected") << true;
    QTest::newRow("scrolled away from the top") << false;
}

// At 400 messages a second through a real listener, the row under a fixed point of the list stays
// the same packet while a packet is selected or the list is scrolled away from its top.
void tst_HomePage::rowsStayPutUnderLoad()
{
    QFETCH(bool, select);
    makePage();
    const quint16 port = freePort();
    _page->setConfiguration(QStringLiteral("127.0.0.1"), port, Protocol::Tcp);
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_VERIFY(_reception->isRunning());
    // Sixty packets give the list enough rows to scroll.
    fill(60);
    auto *list = find<PacketListView>("packetList");
    QTRY_VERIFY(list->isVisible());
    QPoint point;
    if (select) {
        // The point is the centre of row 3, clicked to select that packet.
        point = list->visualRect(list->model()->index(3, 0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
        QCOMPARE(_page->selectedIndex(), 3);
    } else {
        // Scrolled three rows and 5 px down, the point one row height from the top lies over a row
        // that is not the newest.
        list->verticalScrollBar()->setValue(3 * PacketListDelegate::rowHeight + 5);
        point = QPoint(list->viewport()->width() / 2, PacketListDelegate::rowHeight);
    }
    // Reads the packet under a viewport point through the view's index and the model's PacketRole.
    const auto packetAt = [list](const QPoint &where) {
        return list->indexAt(where)
                .data(PacketListModel::PacketRole)
                .value<std::shared_ptr<const Packet>>();
    };
    const std::shared_ptr<const Packet> underPoint = packetAt(point);
    QVERIFY(underPoint);

    int frames = 0;
    int moved = 0;
    QObject watch;
    // Every redraw during the burst counts a frame and checks whether a different packet now sits
    // under the point.
    connect(_page, &HomePage::redrawn, &watch, [&] {
        ++frames;
        if (packetAt(point) != underPoint)
            ++moved;
    });
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(sender.waitForConnected(5000));
    constexpr int count = 400;
    const QByteArray message = mllp(validOru);
    int sent = 0;
    QTimer pace;
    pace.setInterval(25); // ten every 25 ms: 400 a second
    // Each tick writes up to ten framed messages until 400 have gone, then stops the timer.
    connect(&pace, &QTimer::timeout, &watch, [&] {
        for (int i = 0; i < 10 && sent < count; ++i, ++sent)
            sender.write(message);
        if (sent == count)
            pace.stop();
    });
    pace.start();
    // 60 earlier packets plus 400 sent means a total of 460, allowed up to 20 s.
    QTRY_COMPARE_WITH_TIMEOUT(_page->totalCount(), 60 + count, 20000);
    QVERIFY(waitForFrame(_page));
    // More than ten frames shows the check above ran many times during the burst, not once at the
    // end.
    QVERIFY2(frames > 10, qPrintable(QString::number(frames)));
    QCOMPARE(moved, 0);
    QCOMPARE(packetAt(point), underPoint);
    if (select)
        QCOMPARE(_page->selectedPacket(), underPoint);

    // The rows above are counted, and one click shows the newest.
    auto *newRows = find<QToolButton>("newPacketsButton");
    QVERIFY(newRows->isVisible());
    // The button shows an upward arrow and the number of packets that arrived above the held
    // place.
    QCOMPARE(newRows->text(), QStringLiteral("\u2191 %1 new").arg(count));
    QCOMPARE(newRows->accessibleName(),
             QStringLiteral("%1 new packets: show the newest").arg(count));
    QTest::mouseClick(newRows, Qt::LeftButton);
    // One click scrolls to the top, so row 0 is under the viewport's corner and the button hides.
    QCOMPARE(list->verticalScrollBar()->value(), 0);
    QCOMPARE(list->indexAt(QPoint(1, 1)).row(), 0);
    QVERIFY(!newRows->isVisible());
    // Jumping to the top keeps the selection on its packet.
    if (select)
        QCOMPARE(_page->selectedPacket(), underPoint);
}

void tst_HomePage::listFollowsTheNewestAtTheTop()
{
    makePage();
    fill(5);
    auto *list = find<PacketListView>("packetList");
    QTRY_VERIFY(list->isVisible());
    // At the top with nothing selected, the list does not hold its place.
    QVERIFY(!list->holdsItsPlace());
    const auto newest = publish(noVersion);
    QTRY_COMPARE(_page->totalCount(), 6);
    QVERIFY(waitForFrame(_page));
    // New packets push down from the top, so the newest sits at the viewport's top-left corner.
    QCOMPARE(list->indexAt(QPoint(1, 1))
                     .data(PacketListModel::PacketRole)
                     .value<std::shared_ptr<const Packet>>(),
             newest);
    QVERIFY(!find<QToolButton>("newPacketsButton")->isVisible());
}

void tst_HomePage::severalPacketsSelected()
{
    makePage();
    fill(5);
    auto *list = find<PacketListView>("packetList");
    QTRY_VERIFY(list->isVisible());
    const auto rowCenter = [list](int row) {
        return list->visualRect(list->model()->index(row, 0)).center();
    };
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCenter(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCenter(3));
    // Selected packets are reported in list order, row 1 before row 3.
    QCOMPARE(_page->selectedPackets(),
             (QList<std::shared_ptr<const Packet>> {_page->packets().at(1),
                                                    _page->packets().at(3)}));
    // The pane shows the current packet, the one clicked last.
    QCOMPARE(_page->selectedIndex(), 3);
    QTRY_COMPARE(find<PacketDetailPane>("detailPane")->packet(), _page->packets().at(3));
    // The count label ends with how many packets are selected.
    QVERIFY(find<QLabel>("shownOf")->text().endsWith(QStringLiteral("2 selected")));

    // Ctrl takes one of several out; the current packet is then the newest still selected.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCenter(3));
    // With row 3 taken out, row 1 is the newest still selected and becomes current.
    QCOMPARE(_page->selectedPackets().size(), 1);
    QCOMPARE(_page->selectedIndex(), 1);
    QTRY_COMPARE(find<PacketDetailPane>("detailPane")->packet(), _page->packets().at(1));
    // ... but never the last one.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCenter(1));
    // A Ctrl-click on the last selected packet leaves it selected.
    QCOMPARE(_page->selectedIndex(), 1);

    // Shift takes a range, from the mouse and from the keyboard.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCenter(3));
    // Shift-click from row 1 to row 3 selects three rows.
    QCOMPARE(_page->selectedPackets().size(), 3);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
    // Shift+Down extends the range to row 4, making four packets, rows 1 through 4.
    QCOMPARE(_page->selectedPackets().size(), 4);
    QCOMPARE(_page->selectedPackets().first(), _page->packets().at(1));
    QCOMPARE(_page->selectedPackets().last(), _page->packets().at(4));
    // A click without a key takes one again.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCenter(0));
    QCOMPARE(_page->selectedPackets(),
             QList<std::shared_ptr<const Packet>> {_page->packets().at(0)});
}

void tst_HomePage::packetActionsActOnTheSelection()
{
    makePage();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    fill(4);
    auto *list = find<PacketListView>("packetList");
    QTRY_VERIFY(list->isVisible());
    // The page's own action on exactly two packets: Compare.
    QAction &compare = *_page->compareAction();
    QCOMPARE(compare.objectName(), QStringLiteral("compareAction"));
    QList<std::shared_ptr<const Packet>> compared;
    connect(&compare, &QAction::triggered, this, [&] { compared = _page->selectedPackets(); });
    // Compare needs exactly two selected packets, so it starts disabled.
    QVERIFY(!compare.isEnabled());

    _page->selectPacket(2);
    QVERIFY(!compare.isEnabled());
    // Adding shown row 0 to the selected row 2 makes two, which enables Compare.
    list->selectionModel()->select(_page->shownModel()->index(0, 0), QItemSelectionModel::Select);
    QVERIFY(compare.isEnabled());
    // In the pane, as a button of its own.
    QToolButton *inPane = nullptr;
    // The pane's button is found as the tool button whose default action is the page's Compare
    // action.
    for (auto *button : find<PacketDetailPane>("detailPane")->findChildren<QToolButton *>()) {
        if (button->defaultAction() == &compare)
            inPane = button;
    }
    QVERIFY(inPane);
    QVERIFY(inPane->isEnabled());
    QTest::mouseClick(inPane, Qt::LeftButton);
    // Compare receives the selection in list order, row 0 before row 2.
    QCOMPARE(compared,
             (QList<std::shared_ptr<const Packet>> {_page->packets().at(0),
                                                    _page->packets().at(2)}));
    // It opened the compare view; closed again for the keys below.
    QWidget *view = _page->findChild<QDialog *>(QStringLiteral("compareDialog"));
    QVERIFY(view);
    view->close();

    // And in the list's context menu, after Detail and Copy.
    QStringList entries;
    // The timer fires while the menu opened by the signal is up, records its entries with
    // separators as "-", then closes it so the emit can return.
    QTimer::singleShot(100, this, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (QAction *action : menu->actions())
                entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
            menu->close();
        }
    });
    Q_EMIT list->customContextMenuRequested(
            list->visualRect(_page->shownModel()->index(0, 0)).center());
    // Detail shows its shortcut after a tab, and separators set Compare apart from the entries
    // around it.
    QCOMPARE(entries, (QStringList {"Detail\tEnter", "Copy", "-", "Compare", "-", "Select all"}));

    // Ctrl+C copies the selected packets' texts, each as received, in list order.
    list->setFocus();
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    // Copies of several packets are joined with one newline, in list order.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             _page->packets().at(0)->rawData() + u'\n' + _page->packets().at(2)->rawData());
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Copied to clipboard"));
    // Ctrl+A selects every packet; the action is then off (it takes two).
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    // Ctrl+A selects four packets, which is more than Compare takes, so it turns off.
    QCOMPARE(_page->selectedPackets().size(), 4);
    QVERIFY(!compare.isEnabled());
}

void tst_HomePage::rowSecondLine_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("line");
    // A middle dot joins MSH-9 and MSH-10.
    QTest::newRow("type and control ID") << validOru << "ORU^R01 \u00b7 MSG0001";
    QTest::newRow("type only") << "MSH|^~\\&|A|B|C|D|1||ADT^A01"
                               << "ADT^A01";
    // With an empty MSH-9, the line holds the control ID alone.
    QTest::newRow("control ID only") << "MSH|^~\\&|A|B|C|D|1|||X9|P|2.5"
                                     << "X9";
    // A line feed before the header does not stop it from being read.
    QTest::newRow("header after a line feed") << "\nMSH|^~\\&|A|B|C|D|1||QRY^A19|Q1"
                                              << "QRY^A19 \u00b7 Q1";
    // Without a header, the second line is empty.
    QTest::newRow("no header") << invalid << "";
}

// A row's second line gives MSH-9 and MSH-10; its text and its name stay as they are, the line
// being the row's description for screen readers.
void tst_HomePage::rowSecondLine()
{
    QFETCH(QString, raw);
    QFETCH(QString, line);
    makePage();
    const auto packet = publish(raw);
    QTRY_COMPARE(_page->totalCount(), 1);
    QVERIFY(waitForFrame(_page));
    QCOMPARE(PacketListModel::headerLine(*packet), line);
    const QModelIndex row = _page->model()->index(0);
    // The second line is given to screen readers as the row's accessible description.
    QCOMPARE(row.data(Qt::AccessibleDescriptionRole).toString(), line);
    // The accessible text is the row number, a space and the ordinary row text.
    QCOMPARE(row.data(Qt::AccessibleTextRole).toString(),
             QStringLiteral("#1 ") + PacketListModel::rowText(*packet));
    auto *list = find<PacketListView>("packetList");
    // Rows keep the delegate's fixed height, second line included.
    QCOMPARE(list->visualRect(list->model()->index(0, 0)).height(), PacketListDelegate::rowHeight);
}

// Offscreen, no desktop opener takes a folder: the window's events say so.
void tst_HomePage::paneHeaderFollowsTheLanguage_data()
{
    // The header line as shown ("%1" the packet's time stamp) and the Detail button's tooltip;
    // the packet itself keeps what it was received with.
    QTest::addColumn<QString>("language");
    // Whether the packet came over TLS changes the header in both languages.
    QTest::addColumn<bool>("overTls");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("detailTip");
    QTest::newRow("en") << "en" << false << "TCP from 10.0.0.9 at %1"
                        << "Open the message detail page (%1)";
    QTest::newRow("en, over TLS") << "en" << true << "TCP from 10.0.0.9 with TLS at %1"
                                  << "Open the message detail page (%1)";
    QTest::newRow("tr") << "tr" << false << "10.0.0.9 adresinden TCP ile alındı: %1"
                        << "Mesaj ayrıntı sayfasını aç (%1)";
    QTest::newRow("tr, over TLS") << "tr" << true << "10.0.0.9 adresinden TCP (TLS) ile alındı: %1"
                                  << "Mesaj ayrıntı sayfasını aç (%1)";
}

void tst_HomePage::paneHeaderFollowsTheLanguage()
{
    QFETCH(QString, language);
    QFETCH(bool, overTls);
    QFETCH(QString, header);
    QFETCH(QString, detailTip);
    makePage();
    // The extra argument marks the packet as received over TLS or not.
    const auto packet = Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                         QStringLiteral("10.0.0.9"), validOru, overTls);
    _reception->packetStream()->publish(packet);
    QTRY_COMPARE(_page->totalCount(), 1);
    QVERIFY(waitForFrame(_page));
    _page->selectPacket(0);
    QTRY_COMPARE(find<PacketDetailPane>("detailPane")->packet(), packet);
    auto *shown = find<QLabel>("detailHeader");
    auto *detail = find<QToolButton>("detailButton");

    // Said anew when the language changes while the packet is shown.
    switchInterfaceLanguage(language);
    QCOMPARE(shown->text(), header.arg(packet->timestamp()));
    QCOMPARE(detail->toolTip(),
             detailTip.arg(QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText)));
    // The flag is stored on the packet, whatever the interface shows.
    QCOMPARE(packet->overTls(), overTls);
}

void tst_HomePage::folderNoOpenerTookIsAnEvent()
{
    makePage();
    QTest::mouseClick(find<QToolButton>("autoLogButton"), Qt::LeftButton);
    QTRY_VERIFY(find<QToolButton>("openFolderButton")->isVisible());
    // The event log belongs to the app object shared by the services, so the page's events land
    // there.
    const EventLog &events = services->app().events();
    const qint64 before = events.totalCount();
    QTest::mouseClick(find<QToolButton>("openFolderButton"), Qt::LeftButton);
    // One click adds exactly one event.
    QTRY_COMPARE(events.totalCount(), before + 1);
    // at(0) holds the event just added, and its text names the folder no application opened.
    QCOMPARE(events.at(0).text,
             QStringLiteral("Open folder failed: no application opened ") +
                     services->filePath(QStringLiteral("Documents")));
}

// Creates the application object the widgets need and runs the slots; the .moc include supplies
// the meta-object code for the Q_OBJECT class declared in this file.
QTEST_MAIN(tst_HomePage)
#include "tst_home_page.moc"
