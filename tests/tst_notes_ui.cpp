/*
 * Checks how byte notes about a received message reach the interface. It covers the notes label in
 * the home page's detail pane, the row tooltip of the packet list, the "With notes" filter switch
 * and the HL7 detail page. Each test gets fresh services and a Reception from init. Packets are
 * published through the reception's stream and then found in the page by object name. Texts are
 * compared in English and, after a switch, in Turkish. cleanup removes the window before the
 * reception, since the page was built on it.
 */
#include "l10n/app_localizations.h"
#include "models/packet.h"
#include "pages/hl7_detail_page.h"
#include "pages/home_page.h"
#include "pages/packet_detail_pane.h"
#include "pages/packet_filter_proxy.h"
#include "pages/packet_list_model.h"
#include "services/packet_stream.h"
#include "services/reception.h"
#include "support/gui_test.h"
#include "support/services.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <memory>

namespace {

// Segments end with CR, so this message yields no notes.
const QByteArray cleanMessage =
        QByteArrayLiteral("MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG0001|P|2.5.1\r"
                          "PID|1||12345^^^HOSP^MR||DOE^JOHN\r"
                          "OBX|1|NM|8867-4^Heart rate^LN||72|/min|||||F");
// Segments ended with LF, the most common fault of real senders.
const QByteArray lfMessage =
        QByteArrayLiteral("MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG0002|P|2.5.1\n"
                          "PID|1||12345^^^HOSP^MR||DOE^JOHN\n"
                          "OBX|1|NM|8867-4^Heart rate^LN||72|/min|||||F");

} // namespace

// The face of byte notes: the pane under its header, the row tooltip, the filter's "With notes"
// switch and the detail page.
class tst_NotesUi : public GuiTest<>
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void paneShowsNotesWithTheirOffsets_data();
    void paneShowsNotesWithTheirOffsets();
    void notesFollowTheLanguage();
    void rowTooltipCountsNotes();
    void withNotesFiltersTheList();
    void detailPageListsNotes();

private:
    void makePage();
    std::shared_ptr<const Packet> publish(const QByteArray &bytes);

    // Owned here and rebuilt in init for every test; the page only refers to it.
    std::unique_ptr<Reception> _reception;
    HomePage *_page = nullptr;
};

void tst_NotesUi::init()
{
    makeServices(QStringLiteral("Documents"));
    _reception = std::make_unique<Reception>(services->app());
}

void tst_NotesUi::cleanup()
{
    // The window holding the page goes first, because the page was given *_reception and must not
    // outlive it.
    window.reset();
    _page = nullptr;
    _reception.reset();
    endServices();
}

void tst_NotesUi::makePage()
{
    // Packets are published only after the window is exposed and the page reports a log file path.
    _page = showInWindow(new HomePage(services->app(), *_reception), QSize(1100, 700));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY(!_page->logFilePath().isEmpty());
}

std::shared_ptr<const Packet> tst_NotesUi::publish(const QByteArray &bytes)
{
    // Built from raw bytes with the current time; the returned pointer lets tests compare it with
    // what the pane shows.
    auto packet = Packet::receivedBytes(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                        QStringLiteral("127.0.0.1"), bytes);
    _reception->packetStream()->publish(packet);
    return packet;
}

void tst_NotesUi::paneShowsNotesWithTheirOffsets_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("clean message: nothing shown") << cleanMessage << QString();
    // The note names the offset of the first LF only, although the message has two.
    QTest::newRow("LF between segments")
            << lfMessage
            << QStringLiteral("Byte %1: Segments end with LF instead of CR")
                       .arg(lfMessage.indexOf('\n'));
    // The three BOM bytes put a note at byte 0 and push the LF three bytes on: the first LF of
    // lfMessage sits at byte 68, so the note reads Byte 71. Notes come one per line, in offset
    // order.
    QTest::newRow("two notes, one line each")
            << QByteArray("\xEF\xBB\xBF" + lfMessage)
            << QStringLiteral("Byte 0: Byte-order mark (BOM)\nByte %1: Segments end with LF "
                              "instead of CR")
                       .arg(lfMessage.indexOf('\n') + 3);
}

void tst_NotesUi::paneShowsNotesWithTheirOffsets()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    makePage();
    const auto packet = publish(bytes);
    // Waits for the row to arrive, then for a painted frame, before selecting it and waiting for
    // the pane to show that very packet.
    QTRY_COMPARE(_page->totalCount(), 1);
    QVERIFY(waitForFrame(_page));
    _page->selectPacket(0);
    QTRY_COMPARE(_page->detailPane()->packet(), packet);
    auto *notes = find<QLabel>(QStringLiteral("byteNotes"));
    QCOMPARE(notes->text(), shown);
    // The accessible name carries the same text, so a screen reader hears the notes.
    QCOMPARE(notes->accessibleName(), shown);
    // The label is hidden when there is nothing to say.
    QCOMPARE(notes->isVisible(), !shown.isEmpty());
    // Notes describe; they never make a packet invalid.
    QVERIFY(packet->isValid());
    if (!shown.isEmpty()) {
        // When shown, it can be reached with Tab.
        QVERIFY(notes->focusPolicy() & Qt::TabFocus);
    }
}

void tst_NotesUi::notesFollowTheLanguage()
{
    makePage();
    publish(lfMessage);
    QTRY_COMPARE(_page->totalCount(), 1);
    QVERIFY(waitForFrame(_page));
    _page->selectPacket(0);
    auto *notes = find<QLabel>(QStringLiteral("byteNotes"));
    QTRY_VERIFY(notes->text().startsWith(QStringLiteral("Byte ")));
    // Already shown notes must be retranslated in place, without selecting the packet again.
    switchInterfaceLanguage(QStringLiteral("tr"));
    QTRY_VERIFY2(notes->text().startsWith(QStringLiteral("Bayt ")), qPrintable(notes->text()));
    QVERIFY(notes->text().contains(QStringLiteral("LF")));
    QCOMPARE(notes->accessibleName(), notes->text());
}

void tst_NotesUi::rowTooltipCountsNotes()
{
    const auto clean =
            Packet::receivedBytes(QStringLiteral("2024-01-01 12:00:00.000"), QStringLiteral("TCP"),
                                  QStringLiteral("1.2.3.4"), cleanMessage);
    const auto noted = Packet::receivedBytes(QStringLiteral("2024-01-01 12:00:00.000"),
                                             QStringLiteral("TCP"), QStringLiteral("1.2.3.4"),
                                             QByteArray("\xEF\xBB\xBF" + lfMessage));
    QVERIFY(!PacketListModel::toolTip(*clean).contains(QStringLiteral("Byte notes")));
    // The BOM and the LF give two notes, counted on the tooltip's last line; the clean packet's
    // tooltip has no such line.
    QVERIFY2(PacketListModel::toolTip(*noted).endsWith(QStringLiteral("\nByte notes: 2")),
             qPrintable(PacketListModel::toolTip(*noted)));
}

void tst_NotesUi::withNotesFiltersTheList()
{
    makePage();
    publish(cleanMessage);
    const auto noted = publish(lfMessage);
    publish(cleanMessage);
    QTRY_COMPARE(_page->totalCount(), 3);
    QVERIFY(waitForFrame(_page));
    auto *toggle = find<QCheckBox>(QStringLiteral("withNotesToggle"));
    QCOMPARE(toggle->text(), QStringLiteral("With notes"));
    QCOMPARE(toggle->accessibleName(), QStringLiteral("With notes"));
    QVERIFY(!toggle->isChecked());
    // Unchecked at first, so all three packets are listed.
    QCOMPARE(_page->shownModel()->rowCount(), 3);
    // By keyboard: focus and Space, as the operator reaches it with Tab.
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    QVERIFY(toggle->isChecked());
    // Only the packet with the LF note remains.
    QTRY_COMPARE(_page->shownModel()->rowCount(), 1);
    QCOMPARE(_page->shownModel()->packetAt(0), noted);
    QVERIFY(_page->shownModel()->filter().withNotes());
    // Unchecking by mouse brings back all three rows.
    toggle->click();
    QTRY_COMPARE(_page->shownModel()->rowCount(), 3);
    switchInterfaceLanguage(QStringLiteral("tr"));
    // The switch's label follows the interface language as well.
    QCOMPARE(toggle->text(), QStringLiteral("Notlu olanlar"));
}

void tst_NotesUi::detailPageListsNotes()
{
    const auto packet =
            Packet::receivedBytes(QStringLiteral("2024-01-01 12:00:00.000"), QStringLiteral("TCP"),
                                  QStringLiteral("1.2.3.4"), lfMessage);
    // The page gets only the raw text, and its notes label stays hidden until notes are passed
    // separately.
    HL7DetailPage page(packet->rawData());
    auto *notes = findNamed<QLabel>(&page, "detailByteNotes");
    QVERIFY(notes->isHidden());
    page.setByteNotes(packet->notes());
    QCOMPARE(page.byteNotes(), packet->notes());
    // On this page the notes follow a heading line.
    const QString expected =
            QStringLiteral("Byte notes\nByte %1: Segments end with LF instead of CR")
                    .arg(lfMessage.indexOf('\n'));
    QCOMPARE(notes->text(), expected);
    QCOMPARE(notes->accessibleName(), expected);
    QVERIFY(!notes->isHidden());
}

QTEST_MAIN(tst_NotesUi)
#include "tst_notes_ui.moc"
