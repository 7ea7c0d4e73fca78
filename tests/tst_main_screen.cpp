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
#include "pages/settings_page.h"
#include "services/file_service.h"
#include "services/packet_stream.h"
#include "services/settings_service.h"
#include "support/gui_test.h"
#include "support/services.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QImage>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <memory>

namespace {

const QString message = QStringLiteral(
        "MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG0001|P|2.5.1\rPID|1||12345");

// Notches of the mouse wheel over the middle of `widget`, as the windowing system delivers them: a
// spontaneous event, which goes on to the parents when the widget under the pointer ignores it.
// `notches` above zero turn it away from the user (up).
void turnWheel(QWidget *widget, int notches)
{
    const QPointF local = QRectF(widget->rect()).center();
    QWheelEvent wheel(local, widget->mapToGlobal(local), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // Straight to the application, as the window system's events go: sendEvent would mark it as
    // made by the program, and such an event is never passed on.
    qApp->notify(widget, &wheel);
}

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

private:
    void store(const std::function<void(SettingsService &, QObject *, Completion<Done>)> &save);
    void makeWindow();
    // Publishes `message` as the first packet, selects its row and presses the pane's button
    // for the detail page; the page opened, or null.
    HL7DetailPage *openDetailPageOnFirst(const QString &message);
    std::unique_ptr<MyApp> _app;
    std::unique_ptr<QSignalSpy> _loads;
    std::unique_ptr<QSignalSpy> _finished;
};

void tst_MainScreen::initTestCase()
{
    MyApp::setUpApplication(*qApp);
}

void tst_MainScreen::init()
{
    makeServices();
    _app = std::make_unique<MyApp>(services->app());
}

void tst_MainScreen::cleanup()
{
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
    save(settings, &context, [&](const Outcome<Done> &outcome) { saved = outcome.ok(); });
    QTRY_VERIFY(saved);
}

void tst_MainScreen::makeWindow()
{
    window = _app->createMainWindow();
    _loads = std::make_unique<QSignalSpy>(window->mainScreen(), &MainScreen::settingsLoaded);
    _finished =
            std::make_unique<QSignalSpy>(window->mainScreen(), &MainScreen::settingsLoadFinished);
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
    QVERIFY(screen->settingsPage());
    QVERIFY(screen->aboutPage());
    QTRY_COMPARE(_loads->count(), 1);
    QCOMPARE(screen->currentPage(), MainPage::Home);
    QVERIFY(screen->homePage()->isVisible());
    QCOMPARE(screen->homePage()->ip(), QStringLiteral("0.0.0.0"));
    QCOMPARE(screen->homePage()->port(), 2575);
    QCOMPARE(screen->homePage()->protocol(), Protocol::Tcp);
    QCOMPARE(_app->locale(), QStringLiteral("en"));
    QCOMPARE(find<QToolButton>("homeTab")->text(), QStringLiteral("Home"));
    QCOMPARE(find<QToolButton>("settingsTab")->text(), QStringLiteral("Settings"));
    QCOMPARE(find<QToolButton>("aboutTab")->text(), QStringLiteral("About"));
    QCOMPARE(find<QToolButton>("startButton")->text(), QStringLiteral("Start"));
    QCOMPARE(find<QLabel>("appTitle")->text(), QStringLiteral("Quillon"));
    QCOMPARE(find<QLabel>("appTitle")->font().letterSpacing(), 1.0);
    QCOMPARE(QApplication::applicationName(), QStringLiteral("Quillon"));
}

void tst_MainScreen::storedTurkishIsAppliedAfterTheLoad()
{
    store([](SettingsService &s, QObject *c, Completion<Done> d) {
        s.saveLanguage(QStringLiteral("tr"), c, std::move(d));
    });
    makeWindow();
    QTRY_COMPARE(find<QToolButton>("homeTab")->text(), QStringLiteral("Ana Sayfa"));
    QCOMPARE(_app->locale(), QStringLiteral("tr"));
    QCOMPARE(find<QToolButton>("aboutTab")->text(), QStringLiteral("Hakkında"));
    QCOMPARE(find<QToolButton>("startButton")->text(), QStringLiteral("Başlat"));
    QCOMPARE(find<QLabel>("noPacketsLabel")->text(), QStringLiteral("Paket alınmadı"));
}

void tst_MainScreen::failedReadKeepsThePreviousValues()
{
    // A port stored as text cannot be read: the load stops there and applies nothing.
    QFile file(services->filePath(QStringLiteral("settings.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"ip":"127.0.0.1","port":"2600","protocol":"UDP","language":"tr"})");
    file.close();
    services->reopenSettings(file.fileName());

    makeWindow();
    QTRY_COMPARE(_finished->count(), 1);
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

    QTest::newRow("home reloads") << QStringLiteral("homeTab") << 0 << 1;
    QTest::newRow("settings reloads") << QStringLiteral("settingsTab") << 1 << 1;
    QTest::newRow("about reads nothing") << QStringLiteral("aboutTab") << 2 << 0;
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
         {QStringLiteral("homeTab"), QStringLiteral("settingsTab"), QStringLiteral("aboutTab")}) {
        const int alpha = find<QToolButton>(name)->palette().color(QPalette::ButtonText).alpha();
        QCOMPARE(alpha, name == button ? 255 : 153);
    }

    // A round trip through the about page, which reads nothing, marks the end of the reloads.
    QTest::mouseClick(find<QToolButton>("aboutTab"), Qt::LeftButton);
    QTest::mouseClick(find<QToolButton>("homeTab"), Qt::LeftButton);
    QTRY_COMPARE(_finished->count(), 2 + reloads);
    QCOMPARE(_loads->count(), 2 + reloads);
    QCOMPARE(screen->currentPage(), MainPage::Home);
}

void tst_MainScreen::savedPortReachesTheHomePageOnHome()
{
    makeWindow();
    QTRY_COMPARE(_loads->count(), 1);
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    store([port](SettingsService &s, QObject *c, Completion<Done> d) {
        s.savePort(port, c, std::move(d));
    });
    store([](SettingsService &s, QObject *c, Completion<Done> d) {
        s.saveIp(QStringLiteral("127.0.0.1"), c, std::move(d));
    });
    HomePage *home = window->mainScreen()->homePage();
    QCOMPARE(home->port(), 2575);

    QTest::mouseClick(find<QToolButton>("homeTab"), Qt::LeftButton);
    QTRY_COMPARE(home->port(), port);
    QCOMPARE(window->mainScreen()->port(), port);
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_COMPARE(home->statusText(), QStringLiteral("TCP listening on 127.0.0.1:%1").arg(port));
    QVERIFY(window->reception().isRunning());
}

void tst_MainScreen::unsavedLanguageLastsUntilTheNextReload()
{
    makeWindow();
    QTRY_COMPARE(_loads->count(), 1);
    QTest::mouseClick(find<QToolButton>("settingsTab"), Qt::LeftButton);
    QTRY_COMPARE(_loads->count(), 2);
    auto *language = find<QComboBox>("languageBox");
    language->setFocus();
    QTest::keyClick(language, Qt::Key_Down);
    QCOMPARE(language->currentData().toString(), QStringLiteral("tr"));
    QCOMPARE(find<QToolButton>("homeTab")->text(), QStringLiteral("Ana Sayfa"));
    QCOMPARE(find<QToolButton>("startButton")->text(), QStringLiteral("Başlat"));

    // Not saved: the next reload brings back the stored language.
    QTest::mouseClick(find<QToolButton>("homeTab"), Qt::LeftButton);
    QTRY_COMPARE(find<QToolButton>("homeTab")->text(), QStringLiteral("Home"));
    QCOMPARE(find<QToolButton>("startButton")->text(), QStringLiteral("Start"));
}

void tst_MainScreen::packetsKeepArrivingBehindOtherPages()
{
    makeWindow();
    HomePage *home = window->mainScreen()->homePage();
    QTest::mouseClick(find<QToolButton>("settingsTab"), Qt::LeftButton);
    auto *stream = window->reception().packetStream();
    stream->publish(Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                     QStringLiteral("127.0.0.1"), message));
    QTRY_COMPARE(home->totalCount(), 1);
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
    home->selectPacket(0);
    auto *pane = find<PacketDetailPane>("detailPane");
    if (!QTest::qWaitFor([&] { return pane->isVisible(); }))
        return nullptr;
    QTest::mouseClick(find<QToolButton>("detailButton"), Qt::LeftButton);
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
    QVERIFY(page->isVisible());
    QVERIFY(!window->mainScreen()->isVisible());

    // Packets go on arriving underneath.
    stream->publish(Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                     QStringLiteral("127.0.0.1"), message));
    QTRY_COMPARE(home->totalCount(), 2);

    QPointer<HL7DetailPage> closed(page);
    Q_EMIT page->backRequested();
    QVERIFY(!window->openPage());
    QVERIFY(window->mainScreen()->isVisible());
    QTRY_VERIFY(!closed);
    // The second packet's row shows at the next frame, and the selection moves down with its own.
    QVERIFY(waitForFrame(home));
    QTRY_COMPARE(home->selectedIndex(), 1);
    QCOMPARE(window->mainScreen()->currentPage(), MainPage::Home);
}

void tst_MainScreen::detailPageShowsWhyAPacketIsInvalid()
{
    makeWindow();
    HL7DetailPage *page = openDetailPageOnFirst(QStringLiteral("PID|1||12345"));
    QVERIFY(page);
    QCOMPARE(page->errorText(), QStringLiteral("Missing MSH segment"));
}

void tst_MainScreen::detailPageOpensWithThePanesShowAs()
{
    makeWindow();
    QTRY_COMPARE(_loads->count(), 1);
    auto *pane = find<PacketDetailPane>("detailPane");
    QCOMPARE(pane->textEncoding(), TextEncoding::Automatic);
    pane->setTextEncoding(TextEncoding::Utf8);
    // ŞAHİN in UTF-8, each byte one character of the packet's text.
    HL7DetailPage *page = openDetailPageOnFirst(message +
                                                QString::fromLatin1("\rPID|1||1||\xc5\x9e"
                                                                    "AH\xc4\xb0"
                                                                    "N"));
    QVERIFY(page);
    QCOMPARE(page->textEncoding(), TextEncoding::Utf8);
    QVERIFY(page->findChild<MessageTextView *>(QStringLiteral("rawMessageView"))
                    ->toPlainText()
                    .contains(QString::fromUtf8("ŞAHİN")));

    // A choice made on the page holds for the pane, and so for the next page.
    auto *box = findNamed<QComboBox>(page, "showAsBox");
    box->setCurrentIndex(box->findData(int(TextEncoding::Latin1)));
    Q_EMIT page->backRequested();
    QCOMPARE(pane->textEncoding(), TextEncoding::Latin1);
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
    QCOMPARE(closed.count(), 1);
}

void tst_MainScreen::windowFitsTheScreen_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("size");
    QTest::newRow("large screen") << QSize(1920, 1040) << QSize(1200, 760);
    // 1600x1000 pixels at a scale factor of 2, less a panel.
    QTest::newRow("scale factor 2") << QSize(800, 470) << QSize(800, 470);
    QTest::newRow("narrow only") << QSize(1000, 900) << QSize(1000, 760);
}

void tst_MainScreen::windowFitsTheScreen()
{
    QFETCH(QSize, available);
    QFETCH(QSize, size);
    QCOMPARE(MyApp::initialWindowSize(available), size);
}

void tst_MainScreen::enterPressesTheFocusedButton()
{
    makeWindow();
    QTRY_COMPARE(_loads->count(), 1);
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *about = find<QToolButton>("aboutTab");
    about->setFocus();
    QTest::keyClick(about, Qt::Key_Return);
    QCOMPARE(window->mainScreen()->currentPage(), MainPage::About);
    auto *settings = find<QToolButton>("settingsTab");
    settings->setFocus();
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
    QTest::keyClick(list, Qt::Key_Return);
    auto *page = qobject_cast<HL7DetailPage *>(window->openPage());
    QVERIFY(page);
    QCOMPARE(page->rawText(), message);

    QPointer<HL7DetailPage> closed(page);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!window->openPage());
    QTRY_VERIFY(!closed);
    QCOMPARE(home->selectedIndex(), std::optional<int>(0));
}

void tst_MainScreen::titleBarFocusIsVisible()
{
    makeWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *about = find<QToolButton>("aboutTab");
    find<QListView>("packetList")->setFocus();
    QVERIFY(!about->hasFocus());
    const QImage before = about->grab().toImage();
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
    auto *autoAck = find<QCheckBox>("autoAckBox");
    if (!autoAck->isChecked())
        autoAck->click();
    auto *box = find<QComboBox>(boxName);
    QVERIFY(box->isEnabled());
    QCOMPARE(box->focusPolicy(), Qt::StrongFocus);
    QScrollArea *scroll = scrollAreaAround(box);
    QVERIFY(scroll);
    QScrollBar *bar = scroll->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);

    find<QToolButton>("settingsTab")->setFocus();
    scroll->ensureWidgetVisible(box, 0, 0);
    const int index = box->currentIndex();
    const int position = bar->value();
    // Towards the end of the page that has room left.
    const int notches = position < bar->maximum() ? -1 : 1;
    turnWheel(box, notches);
    QCOMPARE(box->currentIndex(), index);
    QVERIFY(!box->hasFocus());
    QCOMPARE(bar->value() > position, notches < 0);
    QCOMPARE(bar->value() < position, notches > 0);
    QCOMPARE(find<QToolButton>("homeTab")->text(), QStringLiteral("Home"));

    // Focused, the box takes the wheel, and the page stays where it is.
    scroll->ensureWidgetVisible(box, 0, 0);
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    const int focusedPosition = bar->value();
    turnWheel(box, index == 0 ? -1 : 1);
    QVERIFY(box->currentIndex() != index);
    QCOMPARE(bar->value(), focusedPosition);
}

QTEST_MAIN(tst_MainScreen)
#include "tst_main_screen.moc"
