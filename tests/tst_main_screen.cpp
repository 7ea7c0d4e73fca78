/*
 * Tests the main window through the GuiTest fixture, which provides `window`, `find`, `services`,
 * waitForFrame and switchInterfaceLanguage. Each test gets fresh services and a MyApp from init;
 * makeWindow then builds the window from MyApp, attaches spies to the main screen's settingsLoaded
 * and settingsLoadFinished signals, and shows it at 1200x760. Tests drive the page buttons with
 * mouse and keys, publish packets straight into the reception's packet stream, and store settings
 * through store() to check what a later settings load applies. Settings reloads are counted with
 * the spies, and asynchronous results are awaited with QTRY or qWaitFor.
 */
#include "l10n/app_localizations.h"
#include "models/packet.h"
#include "pages/about_page.h"
#include "pages/hl7_detail_page.h"
#include "pages/home_page.h"
#include "pages/language_switch.h"
#include "pages/main_window.h"
#include "pages/message_text_view.h"
#include "pages/my_app.h"
#include "pages/packet_detail_pane.h"
#include "pages/packet_filter_proxy.h"
#include "pages/packet_list_model.h"
#include "pages/send_page.h"
#include "pages/settings_page.h"
#include "services/diagnostics.h"
#include "services/file_service.h"
#include "services/packet_stream.h"
#include "services/settings_service.h"
#include "support/gui_test.h"
#include "support/services.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <memory>

namespace {

// Two segments separated by \r; the detail page shows them on separate lines.
const QString message = QStringLiteral(
        "MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG0001|P|2.5.1\rPID|1||12345");

// Notches of the mouse wheel over the middle of `widget`, as the windowing system delivers them: a
// spontaneous event, which goes on to the parents when the widget under the pointer ignores it.
// `notches` above zero turn it away from the user (up).
void turnWheel(QWidget *widget, int notches)
{
    // The centre in the widget's own coordinates, used both as the local position and, mapped, as
    // the global one.
    const QPointF local = QRectF(widget->rect()).center();
    // 120 is Qt's angle delta for one standard notch, so 1 notch gives (0, 120) and -1 gives (0,
    // -120); the last argument says the delta is not inverted.
    QWheelEvent wheel(local, widget->mapToGlobal(local), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // Straight to the application, as the window system's events go: sendEvent would mark it as
    // made by the program, and such an event is never passed on.
    qApp->notify(widget, &wheel);
}

// Walks up the parents to the nearest QScrollArea; null when none, which saveInViewAt1024x700 uses
// to show that Save sits outside any scrolled area.
QScrollArea *scrollAreaAround(QWidget *widget)
{
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(parent))
            return area;
    }
    return nullptr;
}

} // namespace

class tst_MainScreen : public GuiTest<MainWindow>
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstStartShowsEnglishAndTheDefaults();
    void storedTurkishIsAppliedAfterTheLoad();
    void failedReadKeepsThePreviousValues();
    void pageButtons_data();
    void pageButtons();
    void savedPortReachesTheHomePageOnHome();
    void unsavedLanguageLastsUntilTheNextReload();
    void packetsKeepArrivingBehindOtherPages();
    void detailPageOpensOverTheMainScreenAndCloses();
    void detailPageShowsWhyAPacketIsInvalid();
    void detailPageOpensWithThePanesShowAs();
    void closingTheWindowEndsThePacketStream();
    void windowFitsTheScreen_data();
    void windowFitsTheScreen();
    void enterPressesTheFocusedButton();
    void keyboardOpensAndLeavesTheNewestPacket();
    void titleBarFocusIsVisible();
    void wheelChangesOnlyAFocusedBox_data();
    void wheelChangesOnlyAFocusedBox();
    void leavingUnsavedSettingsAsks_data();
    void leavingUnsavedSettingsAsks();
    void closingWithUnsavedSettingsAsks();
    void saveInViewAt1024x700_data();
    void saveInViewAt1024x700();
    void clearOffersUndo();
    void eventsAndTheLastOneInTheStatusBar();
    void startAndStopKeys();
    void sendTabSitsBetweenHomeAndSettings();
    void packetsFromTheHomePageOpenTheSendPage();

private:
    // Presses `button` of the question about unsaved settings; false when no question is open.
    bool answerUnsavedQuestion(const char *button);
    // Runs one asynchronous save against the settings service and waits until its completion
    // reports success; the QObject context lives only for this call.
    void store(const std::function<void(SettingsService &, QObject *, Completion<Done>)> &save);
    void makeWindow();
    // Publishes `message` as the first packet, selects its row and presses the pane's button
    // for the detail page; the page opened, or null.
    HL7DetailPage *openDetailPageOnFirst(const QString &message);
    // Created for each test in init, after the services it is built from.
    std::unique_ptr<MyApp> _app;
    // Counts settingsLoaded, which only successful loads emit.
    std::unique_ptr<QSignalSpy> _loads;
    // Counts settingsLoadFinished, whose first argument tells whether the load succeeded.
    std::unique_ptr<QSignalSpy> _finished;
};

void tst_MainScreen::initTestCase()
{
    // Application-wide setup, done once for the whole run.
    MyApp::setUpApplication(*qApp);
}

void tst_MainScreen::init()
{
    makeServices();
    _app = std::make_unique<MyApp>(services->app());
}

void tst_MainScreen::cleanup()
{
    // Torn down in the reverse order of creation: spies, window, app, then services.
    _loads.reset();
    _finished.reset();
    window.reset();
    _app.reset();
    endServices();
}

void tst_MainScreen::store(
        const std::function<void(SettingsService &, QObject *, Completion<Done>)> &save)
{
    SettingsService settings = services->settings();
    QObject context;
    bool saved = false;
    // Only a successful outcome sets the flag; on failure it stays false and QTRY_VERIFY fails
    // when its time runs out.
    save(settings, &context, [&](const Outcome<Done> &outcome) { saved = outcome.ok(); });
    QTRY_VERIFY(saved);
}

void tst_MainScreen::makeWindow()
{
    window = _app->createMainWindow();
    // The spies are attached before the event loop runs, so the load the window starts is counted.
    _loads = std::make_unique<QSignalSpy>(window->mainScreen(), &MainScreen::settingsLoaded);
    _finished =
            std::make_unique<QSignalSpy>(window->mainScreen(), &MainScreen::settingsLoadFinished);
    // The same size initialWindowSize gives on a large screen.
    window->resize(1200, 760);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_MainScreen::firstStartShowsEnglishAndTheDefaults()
{
    makeWindow();
    MainScreen *screen = window->mainScreen();
    // All three pages exist from the start.
    QVERIFY(screen->homePage());
    QVERIFY(screen->sendPage());
    QVERIFY(screen->settingsPage());
    QVERIFY(screen->aboutPage());
    // The initial load happens exactly once.
    QTRY_COMPARE(_loads->count(), 1);
    QCOMPARE(screen->currentPage(), MainPage::Home);
    QVERIFY(screen->homePage()->isVisible());
    QCOMPARE(screen->homePage()->ip(), QStringLiteral("0.0.0.0"));
    QCOMPARE(screen->homePage()->port(), 2575);
    QCOMPARE(screen->homePage()->protocol(), Protocol::Tcp);
    QCOMPARE(_app->locale(), QStringLiteral("en"));
    QCOMPARE(find<QToolButton>("homeTab")->text(), QStringLiteral("Home"));
    QCOMPARE(find<QToolButton>("sendTab")->text(), QStringLiteral("Send"));
    QCOMPARE(find<QToolButton>("sendTab")->accessibleName(), QStringLiteral("Send"));
    QCOMPARE(find<QToolButton>("settingsTab")->text(), QStringLiteral("Settings"));
    QCOMPARE(find<QToolButton>("aboutTab")->text(), QStringLiteral("About"));
    QCOMPARE(find<QToolButton>("historyTab")->text(), QStringLiteral("History"));
    QCOMPARE(find<QToolButton>("historyTab")->accessibleName(), QStringLiteral("History"));
    QCOMPARE(find<QToolButton>("startButton")->text(), QStringLiteral("Start"));
    QCOMPARE(find<QLabel>("appTitle")->text(), QStringLiteral("Quillon"));
    QCOMPARE(find<QLabel>("appTitle")->font().letterSpacing(), 1.0);
    QCOMPARE(QApplication::applicationName(), QStringLiteral("Quillon"));
}

void tst_MainScreen::storedTurkishIsAppliedAfterTheLoad()
{
    // Stored before the window exists, so the window's first load picks it up.
    store([](SettingsService &s, QObject *c, Completion<Done> d) {
        s.saveLanguage(QStringLiteral("tr"), c, std::move(d));
    });
    makeWindow();
    // QTRY because the texts only change once the asynchronous load has applied the language.
    QTRY_COMPARE(find<QToolButton>("homeTab")->text(), QStringLiteral("Ana Sayfa"));
    QCOMPARE(_app->locale(), QStringLiteral("tr"));
    QCOMPARE(find<QToolButton>("aboutTab")->text(), QStringLiteral("Hakkında"));
    QCOMPARE(find<QToolButton>("historyTab")->text(), QStringLiteral("Geçmiş"));
    QCOMPARE(find<QToolButton>("historyTab")->accessibleName(), QStringLiteral("Geçmiş"));
    QCOMPARE(find<QToolButton>("startButton")->text(), QStringLiteral("Başlat"));
    QCOMPARE(find<QLabel>("noPacketsLabel")->text(), QStringLiteral("Paket alınmadı"));
}

void tst_MainScreen::failedReadKeepsThePreviousValues()
{
    // A port stored as text cannot be read: the load stops there and applies nothing.
    QFile file(services->filePath(QStringLiteral("settings.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The port is written as a string, "2600", which the load cannot read as a number.
    file.write(R"({"ip":"127.0.0.1","port":"2600","protocol":"UDP","language":"tr"})");
    file.close();
    // Points the settings service at the file just written.
    services->reopenSettings(file.fileName());

    makeWindow();
    QTRY_COMPARE(_finished->count(), 1);
    // The load finished and reported failure, and settingsLoaded was never sent, so nothing stored
    // was applied.
    QCOMPARE(_finished->at(0).at(0).toBool(), false);
    QCOMPARE(_loads->count(), 0);
    HomePage *home = window->mainScreen()->homePage();
    QCOMPARE(home->ip(), QStringLiteral("0.0.0.0"));
    QCOMPARE(home->port(), 2575);
    QCOMPARE(home->protocol(), Protocol::Tcp);
    QCOMPARE(find<QToolButton>("homeTab")->text(), QStringLiteral("Home"));
    QVERIFY(find<QToolButton>("startButton")->isEnabled());
}

void tst_MainScreen::pageButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("reloads");

    // The index column is both the MainPage value and the stack position, 0 to 4; reloads is 1 for
    // the pages whose button starts a settings load.
    QTest::newRow("home reloads") << QStringLiteral("homeTab") << 0 << 1;
    QTest::newRow("send reads nothing") << QStringLiteral("sendTab") << 1 << 0;
    QTest::newRow("settings reloads") << QStringLiteral("settingsTab") << 2 << 1;
    QTest::newRow("about reads nothing") << QStringLiteral("aboutTab") << 3 << 0;
    QTest::newRow("history reads nothing") << QStringLiteral("historyTab") << 4 << 0;
}

void tst_MainScreen::pageButtons()
{
    QFETCH(QString, button);
    QFETCH(int, index);
    QFETCH(int, reloads);
    makeWindow();
    QTRY_COMPARE(_loads->count(), 1);
    MainScreen *screen = window->mainScreen();

    QTest::mouseClick(find<QToolButton>(button), Qt::LeftButton);
    QCOMPARE(int(screen->currentPage()), index);
    QCOMPARE(find<QStackedWidget>("pageStack")->currentIndex(), index);
    // The button of the page in front is in full white, the others dimmed.
    for (const QString &name :
         {QStringLiteral("homeTab"), QStringLiteral("sendTab"), QStringLiteral("settingsTab"),
          QStringLiteral("aboutTab"), QStringLiteral("historyTab")}) {
        // 153 is 60 % of 255.
        const int alpha = find<QToolButton>(name)->palette().color(QPalette::ButtonText).alpha();
        QCOMPARE(alpha, name == button ? 255 : 153);
    }

    // A round trip through the about page, which reads nothing, marks the end of the reloads.
    QTest::mouseClick(find<QToolButton>("aboutTab"), Qt::LeftButton);
    QTest::mouseClick(find<QToolButton>("homeTab"), Qt::LeftButton);
    // One load at start, `reloads` from the clicked button, none from About and one from the final
    // Home click: for settings 1 + 1 + 0 + 1 = 3, for send 1 + 0 + 0 + 1 = 2.
    QTRY_COMPARE(_finished->count(), 2 + reloads);
    QCOMPARE(_loads->count(), 2 + reloads);
    QCOMPARE(screen->currentPage(), MainPage::Home);
}

void tst_MainScreen::savedPortReachesTheHomePageOnHome()
{
    makeWindow();
    QTRY_COMPARE(_loads->count(), 1);
    QTcpServer probe;
    // Listening on port 0 makes the system pick a free port, which is freed again by the close on
    // the next lines so the service can take it.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    // Saved after the first load, so the home page still shows the default until the next reload.
    store([port](SettingsService &s, QObject *c, Completion<Done> d) {
        s.savePort(port, c, std::move(d));
    });
    store([](SettingsService &s, QObject *c, Completion<Done> d) {
        s.saveIp(QStringLiteral("127.0.0.1"), c, std::move(d));
    });
    HomePage *home = window->mainScreen()->homePage();
    QCOMPARE(home->port(), 2575);

    // Pressing Home starts a reload, which brings in the saved port and IP.
    QTest::mouseClick(find<QToolButton>("homeTab"), Qt::LeftButton);
    QTRY_COMPARE(home->port(), port);
    QCOMPARE(window->mainScreen()->port(), port);
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    // Start then listens on the stored IP and port.
    QTRY_COMPARE(home->statusText(), QStringLiteral("TCP listening on 127.0.0.1:%1").arg(port));
    QVERIFY(window->reception().isRunning());
}

void tst_MainScreen::unsavedLanguageLastsUntilTheNextReload()
{
    makeWindow();
    QTRY_COMPARE(_loads->count(), 1);
    QTest::mouseClick(find<QToolButton>("settingsTab"), Qt::LeftButton);
    // Opening Settings starts the second load.
    QTRY_COMPARE(_loads->count(), 2);
    auto *language = find<QComboBox>("languageBox");
    language->setFocus();
    // Down moves the box to the next entry, Turkish, and the interface switches at once, before
    // anything is saved.
    QTest::keyClick(language, Qt::Key_Down);
    QCOMPARE(language->currentData().toString(), QStringLiteral("tr"));
    QCOMPARE(find<QToolButton>("homeTab")->text(), QStringLiteral("Ana Sayfa"));
    QCOMPARE(find<QToolButton>("startButton")->text(), QStringLiteral("Başlat"));

    // Not saved: leaving asks first; left without saving, the next reload brings back the stored
    // language.
    QTest::mouseClick(find<QToolButton>("homeTab"), Qt::LeftButton);
    // The result is not checked here; the QTRY below fails if the question was never answered.
    answerUnsavedQuestion("leaveButton");
    QTRY_COMPARE(find<QToolButton>("homeTab")->text(), QStringLiteral("Home"));
    QCOMPARE(find<QToolButton>("startButton")->text(), QStringLiteral("Start"));
}

void tst_MainScreen::packetsKeepArrivingBehindOtherPages()
{
    makeWindow();
    HomePage *home = window->mainScreen()->homePage();
    // Another page is in front while the packet arrives, and the home page still counts it.
    QTest::mouseClick(find<QToolButton>("settingsTab"), Qt::LeftButton);
    auto *stream = window->reception().packetStream();
    stream->publish(Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                     QStringLiteral("127.0.0.1"), message));
    QTRY_COMPARE(home->totalCount(), 1);
    // A round trip through other pages keeps the list as it was.
    QTest::mouseClick(find<QToolButton>("aboutTab"), Qt::LeftButton);
    QTest::mouseClick(find<QToolButton>("homeTab"), Qt::LeftButton);
    QCOMPARE(home->totalCount(), 1);
    QCOMPARE(home->packets().size(), 1);
}

HL7DetailPage *tst_MainScreen::openDetailPageOnFirst(const QString &message)
{
    HomePage *home = window->mainScreen()->homePage();
    window->reception().packetStream()->publish(
            Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                             QStringLiteral("127.0.0.1"), message));
    // The row to select shows at the next frame.
    if (!QTest::qWaitFor([&] { return home->totalCount() == 1 && !home->redrawPending(); }))
        return nullptr;
    // Row 0 holds the only packet.
    home->selectPacket(0);
    auto *pane = find<PacketDetailPane>("detailPane");
    // The pane appears once a packet is selected.
    if (!QTest::qWaitFor([&] { return pane->isVisible(); }))
        return nullptr;
    QTest::mouseClick(find<QToolButton>("detailButton"), Qt::LeftButton);
    // Null when no page is open or it is not a detail page.
    return qobject_cast<HL7DetailPage *>(window->openPage());
}

void tst_MainScreen::detailPageOpensOverTheMainScreenAndCloses()
{
    makeWindow();
    HomePage *home = window->mainScreen()->homePage();
    auto *stream = window->reception().packetStream();
    HL7DetailPage *page = openDetailPageOnFirst(message);
    QVERIFY(page);
    // The page shows the packet it was opened on, one segment per line.
    QCOMPARE(page->findChild<MessageTextView *>(QStringLiteral("rawMessageView"))->toPlainText(),
             QStringLiteral("MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG0001|P|"
                            "2.5.1\nPID|1||12345"));
    // The page replaces the main screen rather than lying on top of a visible one.
    QVERIFY(page->isVisible());
    QVERIFY(!window->mainScreen()->isVisible());

    // Packets go on arriving underneath.
    stream->publish(Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                     QStringLiteral("127.0.0.1"), message));
    QTRY_COMPARE(home->totalCount(), 2);

    QPointer<HL7DetailPage> closed(page);
    // Emitted the way the page's own back control would; the window lets go of the page at once,
    // and the object itself is gone later, as the QPointer shows once it turns null.
    Q_EMIT page->backRequested();
    QVERIFY(!window->openPage());
    QVERIFY(window->mainScreen()->isVisible());
    QTRY_VERIFY(!closed);
    // The second packet's row shows at the next frame, and the selection moves down with its own.
    QVERIFY(waitForFrame(home));
    // The new packet takes row 0, so the selected one is now at row 1.
    QTRY_COMPARE(home->selectedIndex(), 1);
    QCOMPARE(window->mainScreen()->currentPage(), MainPage::Home);
}

void tst_MainScreen::detailPageShowsWhyAPacketIsInvalid()
{
    makeWindow();
    HL7DetailPage *page = openDetailPageOnFirst(QStringLiteral("PID|1||12345"));
    QVERIFY(page);
    // Without an MSH segment the packet is invalid and the page shows the reason.
    QCOMPARE(page->errorText(), QStringLiteral("Missing MSH segment"));
}

void tst_MainScreen::detailPageOpensWithThePanesShowAs()
{
    makeWindow();
    QTRY_COMPARE(_loads->count(), 1);
    auto *pane = find<PacketDetailPane>("detailPane");
    QCOMPARE(pane->textEncoding(), TextEncoding::Automatic);
    // The choice is made on the pane before any page exists.
    pane->setTextEncoding(TextEncoding::Utf8);
    // ŞAHİN in UTF-8, each byte one character of the packet's text.
    HL7DetailPage *page = openDetailPageOnFirst(message +
                                                QString::fromLatin1("\rPID|1||1||\xc5\x9e"
                                                                    "AH\xc4\xb0"
                                                                    "N"));
    QVERIFY(page);
    // The page opens with the pane's choice and decodes the bytes back into ŞAHİN.
    QCOMPARE(page->textEncoding(), TextEncoding::Utf8);
    QVERIFY(page->findChild<MessageTextView *>(QStringLiteral("rawMessageView"))
                    ->toPlainText()
                    .contains(QString::fromUtf8("ŞAHİN")));

    // A choice made on the page holds for the pane, and so for the next page.
    auto *box = findNamed<QComboBox>(page, "showAsBox");
    // Changed on the page; after closing, the pane has taken it over.
    box->setCurrentIndex(box->findData(int(TextEncoding::Latin1)));
    Q_EMIT page->backRequested();
    QCOMPARE(pane->textEncoding(), TextEncoding::Latin1);
    // The packet is still selected, so the button opens a new page at once.
    QTest::mouseClick(find<QToolButton>("detailButton"), Qt::LeftButton);
    page = qobject_cast<HL7DetailPage *>(window->openPage());
    QVERIFY(page);
    QCOMPARE(page->textEncoding(), TextEncoding::Latin1);
}

void tst_MainScreen::closingTheWindowEndsThePacketStream()
{
    makeWindow();
    PacketStream *stream = window->reception().packetStream();
    QSignalSpy closed(stream, &PacketStream::closed);
    window.reset();
    // Destroying the window ends the stream right away, with no waiting, and exactly once.
    QCOMPARE(closed.count(), 1);
}

void tst_MainScreen::windowFitsTheScreen_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("size");
    QTest::newRow("large screen") << QSize(1920, 1040) << QSize(1200, 760);
    // 1600x1000 pixels at a scale factor of 2, less a panel.
    QTest::newRow("scale factor 2") << QSize(800, 470) << QSize(800, 470);
    // Only the width is too large: 1200 is cut to 1000, while 760 fits in 900.
    QTest::newRow("narrow only") << QSize(1000, 900) << QSize(1000, 760);
}

void tst_MainScreen::windowFitsTheScreen()
{
    QFETCH(QSize, available);
    QFETCH(QSize, size);
    // A static function, so no window is needed.
    QCOMPARE(MyApp::initialWindowSize(available), size);
}

void tst_MainScreen::enterPressesTheFocusedButton()
{
    makeWindow();
    QTRY_COMPARE(_loads->count(), 1);
    // Keys only reach the widgets of the active window.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *about = find<QToolButton>("aboutTab");
    about->setFocus();
    // Return presses the focused tool button.
    QTest::keyClick(about, Qt::Key_Return);
    QCOMPARE(window->mainScreen()->currentPage(), MainPage::About);
    auto *settings = find<QToolButton>("settingsTab");
    settings->setFocus();
    // Key_Enter with KeypadModifier is the Enter key of the numeric keypad, which does the same.
    QTest::keyClick(settings, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(window->mainScreen()->currentPage(), MainPage::Settings);
}

void tst_MainScreen::keyboardOpensAndLeavesTheNewestPacket()
{
    makeWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    HomePage *home = window->mainScreen()->homePage();
    auto *stream = window->reception().packetStream();
    const QString older = QStringLiteral("MSH|^~\\&|OLD|||||||||2.3");
    // The older packet goes first, so the newer one is shown at row 0.
    stream->publish(Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                     QStringLiteral("127.0.0.1"), older));
    stream->publish(Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                     QStringLiteral("127.0.0.1"), message));
    QTRY_COMPARE(home->totalCount(), 2);
    auto *list = find<QListView>("packetList");
    QTRY_VERIFY(list->isVisible());
    list->setFocus();

    // The first Down selects the newest packet, not the one after it.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(home->selectedIndex(), std::optional<int>(0));
    // Return on the selected row opens its detail page.
    QTest::keyClick(list, Qt::Key_Return);
    auto *page = qobject_cast<HL7DetailPage *>(window->openPage());
    QVERIFY(page);
    QCOMPARE(page->rawText(), message);

    QPointer<HL7DetailPage> closed(page);
    // Escape goes to whatever has focus on the page, and closes it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!window->openPage());
    QTRY_VERIFY(!closed);
    QCOMPARE(home->selectedIndex(), std::optional<int>(0));
    // The keyboard is back on the packet's row.
    QTRY_VERIFY(list->hasFocus());
    // The same row stays current, and the same packet selected.
    QCOMPARE(list->currentIndex().row(), 0);
    QCOMPARE(home->selectedPacket()->rawData(), message);
}

void tst_MainScreen::titleBarFocusIsVisible()
{
    makeWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *about = find<QToolButton>("aboutTab");
    find<QListView>("packetList")->setFocus();
    QVERIFY(!about->hasFocus());
    const QImage before = about->grab().toImage();
    // Tab focus, the way keyboard focus arrives; the grabbed image then differs, so a focus mark
    // is drawn.
    about->setFocus(Qt::TabFocusReason);
    QVERIFY(about->hasFocus());
    const QImage after = about->grab().toImage();
    QVERIFY(before != after);
}

void tst_MainScreen::wheelChangesOnlyAFocusedBox_data()
{
    QTest::addColumn<QString>("boxName");
    QTest::newRow("language") << QStringLiteral("languageBox");
    QTest::newRow("protocol") << QStringLiteral("protocolBox");
    QTest::newRow("ACK mode") << QStringLiteral("ackModeBox");
}

// Scrolling the settings page with the pointer over a drop-down scrolls the page and changes
// nothing; a drop-down the operator has focused takes the wheel.
void tst_MainScreen::wheelChangesOnlyAFocusedBox()
{
    QFETCH(QString, boxName);
    makeWindow();
    // Small enough that the settings page scrolls.
    window->resize(800, 360);
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTRY_COMPARE(_loads->count(), 1);
    QTest::mouseClick(find<QToolButton>("settingsTab"), Qt::LeftButton);
    QTRY_COMPARE(_loads->count(), 2);
    // Turned on whatever was loaded; the next lines expect each box, the ACK mode one included, to
    // be enabled.
    auto *autoAck = find<QCheckBox>("autoAckBox");
    if (!autoAck->isChecked())
        autoAck->click();
    auto *box = find<QComboBox>(boxName);
    QVERIFY(box->isEnabled());
    // StrongFocus takes focus by tab and click but not by wheel, so turning the wheel over the box
    // does not focus it.
    QCOMPARE(box->focusPolicy(), Qt::StrongFocus);
    QScrollArea *scroll = scrollAreaAround(box);
    QVERIFY(scroll);
    QScrollBar *bar = scroll->verticalScrollBar();
    // The window is small enough that the page has somewhere to scroll.
    QVERIFY(bar->maximum() > 0);

    // Focus moved away so the box starts unfocused.
    find<QToolButton>("settingsTab")->setFocus();
    // Margins of 0 scroll only as far as needed to show the box.
    scroll->ensureWidgetVisible(box, 0, 0);
    const int index = box->currentIndex();
    const int position = bar->value();
    // Towards the end of the page that has room left.
    const int notches = position < bar->maximum() ? -1 : 1;
    turnWheel(box, notches);
    QCOMPARE(box->currentIndex(), index);
    QVERIFY(!box->hasFocus());
    // A negative turn scrolls down, so the value rises: -1 notch moves the page towards its end.
    QCOMPARE(bar->value() > position, notches < 0);
    QCOMPARE(bar->value() < position, notches > 0);
    // Still "Home": the language did not change under the pointer.
    QCOMPARE(find<QToolButton>("homeTab")->text(), QStringLiteral("Home"));

    // Focused, the box takes the wheel, and the page stays where it is.
    scroll->ensureWidgetVisible(box, 0, 0);
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    const int focusedPosition = bar->value();
    // At index 0 a turn up would have nowhere to go, so it turns down instead; any other index
    // turns up.
    turnWheel(box, index == 0 ? -1 : 1);
    QVERIFY(box->currentIndex() != index);
    QCOMPARE(bar->value(), focusedPosition);
}

bool tst_MainScreen::answerUnsavedQuestion(const char *button)
{
    QMessageBox *question = nullptr;
    // Polls, since the question can open after the click has returned; false on timeout.
    if (!QTest::qWaitFor([&] {
            question = window->findChild<QMessageBox *>(QStringLiteral("unsavedQuestion"));
            return question && question->isVisible();
        }))
        return false;
    // The buttons are found by object name; false when none has that name.
    auto *answer = question->findChild<QPushButton *>(QString::fromLatin1(button));
    if (!answer)
        return false;
    answer->click();
    return true;
}

void tst_MainScreen::leavingUnsavedSettingsAsks_data()
{
    // The port typed on the settings page, the answer to the question, and where the window is
    // then; the port stored afterwards.
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("page");
    QTest::addColumn<qint64>("stored");
    QTest::newRow("stay") << "2620"
                          << "stayButton" << int(MainPage::Settings) << qint64(2575);
    QTest::newRow("leave without saving") << "2620"
                                          << "leaveButton" << int(MainPage::About) << qint64(2575);
    QTest::newRow("save and leave") << "2620"
                                    << "saveAndLeaveButton" << int(MainPage::About) << qint64(2620);
    // "abc" is not a port, so the save fails, the window stays on Settings and nothing is stored.
    QTest::newRow("save a wrong port stays")
            << "abc"
            << "saveAndLeaveButton" << int(MainPage::Settings) << qint64(2575);
}

void tst_MainScreen::leavingUnsavedSettingsAsks()
{
    QFETCH(QString, port);
    QFETCH(QString, answer);
    QFETCH(int, page);
    QFETCH(qint64, stored);
    makeWindow();
    QTRY_COMPARE(_loads->count(), 1);
    QTest::mouseClick(find<QToolButton>("settingsTab"), Qt::LeftButton);
    QTRY_COMPARE(_loads->count(), 2);
    // Without edits the page is left at once.
    QTest::mouseClick(find<QToolButton>("aboutTab"), Qt::LeftButton);
    QCOMPARE(window->mainScreen()->currentPage(), MainPage::About);
    QTest::mouseClick(find<QToolButton>("settingsTab"), Qt::LeftButton);
    // Without edits no question is asked.
    QCOMPARE(window->mainScreen()->currentPage(), MainPage::Settings);

    auto *field = find<QLineEdit>("portField");
    field->setText(port);
    QTest::mouseClick(find<QToolButton>("aboutTab"), Qt::LeftButton);
    // Asked, not yet left.
    QCOMPARE(window->mainScreen()->currentPage(), MainPage::Settings);
    // The helper takes a C string, so the name goes through Latin-1.
    QVERIFY(answerUnsavedQuestion(answer.toLatin1().constData()));
    QTRY_COMPARE(int(window->mainScreen()->currentPage()), page);
    // The question is gone once answered.
    QTRY_VERIFY(!window->findChild<QMessageBox *>(QStringLiteral("unsavedQuestion")));
    // The field keeps what was typed, saved or not.
    QCOMPARE(field->text(), port);
    std::optional<qint64> read;
    SettingsService settings = services->settings();
    QObject context;
    // Reads the stored port; `read` stays empty until the callback fires.
    settings.getPort(&context, [&](const Outcome<qint64> &value) { read = value.value(); });
    QTRY_VERIFY(read);
    QCOMPARE(*read, stored);
}

void tst_MainScreen::closingWithUnsavedSettingsAsks()
{
    makeWindow();
    QTRY_COMPARE(_loads->count(), 1);
    QTest::mouseClick(find<QToolButton>("settingsTab"), Qt::LeftButton);
    find<QLineEdit>("ipField")->setText(QStringLiteral("10.7.7.7"));
    // close() returns false: the close is held back while the question is asked.
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QVERIFY(answerUnsavedQuestion("stayButton"));
    QVERIFY(window->isVisible());
    window->close();
    // The second close asks again, and leaving lets the window close.
    QVERIFY(answerUnsavedQuestion("leaveButton"));
    QTRY_VERIFY(!window->isVisible());
}

void tst_MainScreen::saveInViewAt1024x700_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    QTest::newRow("with the TLS rows") << true;
}

// Save stays in view without scrolling on a 1024 x 700 window, whatever the page holds.
void tst_MainScreen::saveInViewAt1024x700()
{
    QFETCH(bool, tls);
    makeWindow();
    window->resize(1024, 700);
    QTRY_COMPARE(_loads->count(), 1);
    QTest::mouseClick(find<QToolButton>("settingsTab"), Qt::LeftButton);
    // The TLS check box adds rows to the page.
    if (tls)
        find<QCheckBox>("tlsBox")->click();
    auto *save = find<QPushButton>("saveButton");
    QTRY_VERIFY(save->isVisible());
    QCOMPARE(window->size(), QSize(1024, 700));
    // Save's rectangle in window coordinates.
    const QRect shown(save->mapTo(window.get(), QPoint(0, 0)), save->size());
    QVERIFY2(QRect(QPoint(0, 0), window->size()).contains(shown),
             qPrintable(QStringLiteral("%1,%2").arg(shown.top()).arg(shown.bottom())));
    // It ends above the status bar, so the bar never covers it.
    QVERIFY(shown.bottom() < window->statusBar()->geometry().top());
    // With no scroll area around Save, it stays in view however the page is scrolled.
    QVERIFY(!scrollAreaAround(save));
}

void tst_MainScreen::clearOffersUndo()
{
    makeWindow();
    HomePage *home = window->mainScreen()->homePage();
    auto *stream = window->reception().packetStream();
    for (int i = 0; i < 3; ++i)
        stream->publish(Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                         QStringLiteral("127.0.0.1"), message));
    QTRY_COMPARE(home->totalCount(), 3);
    auto *bar = find<QWidget>("undoBar");
    QVERIFY(!bar->isVisible());
    QTest::mouseClick(find<QToolButton>("clearButton"), Qt::LeftButton);
    // The list empties at once and the bar offers undo.
    QCOMPARE(home->totalCount(), 0);
    QVERIFY(bar->isVisible());
    QCOMPARE(find<QLabel>("clearedLabel")->text(), QStringLiteral("List cleared"));
    // One comes in meanwhile; it stays, at the top.
    const auto meanwhile = Packet::received(Packet::currentTimestamp(), QStringLiteral("UDP"),
                                            QStringLiteral("127.0.0.1"), message);
    stream->publish(meanwhile);
    QTRY_COMPARE(home->totalCount(), 1);
    auto *undo = find<QToolButton>("undoButton");
    QCOMPARE(undo->text(), QStringLiteral("Undo"));
    QTest::mouseClick(undo, Qt::LeftButton);
    // Undo brings back the three cleared packets under the one that came meanwhile: 3 + 1 = 4.
    QCOMPARE(home->totalCount(), 4);
    QVERIFY(!bar->isVisible());
    QVERIFY(waitForFrame(home));
    QCOMPARE(home->shownModel()->rowCount(), 4);
    QCOMPARE(home->shownModel()->packetAt(0), meanwhile);
    // Numbers follow the order of arrival, so the packet received fourth reads #4 even at the top.
    QCOMPARE(home->model()->index(0).data(PacketListModel::NumberRole).toString(),
             QStringLiteral("#4"));

    // Offered for 4 s only.
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(find<QToolButton>("clearButton"), Qt::LeftButton);
    QVERIFY(bar->isVisible());
    // Ten seconds, well beyond the undo window, before giving up.
    QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), 10000);
    // At least 95 % of the undo window, leaving room for timer slack; after that undo is no longer
    // possible and the list stays empty.
    QVERIFY(clock.elapsed() >= Reception::undoWindowMs * 95 / 100);
    QVERIFY(!window->reception().canUndoClear());
    QCOMPARE(home->totalCount(), 0);

    // Switching the language retranslates the bar's texts.
    switchInterfaceLanguage(QStringLiteral("tr"));
    QCOMPARE(undo->text(), QStringLiteral("Geri al"));
    QCOMPARE(find<QLabel>("clearedLabel")->text(), QStringLiteral("Liste temizlendi"));
}

void tst_MainScreen::eventsAndTheLastOneInTheStatusBar()
{
    makeWindow();
    HomePage *home = window->mainScreen()->homePage();
    auto *toggle = find<QToolButton>("eventsToggle");
    auto *events = find<QListView>("eventsList");
    // Closed at first.
    QVERIFY(!home->eventsShown());
    QVERIFY(!events->isVisible());
    // No count is shown before any event.
    QCOMPARE(toggle->text(), QStringLiteral("Events"));

    Diagnostics &diagnostics = services->app().diagnostics();
    diagnostics.write(QStringLiteral("Client disconnected: 127.0.0.1:5000"));
    diagnostics.write(QStringLiteral("TLS handshake failed: 127.0.0.1:5001: no shared cipher"));
    auto *last = find<QLabel>("lastEvent");
    QTRY_VERIFY(last->text().endsWith(QStringLiteral("TLS handshake failed: 127.0.0.1:5001: "
                                                     "no shared cipher")));
    // The time of day leads the line.
    QVERIFY(QTime::fromString(last->text().left(12), QStringLiteral("HH:mm:ss.zzz")).isValid());
    // The toggle shows the number of events.
    QTRY_COMPARE(toggle->text(), QStringLiteral("Events (2)"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(home->eventsShown());
    QVERIFY(events->isVisible());
    // Newest first: the TLS event is row 0.
    QCOMPARE(events->model()->rowCount(), 2);
    QVERIFY(events->model()->index(0, 0).data().toString().endsWith(
            QStringLiteral("no shared cipher")));
    QVERIFY(events->model()->index(1, 0).data().toString().endsWith(
            QStringLiteral("Client disconnected: 127.0.0.1:5000")));
    // A note also appears in the list and in the status bar line.
    diagnostics.note(QStringLiteral("Open folder failed"));
    QTRY_COMPARE(events->model()->rowCount(), 3);
    QTRY_VERIFY(last->text().endsWith(QStringLiteral("Open folder failed")));

    switchInterfaceLanguage(QStringLiteral("tr"));
    // The count is kept in the translated label.
    QCOMPARE(toggle->text(), QStringLiteral("Olaylar (3)"));
    QCOMPARE(events->accessibleName(), QStringLiteral("Olaylar"));
}

void tst_MainScreen::startAndStopKeys()
{
    makeWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTRY_COMPARE(_loads->count(), 1);
    HomePage *home = window->mainScreen()->homePage();
    // Port 0 lets the listener take any free port.
    home->setConfiguration(QStringLiteral("127.0.0.1"), 0, Protocol::Tcp);
    auto *start = find<QToolButton>("startButton");
    auto *stop = find<QToolButton>("stopButton");
    QVERIFY(start->toolTip().contains(QStringLiteral("F5")));
    QVERIFY(stop->toolTip().contains(QStringLiteral("Shift+F5")));
    // Focus on the list, away from the buttons: F5 works for the whole window.
    find<QListView>("packetList")->setFocus();
    QTest::keyClick(window.get(), Qt::Key_F5);
    QTRY_VERIFY(window->reception().isRunning());
    QTRY_VERIFY(stop->isEnabled());
    // Shift+F5 stops again.
    QTest::keyClick(window.get(), Qt::Key_F5, Qt::ShiftModifier);
    QTRY_VERIFY(!window->reception().isRunning());
    QTRY_VERIFY(start->isEnabled());
}

void tst_MainScreen::sendTabSitsBetweenHomeAndSettings()
{
    makeWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *home = find<QToolButton>("homeTab");
    auto *send = find<QToolButton>("sendTab");
    QVERIFY(home->x() < send->x());
    QVERIFY(send->x() < find<QToolButton>("settingsTab")->x());
    // Reached from Home with the keyboard, and opened with it.
    home->setFocus(Qt::TabFocusReason);
    // Tab from Home lands on Send, and Space presses it.
    QTest::keyClick(home, Qt::Key_Tab);
    QVERIFY(send->hasFocus());
    QTest::keyClick(send, Qt::Key_Space);
    QCOMPARE(window->mainScreen()->currentPage(), MainPage::Send);
    QVERIFY(window->mainScreen()->sendPage()->isVisible());
    switchInterfaceLanguage(QStringLiteral("tr"));
    QCOMPARE(send->text(), QStringLiteral("Gönder"));
    QCOMPARE(send->accessibleName(), QStringLiteral("Gönder"));
}

void tst_MainScreen::packetsFromTheHomePageOpenTheSendPage()
{
    makeWindow();
    MainScreen *screen = window->mainScreen();
    QList<std::shared_ptr<const Packet>> newestFirst;
    // Built newest first, the order the home page lists packets in.
    for (const char *id : {"NEWEST", "OLDER", "OLDEST"})
        newestFirst << Packet::received(
                Packet::currentTimestamp(), QStringLiteral("TCP"), QStringLiteral("127.0.0.1"),
                QStringLiteral("MSH|^~\\&|||||||ORU^R01|%1|P|2.3").arg(QLatin1String(id)));
    // Opens the send page with the packets as its source and replay off.
    screen->sendPackets(newestFirst);
    QCOMPARE(screen->currentPage(), MainPage::Send);
    SendPage *page = screen->sendPage();
    QCOMPARE(page->source(), SendPage::Source::Packets);
    QCOMPARE(page->replay(), SendPage::Replay::Off);
    // In the order they came: the oldest first.
    const QString shown = find<QPlainTextEdit>("messageEditor")->toPlainText();
    QVERIFY(shown.indexOf(QStringLiteral("OLDEST")) < shown.indexOf(QStringLiteral("OLDER")));
    QVERIFY(shown.indexOf(QStringLiteral("OLDER")) < shown.indexOf(QStringLiteral("NEWEST")));

    QTest::mouseClick(find<QToolButton>("homeTab"), Qt::LeftButton);
    // The two newest, replayed in real time.
    screen->replayPackets(newestFirst.mid(0, 2));
    QCOMPARE(screen->currentPage(), MainPage::Send);
    QCOMPARE(page->replay(), SendPage::Replay::RealTime);
    QCOMPARE(page->messageCount(), std::optional<qint64>(2));

    // The same from the list: the selected packets, through its actions.
    QTest::mouseClick(find<QToolButton>("homeTab"), Qt::LeftButton);
    HomePage *home = screen->homePage();
    auto *stream = window->reception().packetStream();
    // Published in reverse, oldest first, so the list shows them newest first as in `newestFirst`.
    for (auto packet = newestFirst.crbegin(); packet != newestFirst.crend(); ++packet)
        stream->publish(*packet);
    QTRY_VERIFY(home->totalCount() == 3 && !home->redrawPending());
    auto *send = window->findChild<QAction *>(QStringLiteral("sendSelectedAction"));
    auto *replay = window->findChild<QAction *>(QStringLiteral("replaySelectedAction"));
    QVERIFY(send && replay);
    // Disabled while nothing is selected.
    QVERIFY(!send->isEnabled());
    QCOMPARE(send->text(), l10n::text("sendSelected"));
    // Selects all three, which enables both actions.
    find<QAction>("selectAllAction")->trigger();
    QVERIFY(send->isEnabled() && replay->isEnabled());
    send->trigger();
    QCOMPARE(screen->currentPage(), MainPage::Send);
    QCOMPARE(page->replay(), SendPage::Replay::Off);
    QCOMPARE(page->messageCount(), std::optional<qint64>(3));
    QTest::mouseClick(find<QToolButton>("homeTab"), Qt::LeftButton);
    // Replay from the home page opens the send page in real-time mode.
    replay->trigger();
    QCOMPARE(screen->currentPage(), MainPage::Send);
    QCOMPARE(page->replay(), SendPage::Replay::RealTime);
}

QTEST_MAIN(tst_MainScreen)
#include "tst_main_screen.moc"
