/*
 * Runs the real main window against the external mllp_send client and skips when that tool is
 * missing. The test saves the address, a free port and auto acknowledgement through
 * SettingsService, then builds the window on the same services. It presses Start and waits for the
 * listening status. It then sends a file of three messages and expects three positive
 * acknowledgements in the client's output. Finally it checks the counts, the list rows (newest
 * first, with their numbers and HL7 versions) and the total shown in the window.
 */
#include "models/packet.h"
#include "pages/home_page.h"
#include "pages/language_switch.h"
#include "pages/main_window.h"
#include "pages/my_app.h"
#include "pages/packet_list_model.h"
#include "services/file_service.h"
#include "services/reception.h"
#include "services/settings_service.h"
#include "support/services.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

// The real main window receiving from an independent MLLP client (python3-hl7's mllp_send),
// which waits for an acknowledgement after each message it sends.
class tst_EndToEndMllp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void threeMessagesArriveAndAreAcknowledged();
};

void tst_EndToEndMllp::initTestCase()
{
    // The application object is set up once, before any window is made.
    MyApp::setUpApplication(*qApp);
}

void tst_EndToEndMllp::threeMessagesArriveAndAreAcknowledged()
{
    // findExecutable searches the PATH; when the tool is not found the test is skipped rather than
    // failed.
    const QString sender = QStandardPaths::findExecutable(QStringLiteral("mllp_send"));
    if (sender.isEmpty())
        QSKIP("mllp_send (python3-hl7) is not installed");

    TestServices services;
    QVERIFY(services.isValid());

    // Listening on port 0 lets the system pick a free port; the probe then closes so the app can
    // bind that port.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    {
        SettingsService settings = services.settings();
        QObject context;
        int saved = 0;
        // Only successful outcomes are counted. The three saves report back asynchronously, so
        // QTRY waits for all three before the window reads the settings.
        auto count = [&](const Outcome<Done> &outcome) {
            saved += outcome.ok() ? 1 : 0;
        };
        settings.saveIp(QStringLiteral("127.0.0.1"), &context, count);
        settings.savePort(port, &context, count);
        settings.saveAutoAck(true, &context, count);
        QTRY_COMPARE(saved, 3);
    }

    // Built on the same services, the app reads the saved settings: the home page shows the port
    // and the reception has auto acknowledgement on.
    MyApp app(services.app());
    const std::unique_ptr<MainWindow> window = app.createMainWindow();
    window->resize(1200, 760);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    MainScreen *screen = window->mainScreen();
    HomePage *home = screen->homePage();
    QTRY_COMPARE(home->port(), port);
    QTRY_VERIFY(window->reception().configuration().autoAck);

    auto *start = window->findChild<QToolButton *>(QStringLiteral("startButton"));
    QVERIFY(start);
    QTest::mouseClick(start, Qt::LeftButton);
    // The status text confirms the app is listening before the client starts.
    QTRY_COMPARE(home->statusText(), QStringLiteral("TCP listening on 127.0.0.1:%1").arg(port));

    QProcess client;
    QSignalSpy finished(&client, &QProcess::finished);
    client.start(sender,
                 {QStringLiteral("--loose"), QStringLiteral("-f"),
                  QStringLiteral(QUILLON_TEST_DATA_DIR "/e2e/three_messages.hl7"),
                  QStringLiteral("-p"), QString::number(port), QStringLiteral("127.0.0.1")});
    QVERIFY(client.waitForStarted(10000));
    // The wait allows up to a minute, since the client waits for an acknowledgement after each
    // message.
    QVERIFY(finished.wait(60000));
    const QByteArray output = client.readAllStandardOutput();
    // The client's error output is printed if it fails.
    QVERIFY2(client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0,
             client.readAllStandardError().constData());
    // One acknowledgement per message came back.
    QCOMPARE(output.count("MSA|AA"), 3);

    QTRY_COMPARE(home->totalCount(), 3);
    QCOMPARE(home->errorCount(), 0);
    // The list's rows catch up at the next frame.
    QTRY_VERIFY(!home->redrawPending());
    const PacketListModel *model = home->model();
    // Rows run newest first, so row 0 is #3. The versions expected in reverse mean the file's
    // messages carry 2.3, 2.4 and 2.5.1 in the order they are sent.
    const QStringList numbers = {QStringLiteral("#3"), QStringLiteral("#2"), QStringLiteral("#1")};
    const QStringList versions = {QStringLiteral("2.5.1"), QStringLiteral("2.4"),
                                  QStringLiteral("2.3")};
    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = model->index(row);
        QCOMPARE(index.data(PacketListModel::NumberRole).toString(), numbers.at(row));
        const QString text = index.data(Qt::DisplayRole).toString();
        QVERIFY2(text.startsWith(QStringLiteral("TCP - 127.0.0.1 - ")), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral(" - ") + versions.at(row)), qPrintable(text));
    }
    QVERIFY(home->packets().at(0)->rawData().startsWith(QStringLiteral("MSH|^~\\&|ANALYSER|")));
    // The total label in the window also catches up to three.
    QTRY_COMPARE(window->findChild<QLabel *>(QStringLiteral("totalCount"))->text(),
                 QStringLiteral("3"));
}

QTEST_MAIN(tst_EndToEndMllp)
#include "tst_end_to_end_mllp.moc"
