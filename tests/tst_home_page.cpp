#include "l10n/app_localizations.h"
#include "models/packet.h"
#include "pages/home_page.h"
#include "pages/language_switch.h"
#include "pages/packet_detail_pane.h"
#include "pages/packet_list_model.h"
#include "services/file_service.h"
#include "services/diagnostics.h"
#include "services/listener_service.h"
#include "services/settings_service.h"
#include "support/gui_test.h"
#include "support/services.h"
#include "support/tls_fixture.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUdpSocket>

#include <memory>

namespace {

const QString validOru =
        QStringLiteral("MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG0001|P|2.5.1\r"
                       "PID|1||12345^^^HOSP^MR||DOE^JOHN\r"
                       "OBX|1|NM|8867-4^Heart rate^LN||72|/min|||||F");
const QString noVersion =
        QStringLiteral("MSH|^~\\&|A|B|C|D|20240101120000||ADT^A01|MSG0002|P|\rPID|1||99");
const QString invalid = QStringLiteral("PID|1||12345\rOBX|1|NM|X||1");

// A port nobody listens on right now.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class tst_HomePage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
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
    void autoLogAppendsEveryPacket();
    void storedSettingsAreReadAtCreation();
    void protocolOtherThanTcpStartsUdp();
    void failedStartShowsItsErrorAndKeepsStart();
    void startTakesTheStoredTls_data();
    void startTakesTheStoredTls();
    void clearWhileListening();
    void stoppedTextKeepsItsLanguage();
    void detailPaneViews_data();
    void detailPaneViews();
    void copyPutsTheRawTextOnTheClipboard();
    void modelPassesTheTester();
    void exportFailureIsShown_data();
    void exportFailureIsShown();
    void folderMissingOnDiskStillShowsLogButtons();
    void nothingAppendedWhileAutoLogIsOff();
    void storedAutoAckAppliesAtEachStart();
    void storedAckModeAppliesAtEachStart();
    void unwritableSettingsStillSwitchAutoLog();
    void namedForScreenReaders_data();
    void namedForScreenReaders();
    void shortMessageDurations_data();
    void shortMessageDurations();

private:
    void makePage();
    std::shared_ptr<const Packet> publish(const QString &raw,
                                          const QString &protocol = QStringLiteral("TCP"));
    template<typename T>
    T *find(const QString &name) const
    {
        return findNamed<T>(_page, name);
    }
    QString rowNumber(int row) const;
    QString rowText(int row) const;
    void fill(int count);
    void saveAutoAck(bool on);

    std::unique_ptr<TestServices> _services;
    Diagnostics _lines;
    std::unique_ptr<ListenerService> _listener;
    std::unique_ptr<QMainWindow> _window;
    HomePage *_page = nullptr;
};

void tst_HomePage::init()
{
    _services = std::make_unique<TestServices>(QStringLiteral("Documents"));
    QVERIFY(_services->isValid());
    QDir(_services->path()).mkpath(QStringLiteral("Documents"));
    switchInterfaceLanguage(QStringLiteral("en"));
    _listener = std::make_unique<ListenerService>(_lines);
}

void tst_HomePage::makePage()
{
    _window = std::make_unique<QMainWindow>();
    _page = new HomePage(_services->app(), _listener.get(), _window.get());
    _window->setCentralWidget(_page);
    showStatusMessagesIn(_page, _window.get());
    _window->resize(1100, 700);
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    // Creation reads the settings and the log path; let those complete.
    QTRY_VERIFY(!_page->logFilePath().isEmpty());
}

void tst_HomePage::cleanup()
{
    _window.reset();
    _page = nullptr;
    if (_listener)
        _listener->dispose();
    _listener.reset();
    _services->waitForFiles();
    _services.reset();
}

std::shared_ptr<const Packet> tst_HomePage::publish(const QString &raw, const QString &protocol)
{
    auto packet = Packet::received(Packet::currentTimestamp(), protocol,
                                   QStringLiteral("127.0.0.1"), raw);
    _listener->packetStream()->publish(packet);
    return packet;
}

QString tst_HomePage::rowNumber(int row) const
{
    return _page->model()->index(row).data(PacketListModel::NumberRole).toString();
}

QString tst_HomePage::rowText(int row) const
{
    return _page->model()->index(row).data(Qt::DisplayRole).toString();
}

void tst_HomePage::fill(int count)
{
    const qint64 target = _page->totalCount() + count;
    for (int i = 0; i < count; ++i)
        publish(validOru);
    QTRY_COMPARE(_page->totalCount(), target);
    QTRY_VERIFY(!_page->redrawPending());
}

void tst_HomePage::startsEmptyWithDefaults()
{
    makePage();
    QCOMPARE(_page->ip(), QStringLiteral("0.0.0.0"));
    QCOMPARE(_page->port(), 2575);
    QCOMPARE(_page->protocol(), Protocol::Tcp);
    QVERIFY(find<QToolButton>("startButton")->isEnabled());
    QVERIFY(!find<QToolButton>("stopButton")->isEnabled());
    QVERIFY(find<QLabel>("noPacketsLabel")->isVisible());
    QCOMPARE(find<QLabel>("noPacketsLabel")->text(), QStringLiteral("No packets received"));
    QVERIFY(!find<QListView>("packetList")->isVisible());
    QVERIFY(!find<QLabel>("statusLine")->isVisible());
    QVERIFY(!find<PacketDetailPane>("detailPane")->isVisible());
    QCOMPARE(find<QLabel>("totalCount")->text(), QStringLiteral("0"));
    QCOMPARE(find<QToolButton>("autoLogButton")->text(), QStringLiteral("Auto\nLog"));
    QCOMPARE(find<QToolButton>("exportTxtButton")->text(), QStringLiteral("Save\nTXT"));
    QCOMPARE(find<QToolButton>("exportJsonButton")->text(), QStringLiteral("Save\nJSON"));
    QCOMPARE(_page->logFilePath(),
             _services->filePath(QStringLiteral("Documents")) +
                     QStringLiteral("/hl7_auto_log.txt"));
}

void tst_HomePage::threePacketsAfterClearAreNumberedFromTheTop()
{
    makePage();
    const quint16 port = freePort();
    _page->setConfiguration(QStringLiteral("127.0.0.1"), port, Protocol::Tcp);
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_COMPARE(_page->statusText(), QStringLiteral("TCP listening on 127.0.0.1:%1").arg(port));

    fill(2);
    QTest::mouseClick(find<QToolButton>("clearButton"), Qt::LeftButton);
    QCOMPARE(_page->totalCount(), 0);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    client.write(mllp(validOru) + mllp(noVersion));
    client.write(mllp(QString(validOru).replace(QStringLiteral("2.5.1"), QStringLiteral("2.3"))));
    QTRY_COMPARE(_page->totalCount(), 3);
    QTRY_VERIFY(!_page->redrawPending());

    QCOMPARE(_page->model()->rowCount(), 3);
    QCOMPARE(rowNumber(0), QStringLiteral("#3"));
    QCOMPARE(rowNumber(1), QStringLiteral("#2"));
    QCOMPARE(rowNumber(2), QStringLiteral("#1"));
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
    fill(HomePage::maxPackets + 1);
    QCOMPARE(_page->model()->rowCount(), HomePage::maxPackets);
    QCOMPARE(rowNumber(0), QStringLiteral("#1001"));
    QCOMPARE(rowNumber(HomePage::maxPackets - 1), QStringLiteral("#2"));
    QTRY_COMPARE(find<QLabel>("totalCount")->text(), QStringLiteral("1001"));
}

void tst_HomePage::selectionAtTheEndOfAFullList_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("expected"); // -1: none

    QTest::newRow("next to last row moves to the last") << 998 << 999;
    QTest::newRow("last row is dropped with its packet") << 999 << -1;
}

void tst_HomePage::selectionAtTheEndOfAFullList()
{
    QFETCH(int, selected);
    QFETCH(int, expected);
    makePage();
    fill(HomePage::maxPackets);
    _page->selectPacket(selected);
    const auto packet = _page->packets().at(selected);
    auto *pane = find<PacketDetailPane>("detailPane");
    QTRY_COMPARE(pane->packet(), packet);
    QVERIFY(pane->isVisible());

    publish(validOru);
    QTRY_COMPARE(_page->totalCount(), HomePage::maxPackets + 1);
    QTRY_VERIFY(!_page->redrawPending());
    QTRY_VERIFY(!find<QLabel>("totalCount")->text().isEmpty());
    auto *list = find<QListView>("packetList");
    if (expected < 0) {
        QVERIFY(!_page->selectedIndex());
        QTRY_VERIFY(!pane->isVisible());
        QVERIFY(list->selectionModel()->selectedRows().isEmpty());
    } else {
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
    QTRY_VERIFY(!_page->redrawPending());
    QCOMPARE(_page->selectedIndex(), 1);
    auto *pane = find<PacketDetailPane>("detailPane");
    QTRY_COMPARE(pane->packet(), packet);
    QCOMPARE(find<QListView>("packetList")->selectionModel()->selectedRows().value(0).row(), 1);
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
    const QRect row = list->visualRect(_page->model()->index(1));
    QVERIFY(row.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(_page->selectedIndex(), 1);
    QTRY_COMPARE(find<PacketDetailPane>("detailPane")->packet(), _page->packets().at(1));

    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, row.center());
    QCOMPARE(_page->selectedIndex(), 1);
    QCOMPARE(list->selectionModel()->selectedRows().value(0).row(), 1);
}

void tst_HomePage::invalidPacketIsCountedAndMarked()
{
    makePage();
    fill(1);
    QCOMPARE(find<QLabel>("errorCount")->palette().color(QPalette::WindowText),
             _page->palette().color(QPalette::WindowText));
    const auto packet = publish(invalid);
    QTRY_COMPARE(_page->totalCount(), 2);
    QTRY_VERIFY(!_page->redrawPending());
    QCOMPARE(_page->errorCount(), 1);
    QTRY_COMPARE(find<QLabel>("errorCount")->text(), QStringLiteral("1"));
    QCOMPARE(find<QLabel>("totalCount")->text(), QStringLiteral("2"));
    QCOMPARE(find<QLabel>("errorCount")->palette().color(QPalette::WindowText),
             QColor(0xd3, 0x2f, 0x2f));

    QVERIFY(!packet->isValid());
    const QString expected = QStringLiteral("TCP - 127.0.0.1 - ") + packet->timestamp().mid(11, 8) +
            QStringLiteral(" - ") + QStringLiteral(" \u26a0\ufe0f ") + *packet->errorMessage();
    QCOMPARE(rowText(0), expected);
    const QModelIndex top = _page->model()->index(0);
    QCOMPARE(top.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(0xd3, 0x2f, 0x2f));
    QCOMPARE(top.data(PacketListModel::IsValidRole).toBool(), false);
    QVERIFY(!_page->model()->index(1).data(Qt::ForegroundRole).isValid());

    // The pane shows an invalid packet like any other: no error text.
    _page->selectPacket(0);
    QTRY_COMPARE(find<PacketDetailPane>("detailPane")->packet(), packet);
    QVERIFY(!find<QLabel>("detailHeader")->text().contains(*packet->errorMessage()));
}

void tst_HomePage::emptyVersionRowEndsWithDash()
{
    makePage();
    const auto packet = publish(noVersion);
    QTRY_COMPARE(_page->totalCount(), 1);
    QTRY_VERIFY(!_page->redrawPending());
    QVERIFY(packet->isValid());
    QCOMPARE(packet->version(), QString());
    QVERIFY2(rowText(0).endsWith(QStringLiteral(" - ")), qPrintable(rowText(0)));
}

void tst_HomePage::exportButtonsFollowTheList()
{
    makePage();
    auto *txt = find<QToolButton>("exportTxtButton");
    auto *json = find<QToolButton>("exportJsonButton");
    QVERIFY(!txt->isEnabled());
    QVERIFY(!json->isEnabled());
    publish(validOru);
    QTRY_VERIFY(txt->isEnabled());
    QVERIFY(json->isEnabled());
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
    const QString prefix = QStringLiteral("Saved to: ") +
            _services->filePath(QStringLiteral("Documents")) + QStringLiteral("/hl7_packets_");
    QTRY_VERIFY2(_window->statusBar()->currentMessage().startsWith(prefix),
                 qPrintable(_window->statusBar()->currentMessage()));
    const QString path =
            _window->statusBar()->currentMessage().mid(QStringLiteral("Saved to: ").size());
    QVERIFY(path.endsWith(suffix));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("MSG0001"));
}

void tst_HomePage::logButtonsFollowAutoLog()
{
    makePage();
    auto *copyPath = find<QToolButton>("copyPathButton");
    auto *openFolder = find<QToolButton>("openFolderButton");
    auto *autoLog = find<QToolButton>("autoLogButton");
    QVERIFY(!copyPath->isVisible());
    QVERIFY(!openFolder->isVisible());

    QTest::mouseClick(autoLog, Qt::LeftButton);
    QTRY_VERIFY(copyPath->isVisible());
    QVERIFY(openFolder->isVisible());
    QVERIFY(_page->autoLogEnabled());
    QCOMPARE(copyPath->text(), QStringLiteral("Copy\nPath"));
    QCOMPARE(copyPath->accessibleName(), QStringLiteral("Copy Path"));

    QTest::mouseClick(copyPath, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), _page->logFilePath());
    QCOMPARE(_window->statusBar()->currentMessage(), QStringLiteral("Path copied to clipboard"));

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QTest::mouseClick(openFolder, Qt::LeftButton);
    QTRY_COMPARE(catcher.urls.size(), 1);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.urls.first(),
             QUrl::fromLocalFile(_services->filePath(QStringLiteral("Documents"))));

    QTest::mouseClick(autoLog, Qt::LeftButton);
    QTRY_VERIFY(!copyPath->isVisible());
    QVERIFY(!openFolder->isVisible());
    QVERIFY(!_page->autoLogEnabled());

    // The switch is stored for the next start.
    SettingsService settings = _services->settings();
    QObject context;
    std::optional<bool> stored;
    settings.getAutoLog(&context, [&](const Outcome<bool> &value) { stored = value.value(); });
    QTRY_VERIFY(stored.has_value());
    QCOMPARE(*stored, false);
}

void tst_HomePage::autoLogAppendsEveryPacket()
{
    makePage();
    QTest::mouseClick(find<QToolButton>("autoLogButton"), Qt::LeftButton);
    QTRY_VERIFY(_page->autoLogEnabled());
    fill(3);
    _services->waitForFiles();
    QFile log(_page->logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().count("MSG0001"), 3);
}

void tst_HomePage::storedSettingsAreReadAtCreation()
{
    SettingsService settings = _services->settings();
    QObject context;
    int saved = 0;
    settings.saveAutoAck(true, &context, [&](const Outcome<Done> &) { ++saved; });
    settings.saveAutoLog(true, &context, [&](const Outcome<Done> &) { ++saved; });
    QTRY_COMPARE(saved, 2);
    QVERIFY(!_listener->autoAck());

    makePage();
    QTRY_VERIFY(_listener->autoAck());
    QTRY_VERIFY(_page->autoLogEnabled());
    QTRY_VERIFY(find<QToolButton>("copyPathButton")->isVisible());
}

void tst_HomePage::protocolOtherThanTcpStartsUdp()
{
    makePage();
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
    const quint16 port = probe.localPort();
    probe.close();
    _page->setConfiguration(QStringLiteral("127.0.0.1"), port,
                            protocolFromText(QStringLiteral("udp")));
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_COMPARE(_page->statusText(), QStringLiteral("UDP listening on 127.0.0.1:%1").arg(port));
    // The status shows at the next frame.
    QTRY_VERIFY(!_page->redrawPending());
    QTRY_VERIFY(find<QToolButton>("stopButton")->isEnabled());
    QVERIFY(!find<QToolButton>("startButton")->isEnabled());
    QCOMPARE(find<QLabel>("statusLine")->text(), _page->statusText());
    QVERIFY(find<QLabel>("statusLine")->isVisible());

    QUdpSocket sender;
    sender.writeDatagram(validOru.toLatin1(), QHostAddress::LocalHost, port);
    QTRY_COMPARE(_page->totalCount(), 1);
    QTRY_VERIFY(!_page->redrawPending());
    QCOMPARE(_page->packets().at(0)->protocol(), QStringLiteral("UDP"));
}

void tst_HomePage::failedStartShowsItsErrorAndKeepsStart()
{
    makePage();
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    _page->setConfiguration(QStringLiteral("127.0.0.1"), occupant.serverPort(), Protocol::Tcp);
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_VERIFY(_page->statusText().startsWith(QStringLiteral("TCP Error: ")));
    QTRY_COMPARE(find<QLabel>("statusLine")->text(), _page->statusText());
    QVERIFY(!_listener->isRunning());
    QVERIFY(find<QToolButton>("startButton")->isEnabled());
    QVERIFY(!find<QToolButton>("stopButton")->isEnabled());
}

void tst_HomePage::startTakesTheStoredTls_data()
{
    // The settings file as saved ("CERT" and "KEY" stand for the fixture's server files), the
    // protocol the home page is configured with, and the status Start gives.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("status");
    QTest::newRow("TLS off, files set")
            << QByteArray(R"({"tls":false,"tlsCertificate":"CERT"})") << "TCP"
            << "TCP listening on 127.0.0.1:0";
    QTest::newRow("TLS on") << QByteArray(R"({"tls":true,"tlsCertificate":"CERT","tlsKey":"KEY"})")
                            << "TCP"
                            << "TCP listening on 127.0.0.1:0 with TLS";
    QTest::newRow("TLS on, no key set")
            << QByteArray(R"({"tls":true,"tlsCertificate":"CERT"})") << "TCP"
            << "TCP Error: No private key file is set";
    QTest::newRow("TLS on, client CA path not text")
            << QByteArray(R"({"tls":true,"tlsCertificate":"CERT","tlsKey":"KEY","tlsClientCa":1})")
            << "TCP"
            << "TCP Error: ";
    QTest::newRow("TLS on, UDP") << QByteArray(R"({"tls":true,"tlsClientCa":1})") << "UDP"
                                 << "UDP listening on 127.0.0.1:0";
}

void tst_HomePage::startTakesTheStoredTls()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, protocol);
    QFETCH(QString, status);
    TlsFixture fixture;
    const QString made = fixture.make();
    QVERIFY2(made.isEmpty(), qPrintable(made));
    stored.replace("CERT", fixture.certificate("server").toUtf8())
            .replace("KEY", fixture.key("server").toUtf8());
    QFile file(_services->filePath(QStringLiteral("settings.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(stored);
    file.close();

    makePage();
    _page->setConfiguration(QStringLiteral("127.0.0.1"), 0, protocolFromText(protocol));
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_VERIFY(!_page->statusText().isEmpty() &&
                _page->statusText() != AppLocalizations::of().translate("stopped"));
    QVERIFY2(_page->statusText().startsWith(status), qPrintable(_page->statusText()));
    if (!status.endsWith(QLatin1String(": ")))
        QCOMPARE(_page->statusText(), status);
    QCOMPARE(_listener->isRunning(), status.contains(QLatin1String("listening")));
    QCOMPARE(_listener->isTlsRunning(), status.endsWith(QLatin1String("with TLS")));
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
    _page->selectPacket(1);
    publish(invalid);
    QTRY_COMPARE(_page->errorCount(), 1);
    QTRY_VERIFY(!_page->redrawPending());

    QTest::mouseClick(find<QToolButton>("clearButton"), Qt::LeftButton);
    QCOMPARE(_page->totalCount(), 0);
    QCOMPARE(_page->errorCount(), 0);
    QVERIFY(!_page->selectedIndex());
    QTRY_VERIFY(find<QLabel>("noPacketsLabel")->isVisible());
    QCOMPARE(find<QLabel>("totalCount")->text(), QStringLiteral("0"));
    QCOMPARE(find<QLabel>("errorCount")->text(), QStringLiteral("0"));
    QVERIFY(!find<PacketDetailPane>("detailPane")->isVisible());
    QCOMPARE(_page->statusText(), status);
    QVERIFY(_listener->isRunning());
    QVERIFY(find<QToolButton>("stopButton")->isEnabled());

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    client.write(mllp(validOru));
    QTRY_COMPARE(_page->totalCount(), 1);
    QTRY_VERIFY(!_page->redrawPending());
    QCOMPARE(rowNumber(0), QStringLiteral("#1"));
}

void tst_HomePage::stoppedTextKeepsItsLanguage()
{
    makePage();
    _page->setConfiguration(QStringLiteral("127.0.0.1"), freePort(), Protocol::Tcp);
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_VERIFY(find<QToolButton>("stopButton")->isEnabled());
    QTest::mouseClick(find<QToolButton>("stopButton"), Qt::LeftButton);
    QVERIFY(!_listener->isRunning());
    QTRY_COMPARE(find<QLabel>("statusLine")->text(), QStringLiteral("Stopped"));
    QVERIFY(find<QToolButton>("startButton")->isEnabled());

    switchInterfaceLanguage(QStringLiteral("tr"));
    QCOMPARE(find<QToolButton>("startButton")->text(), QStringLiteral("Başlat"));
    QCOMPARE(find<QToolButton>("autoLogButton")->text(), QStringLiteral("Otomatik\nKayıt"));
    QCOMPARE(find<QLabel>("noPacketsLabel")->text(), QStringLiteral("Paket alınmadı"));
    QCOMPARE(find<QLabel>("statusLine")->text(), QStringLiteral("Stopped"));

    // Stop given while Turkish is in force keeps its Turkish text after the switch back.
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_VERIFY(find<QToolButton>("stopButton")->isEnabled());
    QTest::mouseClick(find<QToolButton>("stopButton"), Qt::LeftButton);
    QTRY_COMPARE(find<QLabel>("statusLine")->text(), QStringLiteral("Durduruldu"));
    switchInterfaceLanguage(QStringLiteral("en"));
    QCOMPARE(find<QLabel>("statusLine")->text(), QStringLiteral("Durduruldu"));
    QCOMPARE(find<QToolButton>("startButton")->text(), QStringLiteral("Start"));
}

void tst_HomePage::detailPaneViews_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("formatted");

    QTest::newRow("segments separated by CR")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|1||ADT^A01|1|P|2.4\rPID|1\rPV1|1")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|1||ADT^A01|1|P|2.4\nPID|1\nPV1|1");
    QTest::newRow("segments separated by CR LF")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|1||ADT^A01|1|P|2.4\r\nPID|1")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|1||ADT^A01|1|P|2.4\n\nPID|1");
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
    QTRY_VERIFY(!_page->redrawPending());
    _page->selectPacket(0);
    auto *pane = find<PacketDetailPane>("detailPane");
    QTRY_VERIFY(pane->isVisible());
    auto *rawView = find<QPlainTextEdit>("rawView");
    auto *formattedView = find<QPlainTextEdit>("formattedView");
    QCOMPARE(rawView->property("rawText").toString(), raw);
    QCOMPARE(formattedView->toPlainText(), formatted);
    QCOMPARE(formattedView->document()->blockCount(), formatted.count(QLatin1Char('\n')) + 1);
    QVERIFY(rawView->isReadOnly());
    QVERIFY(formattedView->isReadOnly());
    QCOMPARE(find<QLabel>("detailHeader")->text(),
             QStringLiteral("TCP from 127.0.0.1 at ") + packet->timestamp());
}

void tst_HomePage::copyPutsTheRawTextOnTheClipboard()
{
    makePage();
    publish(validOru);
    QTRY_COMPARE(_page->totalCount(), 1);
    QTRY_VERIFY(!_page->redrawPending());
    _page->selectPacket(0);
    QTRY_VERIFY(find<PacketDetailPane>("detailPane")->isVisible());
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(find<QToolButton>("copyButton"), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), validOru);
    QCOMPARE(_window->statusBar()->currentMessage(), QStringLiteral("Copied to clipboard"));
}

void tst_HomePage::modelPassesTheTester()
{
    makePage();
    QAbstractItemModelTester tester(_page->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    fill(HomePage::maxPackets + 5);
    publish(invalid);
    QTRY_COMPARE(_page->errorCount(), 1);
    QTRY_VERIFY(!_page->redrawPending());
    QTest::mouseClick(find<QToolButton>("clearButton"), Qt::LeftButton);
    fill(2);
    QCOMPARE(_page->model()->rowCount(), 2);
}

void tst_HomePage::saveAutoAck(bool on)
{
    SettingsService settings = _services->settings();
    QObject context;
    bool saved = false;
    settings.saveAutoAck(on, &context, [&](const Outcome<Done> &) { saved = true; });
    QTRY_VERIFY(saved);
}

void tst_HomePage::exportFailureIsShown_data()
{
    QTest::addColumn<bool>("hasFolder");
    QTest::addColumn<QString>("button");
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
    const QString missing = _services->filePath(QStringLiteral("gone"));
    _services->setDocuments(hasFolder ? missing : QString());
    _services->setClock(qint64(1765000000789));
    _window->statusBar()->clearMessage();
    QTest::mouseClick(find<QToolButton>(button), Qt::LeftButton);
    const QString extension = button == QStringLiteral("exportTxtButton") ? QStringLiteral(".txt")
                                                                          : QStringLiteral(".json");
    const QString expected = hasFolder
            ? QStringLiteral("Could not save: ") + missing +
                    QStringLiteral("/hl7_packets_1765000000789") + extension
            : QStringLiteral("Could not save: There is no Documents folder");
    QTRY_COMPARE(_window->statusBar()->currentMessage(), expected);
    QVERIFY(!QFileInfo::exists(missing));
}

void tst_HomePage::folderMissingOnDiskStillShowsLogButtons()
{
    const QString missing = _services->filePath(QStringLiteral("gone"));
    _services->setDocuments(missing);
    makePage();
    QCOMPARE(_page->logFilePath(), missing + QStringLiteral("/hl7_auto_log.txt"));
    QTest::mouseClick(find<QToolButton>("autoLogButton"), Qt::LeftButton);
    QTRY_VERIFY(find<QToolButton>("copyPathButton")->isVisible());
    QVERIFY(find<QToolButton>("openFolderButton")->isVisible());
    // Packets keep arriving; their appends fail quietly.
    fill(2);
    _services->waitForFiles();
    QVERIFY(!QFileInfo::exists(missing));
}

void tst_HomePage::nothingAppendedWhileAutoLogIsOff()
{
    makePage();
    fill(3);
    _services->waitForFiles();
    QVERIFY(!QFileInfo::exists(_page->logFilePath()));
}

void tst_HomePage::storedAutoAckAppliesAtEachStart()
{
    makePage();
    QVERIFY(!_listener->autoAck());
    _page->setConfiguration(QStringLiteral("127.0.0.1"), freePort(), Protocol::Tcp);

    // Saved after the page was made: the next Start applies it.
    saveAutoAck(true);
    QVERIFY(!_listener->autoAck());
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_VERIFY(find<QToolButton>("stopButton")->isEnabled());
    QVERIFY(_listener->autoAck());

    QTest::mouseClick(find<QToolButton>("stopButton"), Qt::LeftButton);
    saveAutoAck(false);
    QTRY_VERIFY(find<QToolButton>("startButton")->isEnabled());
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_VERIFY(find<QToolButton>("stopButton")->isEnabled());
    QVERIFY(!_listener->autoAck());
    QTest::mouseClick(find<QToolButton>("stopButton"), Qt::LeftButton);

    // A read that fails keeps the previous value, and the start goes on.
    _listener->setAutoAck(true);
    QFile corrupt(_services->filePath(QStringLiteral("corrupt.json")));
    QVERIFY(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("{\"autoAck\": ");
    corrupt.close();
    _services->reopenSettings(corrupt.fileName());
    QTRY_VERIFY(find<QToolButton>("startButton")->isEnabled());
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_VERIFY(find<QToolButton>("stopButton")->isEnabled());
    QVERIFY(_listener->autoAck());
}

void tst_HomePage::storedAckModeAppliesAtEachStart()
{
    makePage();
    QCOMPARE(_listener->ackMode(), AckMode::Fixed);
    _page->setConfiguration(QStringLiteral("127.0.0.1"), freePort(), Protocol::Tcp);
    auto saveAckMode = [this](AckMode mode) {
        SettingsService settings = _services->settings();
        QObject context;
        bool saved = false;
        settings.saveAckMode(mode, &context, [&](const Outcome<Done> &) { saved = true; });
        QTRY_VERIFY(saved);
    };
    auto startAndStop = [this] {
        QTRY_VERIFY(find<QToolButton>("startButton")->isEnabled());
        QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
        QTRY_VERIFY(find<QToolButton>("stopButton")->isEnabled());
        QTest::mouseClick(find<QToolButton>("stopButton"), Qt::LeftButton);
    };

    // Saved after the page was made: not before the next Start, then from it on.
    saveAckMode(AckMode::Reject);
    QCOMPARE(_listener->ackMode(), AckMode::Fixed);
    startAndStop();
    QCOMPARE(_listener->ackMode(), AckMode::Reject);

    saveAckMode(AckMode::Validate);
    startAndStop();
    QCOMPARE(_listener->ackMode(), AckMode::Validate);

    // A store that cannot be read keeps the previous mode, and the start goes on.
    QFile corrupt(_services->filePath(QStringLiteral("corrupt.json")));
    QVERIFY(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("{\"ackMode\": \"accept");
    corrupt.close();
    _services->reopenSettings(corrupt.fileName());
    startAndStop();
    QCOMPARE(_listener->ackMode(), AckMode::Validate);

    // A stored text the program does not know answers as the default.
    QFile unknown(_services->filePath(QStringLiteral("unknown.json")));
    QVERIFY(unknown.open(QIODevice::WriteOnly));
    unknown.write(R"({"autoAck": true, "ackMode": "nak"})");
    unknown.close();
    _services->reopenSettings(unknown.fileName());
    startAndStop();
    QCOMPARE(_listener->ackMode(), AckMode::Fixed);
    QVERIFY(_listener->autoAck());
}

void tst_HomePage::unwritableSettingsStillSwitchAutoLog()
{
    makePage();
    // A settings folder whose path is a regular file: no write reaches the disk, whoever runs.
    QFile blocker(_services->filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    _services->reopenSettings(_services->filePath(QStringLiteral("blocker/settings.json")));

    QTest::mouseClick(find<QToolButton>("autoLogButton"), Qt::LeftButton);
    QTRY_VERIFY(_page->autoLogEnabled());
    QTRY_COMPARE(
            _window->statusBar()->currentMessage(),
            QStringLiteral("Settings could not be written to disk: Cannot create the folder ") +
                    blocker.fileName());
    fill(1);
    _services->waitForFiles();
    QVERIFY(QFileInfo::exists(_page->logFilePath()));
}

void tst_HomePage::namedForScreenReaders_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("errors");
    QTest::newRow("en") << "en"
                        << "Packets"
                        << "Total 3"
                        << "Errors 1";
    QTest::newRow("tr") << "tr"
                        << "Paketler"
                        << "Toplam 3"
                        << "Hatalar 1";
}

void tst_HomePage::namedForScreenReaders()
{
    QFETCH(QString, language);
    QFETCH(QString, list);
    QFETCH(QString, total);
    QFETCH(QString, errors);
    makePage();
    publish(validOru);
    publish(invalid);
    publish(validOru);
    QTRY_COMPARE(_page->totalCount(), 3);
    QTRY_VERIFY(!_page->redrawPending());
    switchInterfaceLanguage(language);
    QCOMPARE(find<QListView>("packetList")->accessibleName(), list);
    QCOMPARE(find<QLabel>("totalCount")->accessibleName(), total);
    QCOMPARE(find<QLabel>("errorCount")->accessibleName(), errors);

    _page->setConfiguration(QStringLiteral("127.0.0.1"), freePort(), Protocol::Tcp);
    QTest::mouseClick(find<QToolButton>("startButton"), Qt::LeftButton);
    QTRY_VERIFY(!_page->statusText().isEmpty());
    QTRY_VERIFY(!_page->redrawPending());
    QCOMPARE(find<QLabel>("statusLine")->accessibleName(), _page->statusText());
}

void tst_HomePage::shortMessageDurations_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("milliseconds");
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
    _window->statusBar()->clearMessage();

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(find<QToolButton>(button), Qt::LeftButton);
    QTRY_VERIFY(!_window->statusBar()->currentMessage().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(_window->statusBar()->currentMessage().isEmpty(),
                             milliseconds + 10000);
    // The toolkit's coarse timers may end up to a twentieth early; never more.
    QVERIFY2(clock.elapsed() >= milliseconds * 95 / 100,
             qPrintable(QString::number(clock.elapsed())));
}

QTEST_MAIN(tst_HomePage)
#include "tst_home_page.moc"
