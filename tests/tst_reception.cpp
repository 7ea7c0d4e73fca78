#include "harness/tls_fixture.h"
#include "l10n/app_localizations.h"
#include "models/packet.h"
#include "services/diagnostics.h"
#include "services/history_store.h"
#include "services/packet_stream.h"
#include "services/reception.h"
#include "services/reception_settings.h"
#include "services/settings_service.h"
#include "services/diagnostics.h"
#include "services/event_log.h"
#include "support/completion.h"
#include "support/frames.h"
#include "support/history_fixture.h"
#include "support/services.h"
#include "support/tls_client.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <atomic>
#include <memory>

// Registers AckMode with the meta-type system so that it can be held in a QVariant.
Q_DECLARE_METATYPE(AckMode)

namespace {

// An HL7 result message with control ID MSG0001, its segments ending in \r. Tests count or replace
// MSG0001 to tell copies apart.
const QString validOru =
        QStringLiteral("MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG0001|P|2.5.1\r"
                       "PID|1||12345^^^HOSP^MR||DOE^JOHN");

// `count` frames of the result, each with its number as its control ID ("MSG0", "MSG1", ...).
QByteArray numberedFrames(int count)
{
    QByteArray all;
    // Each copy replaces MSG0001, so frame 0 carries MSG0 and frame 12 carries MSG12. Tests look
    // for "|MSG12|" with the bars, so that MSG1 does not match MSG12.
    for (int i = 0; i < count; ++i)
        all += mllp(QString(validOru).replace(QStringLiteral("MSG0001"),
                                              QStringLiteral("MSG%1").arg(i)));
    return all;
}

// A peer on a thread of its own, blocking on its socket: writes `all` to `port` and reads until
// `messages` answers came (30 s at most), their number then in `answered`. With `firstMs`, the
// answers read in its first `firstMs` go to `answeredFirst`.
QThread *blockingPeer(quint16 port, const QByteArray &all, int messages, std::atomic<int> &answered,
                      int firstMs = 0, std::atomic<int> *answeredFirst = nullptr)
{
    // The lambda holds `answered` and `answeredFirst` by reference, so the caller must keep them
    // alive until the thread ends, and callers wait on the thread before reading them. The thread
    // is returned unstarted.
    return QThread::create([port, all, messages, &answered, firstMs, answeredFirst] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        // A failed connection leaves the counters as the caller set them (-1 in these tests),
        // which fails the callers' checks.
        if (!socket.waitForConnected(5000))
            return;
        socket.write(all);
        QByteArray answers;
        QElapsedTimer clock;
        clock.start();
        // Both phases share one clock, so the 30 s limit counts from the connection, not from the
        // end of the first phase.
        while (answeredFirst && clock.elapsed() < firstMs) {
            socket.waitForReadyRead(50);
            answers += socket.readAll();
        }
        if (answeredFirst)
            *answeredFirst = int(answers.count('\x1c'));
        while (answers.count('\x1c') < messages && clock.elapsed() < 30000) {
            socket.waitForReadyRead(100);
            answers += socket.readAll();
        }
        answered = int(answers.count('\x1c'));
    });
}

// A port nobody listens on right now.
quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system pick. The probe closes when it goes out of scope, so the port is only
    // known to be free at that moment.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// The receiving side without a window: start-up configuration, status, the log and the auto-log.
class tst_Reception : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startsAndStopsWithItsStatus();
    void failedStartGivesTheErrorAndStaysStopped();
    void protocolOtherThanTcpStartsUdp();
    void configurationThatCannotBeMadeFailsTheStart();
    void stoppedTextKeepsItsLanguage();
    void packetsAreLoggedInOrderAndAnnounced();
    void clearWhileListening();
    void undoClearPutsTheListBack();
    void undoClearLastsFourSeconds();
    void statusSaysWhatItIs();
    void autoLogAppendsEveryPacket();
    void nothingAppendedWhileAutoLogIsOff();
    void autoLogKeepsItsWordsInTurkish();
    void storedAutoAckAppliesAtEachStart();
    void storedAckModeAppliesAtEachStart();
    void startTakesTheStoredTls_data();
    void startTakesTheStoredTls();
    void unreadableTlsChoiceNeverListens();
    void failuresReachTheEvents_data();
    void failuresReachTheEvents();
    void startTakesTheStoredHistory_data();
    void startTakesTheStoredHistory();
    void historyKeepsEveryPacketWithItsAnswer_data();
    void historyKeepsEveryPacketWithItsAnswer();
    void historyOffKeepsNothing();
    void historyThatCannotOpenIsToldOnceAndReceptionGoesOn();
    void busyInterfaceHoldsThePeerBackAndLosesNothing();
    void stopLogsWhatWasCutBeforeItsStatus();
    void slowHistoryHoldsThePeerBackAndLosesNothing();

private:
    std::shared_ptr<const Packet> publish(const QString &raw);
    // Starts as the window's Start does, on 127.0.0.1 and waits for the result.
    void startFromStore(quint16 port, Protocol protocol = Protocol::Tcp);
    void startAndStop();
    // The settings file as a previous run left it, read as after a restart.
    void storeFile(const QString &name, const QByteArray &json);

    // The settings file with "CERT" and "KEY" standing for the fixture's server files.
    QByteArray withServerFiles(QByteArray json) const;

    // Made once in initTestCase and shared by every test; the two members below are rebuilt for
    // each test.
    TlsFixture _fixture;
    std::unique_ptr<TestServices> _services;
    std::unique_ptr<Reception> _reception;
};

void tst_Reception::initTestCase()
{
    // make() gives an empty text on success and otherwise the reason, which fails the whole run.
    const QString made = _fixture.make();
    QVERIFY2(made.isEmpty(), qPrintable(made));
}

QByteArray tst_Reception::withServerFiles(QByteArray json) const
{
    // Replaces every CERT and every KEY with the paths of the fixture's server certificate and
    // key.
    return json.replace("CERT", _fixture.certificate("server").toUtf8())
            .replace("KEY", _fixture.key("server").toUtf8());
}

void tst_Reception::init()
{
    // Each test gets fresh services and a fresh Reception, with English as the interface language,
    // since several status texts are compared word for word.
    _services = std::make_unique<TestServices>();
    QVERIFY(_services->isValid());
    AppLocalizations::setCurrent(QStringLiteral("en"));
    _reception = std::make_unique<Reception>(_services->app());
}

void tst_Reception::cleanup()
{
    // The Reception goes first because it was built on the services' app; pending file writes then
    // finish before the services are destroyed.
    _reception.reset();
    _services->waitForFiles();
    _services.reset();
    // Tests that switch to Turkish leave English behind for the next test.
    AppLocalizations::setCurrent(QStringLiteral("en"));
}

std::shared_ptr<const Packet> tst_Reception::publish(const QString &raw)
{
    auto packet = Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                   QStringLiteral("127.0.0.1"), raw);
    _reception->packetStream()->publish(packet);
    return packet;
}

void tst_Reception::startFromStore(quint16 port, Protocol protocol)
{
    // The spy must exist before the start so that wait() sees startFinished. A QVERIFY failing
    // here only leaves this helper, and the caller's own checks then fail.
    QSignalSpy finished(_reception.get(), &Reception::startFinished);
    SettingsService settings = _services->settings();
    startFromSettings(*_reception, settings, QStringLiteral("127.0.0.1"), port, protocol);
    QVERIFY(finished.wait());
}

void tst_Reception::startAndStop()
{
    // Starts on a free port and stops again, only so that a start reads the stored settings into
    // configuration().
    startFromStore(freePort());
    QVERIFY2(_reception->isRunning(), qPrintable(_reception->statusText()));
    _reception->stop();
}

void tst_Reception::storeFile(const QString &name, const QByteArray &json)
{
    // Writes the JSON into the services' folder and reopens the settings from it, as after a
    // restart; tests use a different name for each stage.
    QFile file(_services->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
    file.close();
    _services->reopenSettings(file.fileName());
}

void tst_Reception::startsAndStopsWithItsStatus()
{
    // Before any start the status is empty, not "Stopped".
    QCOMPARE(_reception->statusText(), QString());
    QVERIFY(!_reception->isRunning());
    QSignalSpy status(_reception.get(), &Reception::statusChanged);
    QSignalSpy finished(_reception.get(), &Reception::startFinished);
    const quint16 port = freePort();
    ReceptionConfig configuration;
    configuration.address = QStringLiteral("127.0.0.1");
    configuration.port = port;
    // Started from a ReceptionConfig directly, bypassing the stored settings.
    _reception->start(configuration);
    QVERIFY(finished.wait());
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(_reception->statusText(), QStringLiteral("TCP listening on 127.0.0.1:%1").arg(port));
    // One statusChanged for the start, carrying the new text; stop adds the second.
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toString(), _reception->statusText());
    QVERIFY(_reception->isRunning());
    QCOMPARE(_reception->boundPort(), port);
    QCOMPARE(_reception->configuration().port, port);

    _reception->stop();
    QVERIFY(!_reception->isRunning());
    QCOMPARE(_reception->statusText(), QStringLiteral("Stopped"));
    QCOMPARE(status.count(), 2);
}

void tst_Reception::failedStartGivesTheErrorAndStaysStopped()
{
    QTcpServer occupant;
    // Holding the port makes the bind fail.
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    QSignalSpy finished(_reception.get(), &Reception::startFinished);
    startFromStore(occupant.serverPort());
    // The helper's own spy consumed the wait, but this spy, made earlier, also recorded the
    // signal, whose argument is false.
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY2(_reception->statusText().startsWith(QStringLiteral("TCP Error: ")),
             qPrintable(_reception->statusText()));
    QVERIFY(!_reception->isRunning());
}

void tst_Reception::protocolOtherThanTcpStartsUdp()
{
    QUdpSocket probe;
    // Binding and then closing a UDP socket finds a free UDP port.
    QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
    const quint16 port = probe.localPort();
    probe.close();
    startFromStore(port, protocolFromText(QStringLiteral("udp")));
    QCOMPARE(_reception->statusText(), QStringLiteral("UDP listening on 127.0.0.1:%1").arg(port));
    QVERIFY(_reception->isRunning());

    QUdpSocket sender;
    // A bare datagram, without MLLP framing, becomes one packet marked UDP.
    sender.writeDatagram(validOru.toLatin1(), QHostAddress::LocalHost, port);
    QTRY_COMPARE(_reception->log().totalCount(), 1);
    QCOMPARE(_reception->log().at(0)->protocol(), QStringLiteral("UDP"));
}

void tst_Reception::configurationThatCannotBeMadeFailsTheStart()
{
    startAndStop();
    const ReceptionConfig before = _reception->configuration();
    QSignalSpy finished(_reception.get(), &Reception::startFinished);
    // A failed configuration finishes the start at once. startFinished is already counted without
    // waiting, its text becomes the status verbatim, and the configuration of the earlier start
    // stays.
    _reception->start(Outcome<ReceptionConfig>::failure(QStringLiteral("TCP Error: why")));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(_reception->statusText(), QStringLiteral("TCP Error: why"));
    QVERIFY(!_reception->isRunning());
    QCOMPARE(_reception->configuration().port, before.port);
}

void tst_Reception::stoppedTextKeepsItsLanguage()
{
    // The stopped text is fixed in the language that is current when stop is called. Switching
    // back to English does not change it; only a new stop gives the English text. stop also works
    // when nothing listens.
    AppLocalizations::setCurrent(QStringLiteral("tr"));
    _reception->stop();
    QCOMPARE(_reception->statusText(), QStringLiteral("Durduruldu"));
    AppLocalizations::setCurrent(QStringLiteral("en"));
    QCOMPARE(_reception->statusText(), QStringLiteral("Durduruldu"));
    _reception->stop();
    QCOMPARE(_reception->statusText(), QStringLiteral("Stopped"));
}

void tst_Reception::packetsAreLoggedInOrderAndAnnounced()
{
    QSignalSpy announced(_reception.get(), &Reception::packetReceived);
    const auto first = publish(validOru);
    // Published straight into the stream, so no socket is needed. Of the two packets, one counts
    // as an error.
    const auto second = publish(QStringLiteral("PID|1"));
    QTRY_COMPARE(announced.count(), 2);
    // Announcements keep arrival order, while the log lists the newest packet first.
    QCOMPARE(announced.at(0).at(0).value<std::shared_ptr<const Packet>>(), first);
    QCOMPARE(_reception->log().totalCount(), 2);
    QCOMPARE(_reception->log().errorCount(), 1);
    QCOMPARE(_reception->log().at(0), second);
    QCOMPARE(_reception->log().at(1), first);
}

void tst_Reception::clearWhileListening()
{
    startFromStore(freePort());
    const QString status = _reception->statusText();
    const quint16 port = _reception->boundPort();
    publish(validOru);
    publish(validOru);
    QTRY_COMPARE(_reception->log().totalCount(), 2);

    // Clearing touches only the log; the listener and its status go on.
    _reception->clear();
    QCOMPARE(_reception->log().totalCount(), 0);
    QVERIFY(_reception->log().isEmpty());
    QCOMPARE(_reception->statusText(), status);
    QVERIFY(_reception->isRunning());

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    client.write(mllp(validOru));
    QTRY_COMPARE(_reception->log().totalCount(), 1);
    // Numbering restarts after a clear, so the next packet is #1.
    QCOMPARE(_reception->log().numberAt(0), 1);
}

// An undo gives the list the clear would never have touched: the packets cleared beneath those
// received since, newest first, the counts added up and every packet numbered as without the clear.
void tst_Reception::undoClearPutsTheListBack()
{
    startFromStore(freePort());
    const quint16 port = _reception->boundPort();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    // Three frames in one write. The bare PID segment is the one error among them, as the error
    // counts later in this test bear out.
    client.write(mllp(validOru) + mllp(QStringLiteral("PID|1")) + mllp(validOru));
    QTRY_COMPARE(_reception->log().totalCount(), 3);
    const QList<std::shared_ptr<const Packet>> cleared = _reception->log().packets();

    QSignalSpy undoable(_reception.get(), &Reception::undoClearChanged);
    QVERIFY(!_reception->canUndoClear());
    _reception->clear();
    // A clear with packets offers an undo and announces it once, with true.
    QVERIFY(_reception->canUndoClear());
    QCOMPARE(undoable.count(), 1);
    QCOMPARE(undoable.at(0).at(0).toBool(), true);

    // Two arrive meanwhile, numbered #1 and #2 for now.
    client.write(mllp(QStringLiteral("PID|2")) + mllp(validOru));
    QTRY_COMPARE(_reception->log().totalCount(), 2);
    const QList<std::shared_ptr<const Packet>> meanwhile = _reception->log().packets();

    _reception->undoClear();
    QVERIFY(!_reception->canUndoClear());
    QCOMPARE(undoable.count(), 2);
    QCOMPARE(undoable.at(1).at(0).toBool(), false);
    const PacketLog &log = _reception->log();
    // The newer packets sit on top of the cleared ones. With 5 in all, the top packet is #5, and
    // index 2, the newest cleared packet, is #3, as if no clear had happened.
    QCOMPARE(log.packets(), meanwhile + cleared);
    QCOMPARE(log.totalCount(), 5);
    QCOMPARE(log.errorCount(), 2);
    QCOMPARE(log.numberAt(0), 5);
    QCOMPARE(log.numberAt(2), 3);
    QVERIFY(_reception->isRunning());

    // Nothing more to undo; and clearing an empty list offers nothing.
    _reception->undoClear();
    QCOMPARE(log.totalCount(), 5);
    // A clear followed by an undo gives signals 3 (true) and 4 (false), and all five packets come
    // back.
    _reception->clear();
    _reception->undoClear();
    QCOMPARE(log.totalCount(), 5);
    // The fifth signal offers the undo again. The next clear, on an empty list, neither signals
    // nor withdraws that offer.
    _reception->clear();
    QCOMPARE(undoable.count(), 5);
    _reception->clear();
    QCOMPARE(undoable.count(), 5);
    QVERIFY(_reception->canUndoClear());
}

void tst_Reception::undoClearLastsFourSeconds()
{
    publish(validOru);
    QTRY_COMPARE(_reception->log().totalCount(), 1);
    QSignalSpy undoable(_reception.get(), &Reception::undoClearChanged);
    QElapsedTimer clock;
    clock.start();
    _reception->clear();
    QCOMPARE(undoable.count(), 1);
    // Waits for the undo window to lapse, with 5 s to spare.
    QVERIFY(undoable.wait(Reception::undoWindowMs + 5000));
    QCOMPARE(undoable.last().at(0).toBool(), false);
    // At least 95% of the window must have passed, which leaves room for timer coarseness; with a
    // 4000 ms window that is 3800 ms.
    QVERIFY(clock.elapsed() >= Reception::undoWindowMs * 95 / 100);
    QVERIFY(!_reception->canUndoClear());
    // Once the window has lapsed, undo restores nothing.
    _reception->undoClear();
    QCOMPARE(_reception->log().totalCount(), 0);
}

void tst_Reception::statusSaysWhatItIs()
{
    // The status is None before the first start.
    QCOMPARE(_reception->status(), Reception::Status::None);
    startFromStore(freePort());
    QCOMPARE(_reception->status(), Reception::Status::Listening);
    // A second start while listening is refused: an error, the listener running on.
    startFromStore(freePort());
    QVERIFY(_reception->isRunning());
    QCOMPARE(_reception->statusText(), QStringLiteral("TCP Error: Already listening"));
    // Failed describes the refused start, while the first listener keeps running.
    QCOMPARE(_reception->status(), Reception::Status::Failed);
    _reception->stop();
    QCOMPARE(_reception->status(), Reception::Status::Stopped);
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    startFromStore(occupant.serverPort());
    QCOMPARE(_reception->status(), Reception::Status::Failed);
}

void tst_Reception::autoLogAppendsEveryPacket()
{
    QSignalSpy switched(_reception.get(), &Reception::autoLogChanged);
    // Switching the auto-log on emits autoLogChanged once.
    _reception->setAutoLog(true);
    QVERIFY(_reception->autoLogEnabled());
    QCOMPARE(switched.count(), 1);
    for (int i = 0; i < 3; ++i)
        publish(validOru);
    QTRY_COMPARE(_reception->log().totalCount(), 3);
    // Pending file writes finish before the log file is read; each packet adds one copy of
    // MSG0001.
    _services->waitForFiles();
    QCOMPARE(readAll(_services->filePath(QStringLiteral("hl7_auto_log.txt"))).count("MSG0001"), 3);

    // Switched off, nothing more is appended.
    _reception->setAutoLog(false);
    publish(validOru);
    QTRY_COMPARE(_reception->log().totalCount(), 4);
    _services->waitForFiles();
    // Still three copies after the fourth packet.
    QCOMPARE(readAll(_services->filePath(QStringLiteral("hl7_auto_log.txt"))).count("MSG0001"), 3);
}

// The interface language changes what the screens say, never what is written to disk.
void tst_Reception::autoLogKeepsItsWordsInTurkish()
{
    AppLocalizations::setCurrent(QStringLiteral("tr"));
    _reception->setAutoLog(true);
    const auto packet = publish(validOru);
    QTRY_COMPARE(_reception->log().totalCount(), 1);
    _services->waitForFiles();
    const QByteArray written = readAll(_services->filePath(QStringLiteral("hl7_auto_log.txt")));
    // The entry is checked word for word: the bracketed timestamp, "TCP from" and the address, the
    // raw message, then a --- line and a blank line. It is in UTF-8 and in English, although the
    // interface is Turkish.
    QCOMPARE(written,
             ('[' + packet->timestamp() + QStringLiteral("] TCP from 127.0.0.1\n") + validOru +
              QStringLiteral("\n---\n\n"))
                     .toUtf8());
}

void tst_Reception::nothingAppendedWhileAutoLogIsOff()
{
    for (int i = 0; i < 3; ++i)
        publish(validOru);
    QTRY_COMPARE(_reception->log().totalCount(), 3);
    _services->waitForFiles();
    // The file is never created, not just left empty.
    QVERIFY(!QFileInfo::exists(_services->filePath(QStringLiteral("hl7_auto_log.txt"))));
}

void tst_Reception::storedAutoAckAppliesAtEachStart()
{
    QVERIFY(!_reception->configuration().autoAck);
    // Saves through the settings service, with the Reception as context, and waits up to 5 s for
    // the result. Saving alone does not change the configuration; the next start reads the saved
    // value.
    const auto saveAutoAck = [this](bool on) {
        SettingsService settings = _services->settings();
        Result<Done> saved;
        settings.saveAutoAck(on, _reception.get(), saved.sink());
        QVERIFY(wait(saved, 5000).ok());
    };

    // Saved before a Start: that Start applies it.
    saveAutoAck(true);
    QVERIFY(!_reception->configuration().autoAck);
    startAndStop();
    QVERIFY(_reception->configuration().autoAck);

    saveAutoAck(false);
    startAndStop();
    QVERIFY(!_reception->configuration().autoAck);

    // A read that fails keeps the previous value, and the start goes on.
    _reception->setAutoAck(true);
    // With a truncated file the read fails, the value set directly stays, and the start still
    // listens, as startAndStop checks.
    storeFile(QStringLiteral("corrupt.json"), "{\"autoAck\": ");
    startAndStop();
    QVERIFY(_reception->configuration().autoAck);
}

void tst_Reception::storedAckModeAppliesAtEachStart()
{
    QCOMPARE(_reception->configuration().ackMode, AckMode::Fixed);
    const auto saveAckMode = [this](AckMode mode) {
        SettingsService settings = _services->settings();
        Result<Done> saved;
        settings.saveAckMode(mode, _reception.get(), saved.sink());
        QVERIFY(wait(saved, 5000).ok());
    };

    // Saved before a Start: not before it, then from it on.
    saveAckMode(AckMode::Reject);
    QCOMPARE(_reception->configuration().ackMode, AckMode::Fixed);
    startAndStop();
    QCOMPARE(_reception->configuration().ackMode, AckMode::Reject);

    saveAckMode(AckMode::Validate);
    startAndStop();
    QCOMPARE(_reception->configuration().ackMode, AckMode::Validate);

    // A store that cannot be read keeps the previous mode, and the start goes on.
    storeFile(QStringLiteral("corrupt.json"), "{\"ackMode\": \"accept");
    startAndStop();
    QCOMPARE(_reception->configuration().ackMode, AckMode::Validate);

    // A stored text the program does not know answers as the default.
    storeFile(QStringLiteral("unknown.json"), R"({"autoAck": true, "ackMode": "nak"})");
    startAndStop();
    QCOMPARE(_reception->configuration().ackMode, AckMode::Fixed);
    // The unknown ack mode falls back to Fixed, while autoAck in the same file is still taken.
    QVERIFY(_reception->configuration().autoAck);
}

void tst_Reception::startTakesTheStoredTls_data()
{
    // The settings file as saved ("CERT" and "KEY" stand for the fixture's server files), the
    // protocol of the start, and the status it gives.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("status");
    // Port 0 is passed to the start, and the status shows the port asked for, so every listening
    // row ends in :0.
    QTest::newRow("TLS off, files set")
            << QByteArray(R"({"tls":false,"tlsCertificate":"CERT"})") << "TCP"
            << "TCP listening on 127.0.0.1:0";
    QTest::newRow("TLS on") << QByteArray(R"({"tls":true,"tlsCertificate":"CERT","tlsKey":"KEY"})")
                            << "TCP"
                            << "TCP listening on 127.0.0.1:0 with TLS";
    QTest::newRow("TLS on, no key set")
            << QByteArray(R"({"tls":true,"tlsCertificate":"CERT"})") << "TCP"
            << "TCP Error: No private key file is set";
    // Only the prefix is fixed; the reason that follows it is not compared.
    QTest::newRow("TLS on, client CA path not text")
            << QByteArray(R"({"tls":true,"tlsCertificate":"CERT","tlsKey":"KEY","tlsClientCa":1})")
            << "TCP"
            << "TCP Error: ";
    // A UDP start is not stopped by the TLS settings, even unreadable ones.
    QTest::newRow("TLS on, UDP") << QByteArray(R"({"tls":true,"tlsClientCa":1})") << "UDP"
                                 << "UDP listening on 127.0.0.1:0";
    // A TLS choice that cannot be read, with the files stored: never plain TCP.
    QTest::newRow("TLS as the text true")
            << QByteArray(R"({"tls":"true","tlsCertificate":"CERT","tlsKey":"KEY"})") << "TCP"
            << "TCP Error: Setting \"tls\" holds a string, not a truth value";
    QTest::newRow("TLS as a number")
            << QByteArray(R"({"tls":1,"tlsCertificate":"CERT","tlsKey":"KEY"})") << "TCP"
            << "TCP Error: Setting \"tls\" holds a number, not a truth value";
    QTest::newRow("TLS as null") << QByteArray(R"({"tls":null,"tlsCertificate":"CERT"})") << "TCP"
                                 << "TCP Error: Setting \"tls\" holds a null, not a truth value";
    QTest::newRow("TLS on, key path as a list")
            << QByteArray(R"({"tls":true,"tlsCertificate":"CERT","tlsKey":["KEY"]})") << "TCP"
            << "TCP Error: Setting \"tlsKey\" holds a array, not a text";
    QTest::newRow("TLS as text, UDP")
            << QByteArray(R"({"tls":"true","tlsCertificate":"CERT","tlsKey":"KEY"})") << "UDP"
            << "UDP listening on 127.0.0.1:0";
}

void tst_Reception::startTakesTheStoredTls()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, protocol);
    QFETCH(QString, status);
    storeFile(QStringLiteral("settings.json"), withServerFiles(stored));

    startFromStore(0, protocolFromText(protocol));
    QVERIFY2(_reception->statusText().startsWith(status), qPrintable(_reception->statusText()));
    // A status ending in ": " is only a prefix; any other status must match exactly.
    if (!status.endsWith(QLatin1String(": ")))
        QCOMPARE(_reception->statusText(), status);
    // Rows that listen must be running, and only the row ending "with TLS" runs TLS.
    QCOMPARE(_reception->isRunning(), status.contains(QLatin1String("listening")));
    QCOMPARE(_reception->isTlsRunning(), status.endsWith(QLatin1String("with TLS")));
}

// A TLS choice that cannot be read fails a Start that has run with TLS before, and one that has
// run plain: nothing listens either way, and the configuration in force stays.
void tst_Reception::unreadableTlsChoiceNeverListens()
{
    // The tail of a settings object, starting with a comma, so that "{\"tls\":" plus true or false
    // plus this tail makes a whole file.
    const QByteArray files = withServerFiles(R"(,"tlsCertificate":"CERT","tlsKey":"KEY"})");
    for (const QByteArray &before : {QByteArray("true"), QByteArray("false")}) {
        // A first start with a readable choice sets the configuration in force, with TLS on or
        // off.
        storeFile(QStringLiteral("good.json"), "{\"tls\":" + before + files);
        startAndStop();
        QCOMPARE(_reception->configuration().tls.has_value(), before == "true");

        // Then "yes" as the TLS choice, with the same files.
        storeFile(QStringLiteral("stray.json"), "{\"tls\":\"yes\"" + files);
        startFromStore(freePort());
        QCOMPARE(_reception->statusText(),
                 QStringLiteral("TCP Error: Setting \"tls\" holds a string, not a truth value"));
        QVERIFY(!_reception->isRunning());
        // The refused start leaves the earlier TLS choice in the configuration.
        QCOMPARE(_reception->configuration().tls.has_value(), before == "true");
    }
}

void tst_Reception::failuresReachTheEvents_data()
{
    // The settings file ("CERT", "KEY" and "CLIENTCA" stand for the fixture's files), what the
    // peer does, and how the diagnostic line it causes begins.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("line");
    const QByteArray tls(R"({"tls":true,"tlsCertificate":"CERT","tlsKey":"KEY"})");
    const QByteArray clientCa(
            R"({"tls":true,"tlsCertificate":"CERT","tlsKey":"KEY","tlsClientCa":"CLIENTCA"})");
    // Half an MLLP frame and then a close, against a plain TCP listener.
    QTest::newRow("sender closes mid-frame") << QByteArray("{}") << "half a frame"
                                             << "Client disconnected: 127.0.0.1";
    // Plain text instead of a handshake, sent to a TLS listener.
    QTest::newRow("plain text to TLS") << tls << "plain text"
                                       << "TLS handshake failed: 127.0.0.1: ";
    // A client without a certificate, against a listener given the fixture's CA as client CA; the
    // next row presents the fixture's other-client certificate instead.
    QTest::newRow("no client certificate") << clientCa << "no certificate"
                                           << "TLS handshake failed: 127.0.0.1: ";
    QTest::newRow("client certificate refused") << clientCa << "other-client"
                                                << "TLS handshake failed: 127.0.0.1: ";
}

// What goes wrong with a peer is written to standard output as before and kept, with its time, in
// the events the window shows; the same line in both.
void tst_Reception::failuresReachTheEvents()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, peer);
    QFETCH(QString, line);
    // CLIENTCA is replaced first with the path of the fixture's CA certificate, then CERT and KEY.
    storeFile(QStringLiteral("settings.json"),
              withServerFiles(stored.replace("CLIENTCA", _fixture.certificate("ca").toUtf8())));
    // With port 0 the system picks the port, and boundPort gives the real one.
    startFromStore(0);
    QVERIFY2(_reception->isRunning(), qPrintable(_reception->statusText()));
    const quint16 port = _reception->boundPort();
    // The spy and the baseline count are taken after the start, so only lines caused by the peer
    // count.
    QSignalSpy written(&_services->app().diagnostics(), &Diagnostics::line);
    const EventLog &events = _services->app().events();
    const qint64 before = events.totalCount();

    QTcpSocket plain;
    // Both peers are declared outside the branch so that they stay connected through the wait
    // below.
    std::unique_ptr<TlsClient> client;
    if (peer == QLatin1String("half a frame") || peer == QLatin1String("plain text")) {
        plain.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(plain.waitForConnected(5000));
        const QByteArray whole = mllp(validOru);
        plain.write(peer == QLatin1String("plain text") ? validOru.toLatin1() + "\r\n"
                                                        : whole.left(whole.size() / 2));
        QVERIFY(plain.waitForBytesWritten(5000));
        if (peer == QLatin1String("half a frame"))
            plain.disconnectFromHost();
    } else {
        client = std::make_unique<TlsClient>(
                _fixture, peer == QLatin1String("no certificate") ? QString() : peer);
        client->connectTo(port);
        client->send(mllp(validOru));
    }

    const auto found = [&] {
        // Scans from the top only as many rows as events were added since `before`, and no more
        // than the log holds, looking for a line that starts with the row's text. It gives -1 when
        // there is none.
        for (int row = 0; row < int(events.totalCount() - before) && row < events.size(); ++row)
            if (events.at(row).text.startsWith(line))
                return row;
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(found() >= 0, 10000);
    const EventLog::Event &event = events.at(found());
    bool printed = false;
    // The same text must have gone out as a diagnostic line.
    for (const QList<QVariant> &arguments : std::as_const(written))
        printed = printed || arguments.at(0).toString() == event.text;
    QVERIFY2(printed, qPrintable(event.text));
    // The shown line ends with two spaces and the event's text, after whatever lineOf puts in
    // front of it.
    QVERIFY(EventLog::lineOf(event).endsWith(QStringLiteral("  ") + event.text));
    // Nothing half received became a packet.
    QCOMPARE(_reception->log().totalCount(), 0);
}

void tst_Reception::startTakesTheStoredHistory_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("maxMb");
    // The defaults: off, 30 days, 1024 MB.
    QTest::newRow("nothing stored") << QByteArray("{}") << false << 30 << 1024;
    QTest::newRow("on with limits")
            << QByteArray(R"({"history":true,"historyDays":7,"historyMaxMb":5})") << true << 7 << 5;
    // A text for the switch, a zero day count and a text for the size each read as the default.
    QTest::newRow("wrong values read as defaults")
            << QByteArray(R"({"history":"on","historyDays":0,"historyMaxMb":"5"})") << false << 30
            << 1024;
    // Values beyond the largest are cut down to HistoryConfig::mostDays and mostMaxMb rather than
    // refused.
    QTest::newRow("limits beyond the largest")
            << QByteArray(R"({"history":true,"historyDays":9999999999,"historyMaxMb":99999999999})")
            << true << HistoryConfig::mostDays << HistoryConfig::mostMaxMb;
}

void tst_Reception::startTakesTheStoredHistory()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, enabled);
    QFETCH(int, days);
    QFETCH(int, maxMb);
    storeFile(QStringLiteral("history.json"), file);
    startAndStop();
    const HistoryConfig &history = _reception->configuration().history;
    QCOMPARE(history.enabled, enabled);
    QCOMPARE(history.days, days);
    QCOMPARE(history.maxMb, maxMb);
    // The history service itself takes the switch at the start, not only the configuration.
    QCOMPARE(_reception->history().config().enabled, enabled);
}

void tst_Reception::historyKeepsEveryPacketWithItsAnswer_data()
{
    QTest::addColumn<bool>("autoAck");
    QTest::newRow("answered") << true;
    QTest::newRow("not answered") << false;
}

// Received on a real socket: every packet goes into the history file in order, its bytes as
// received, with the answer exactly as the peer read it.
void tst_Reception::historyKeepsEveryPacketWithItsAnswer()
{
    QFETCH(bool, autoAck);
    storeFile(QStringLiteral("on.json"),
              autoAck ? R"({"history":true,"autoAck":true})" : R"({"history":true})");
    startFromStore(freePort());
    QVERIFY2(_reception->isRunning(), qPrintable(_reception->statusText()));

    QList<QByteArray> sent;
    for (int i = 0; i < 3; ++i) {
        // Each copy gets its own control ID: MSG0000, MSG0001 and MSG0002.
        QByteArray message =
                validOru.toLatin1().replace("MSG0001", "MSG000" + QByteArray::number(i));
        // Every byte value but the frame's own survives the trip.
        if (i == 2)
            message += QByteArray("\rNTE|1||") + QByteArray("\xe9\0\xff", 3);
        // The explicit length of 3 above is what keeps the NUL byte in the message.
        sent.append(message);
    }
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, _reception->boundPort());
    QVERIFY(client.waitForConnected(5000));
    for (const QByteArray &message : sent)
        client.write(frame(message));
    QByteArray answers;
    if (autoAck) {
        // Reading inside the retried condition gathers answers across tries, until three end bytes
        // have arrived.
        QTRY_VERIFY_WITH_TIMEOUT((answers += client.readAll()).count('\x1c') == 3, 10000);
    }
    QTRY_COMPARE(_reception->log().totalCount(), 3);
    // The history's writes finish before its file is opened.
    _reception->history().waitForWrites();

    const QString file = _services->filePath(QStringLiteral("history/history.sqlite"));
    Inspect stored(file);
    QCOMPARE(stored.column(QStringLiteral("SELECT raw FROM bodies ORDER BY id")),
             QVariantList(sent.cbegin(), sent.cend()));
    QVariantList expectedAnswers;
    if (autoAck) {
        // Rebuilds each answer as the peer read it, since splitting on 0x1c leaves the \r that
        // followed each end byte at the front of the next piece. For example, pieces "A", "\rB"
        // and "\r" give A and B, each with 0x1c and \r put back; the last piece is too short and
        // is skipped.
        for (const QByteArray &answer : answers.split('\x1c')) {
            if (answer.size() > 1)
                expectedAnswers.append(
                        QByteArray(answer.startsWith('\r') ? answer.mid(1) : answer) + '\x1c' +
                        '\r');
        }
    }
    // Without auto-ack there are no answer rows at all.
    QCOMPARE(stored.column(QStringLiteral("SELECT bytes FROM answers ORDER BY id")),
             expectedAnswers);
    // Every stored answer carries the code AA.
    if (autoAck)
        QCOMPARE(stored.column(QStringLiteral("SELECT DISTINCT code FROM answers")),
                 QVariantList {QStringLiteral("AA")});
}

void tst_Reception::historyOffKeepsNothing()
{
    startFromStore(freePort());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, _reception->boundPort());
    QVERIFY(client.waitForConnected(5000));
    client.write(mllp(validOru));
    QTRY_COMPARE(_reception->log().totalCount(), 1);
    _reception->history().waitForWrites();
    // With history off, the database file is never made.
    QVERIFY(!QFileInfo::exists(_services->filePath(QStringLiteral("history/history.sqlite"))));
}

// A history folder that cannot be made: one signal and one diagnostic line, and receiving, the
// log and the answers go on as without the history.
void tst_Reception::historyThatCannotOpenIsToldOnceAndReceptionGoesOn()
{
    // A plain file named history sits where the history folder must go, so the folder cannot be
    // made.
    QFile blocker(_services->filePath(QStringLiteral("history")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSignalSpy failed(_reception.get(), &Reception::historyFailed);
    QSignalSpy lines(&_services->app().diagnostics(), &Diagnostics::line);
    storeFile(QStringLiteral("on.json"), R"({"history":true,"autoAck":true})");
    startFromStore(freePort());
    QVERIFY2(_reception->isRunning(), qPrintable(_reception->statusText()));
    const QString status = _reception->statusText();

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, _reception->boundPort());
    QVERIFY(client.waitForConnected(5000));
    for (int i = 0; i < 5; ++i)
        client.write(mllp(validOru));
    QByteArray answers;
    // All five packets are answered even though the history fails.
    QTRY_VERIFY_WITH_TIMEOUT((answers += client.readAll()).count('\x1c') == 5, 10000);
    QTRY_COMPARE(_reception->log().totalCount(), 5);
    _reception->history().waitForWrites();
    // Exactly one historyFailed, not one per packet, and recording stops.
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(!_reception->history().isRecording());
    // Exactly one diagnostic line reports the stop.
    int stopped = 0;
    for (const QList<QVariant> &line : lines)
        stopped += line.at(0).toString().startsWith(QStringLiteral("History stopped: "));
    QCOMPARE(stopped, 1);
    // The listening status is untouched.
    QCOMPARE(_reception->statusText(), status);
    QVERIFY(_reception->isRunning());
}

// The listener answers on a thread of its own, but while the interface takes no packets it stops
// reading past a bound, so that the peer is held back through TCP instead of growing the process;
// once the interface goes on, every message arrives, in order, and is answered.
void tst_Reception::busyInterfaceHoldsThePeerBackAndLosesNothing()
{
    // The old Reception is destroyed and a new one is built after the hand-off bound is set to 16
    // KiB, so that the bound applies to the new one.
    _reception.reset();
    _services->app().environment().listenerHandOffBytes = 16 * 1024;
    _reception = std::make_unique<Reception>(_services->app());
    startFromStore(freePort());
    QVERIFY2(_reception->isRunning(), qPrintable(_reception->statusText()));
    _reception->setAutoAck(true);

    constexpr int messages = 2000;
    const QByteArray all = numberedFrames(messages);
    const quint16 port = _reception->boundPort();
    constexpr int busyMs = 1500;
    std::atomic<int> answeredWhileBusy = -1;
    std::atomic<int> answered = -1;
    // The peer counts the answers it reads in its first 750 ms, while this thread sleeps.
    QThread *peer = blockingPeer(port, all, messages, answered, busyMs / 2, &answeredWhileBusy);
    peer->start();
    // The interface is busy: no packet is taken meanwhile.
    QThread::msleep(busyMs);
    // Now the event loop turns and takes the held packets; all 2000 must arrive within 30 s.
    QTRY_COMPARE_WITH_TIMEOUT(_reception->log().totalCount(), messages, 30000);
    QVERIFY(peer->wait(30000));
    delete peer;
    // While the interface was busy, fewer than half of the 2000 messages (under 1000) may have
    // been answered, because the listener stopped reading past its bound.
    QVERIFY2(answeredWhileBusy >= 0 && answeredWhileBusy < messages / 2,
             qPrintable(QString::number(answeredWhileBusy)));
    QCOMPARE(answered.load(), messages);
    // Newest first: MSG1999 on top and MSG1998 below it, so nothing was reordered.
    QVERIFY(_reception->log().at(0)->rawData().contains(
            QStringLiteral("|MSG%1|").arg(messages - 1)));
    QVERIFY(_reception->log().at(1)->rawData().contains(
            QStringLiteral("|MSG%1|").arg(messages - 2)));
}

// Stop returns once the listener has stopped: every packet it answered is in the log by the time
// the status says stopped, even when this thread's loop has not turned since they came.
void tst_Reception::stopLogsWhatWasCutBeforeItsStatus()
{
    startFromStore(freePort());
    QVERIFY2(_reception->isRunning(), qPrintable(_reception->statusText()));
    _reception->setAutoAck(true);
    constexpr int messages = 50;
    const QByteArray all = numberedFrames(messages);
    const quint16 port = _reception->boundPort();
    std::atomic<int> answered = -1;
    // Without firstMs, the peer only waits for all 50 answers.
    QThread *peer = blockingPeer(port, all, messages, answered);
    peer->start();
    // Waits without turning this thread's loop: nothing handed over is taken meanwhile.
    QVERIFY(peer->wait(30000));
    delete peer;
    // All 50 were answered on the listener's thread, while none could reach the log yet.
    QCOMPARE(answered.load(), messages);

    qsizetype loggedAtStatus = -1;
    // Records the log's count when the status changes, which happens inside stop(), as the
    // comparison right after it shows.
    connect(_reception.get(), &Reception::statusChanged, this,
            [&] { loggedAtStatus = _reception->log().totalCount(); });
    _reception->stop();
    // All 50 were logged before the stopped status came out, with MSG49 on top.
    QCOMPARE(loggedAtStatus, qsizetype(messages));
    QVERIFY(_reception->log().at(0)->rawData().contains(
            QStringLiteral("|MSG%1|").arg(messages - 1)));
}

// A history writer slower than the peer holds the listener's reading back instead of dropping
// what it cannot queue: every packet is answered, listed and stored, in order.
void tst_Reception::slowHistoryHoldsThePeerBackAndLosesNothing()
{
    _reception.reset();
    // A 64 KiB hold bound for history writes, set before the Reception is rebuilt so that the new
    // one uses it.
    _services->app().environment().historyHoldBytes = 64 * 1024;
    _reception = std::make_unique<Reception>(_services->app());
    storeFile(QStringLiteral("on.json"), R"({"history":true,"autoAck":true})");
    startFromStore(freePort());
    QVERIFY2(_reception->isRunning(), qPrintable(_reception->statusText()));
    QSignalSpy written(&_services->app().diagnostics(), &Diagnostics::line);

    constexpr int messages = 4000;
    const QByteArray all = numberedFrames(messages);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, _reception->boundPort());
    QVERIFY(client.waitForConnected(5000));
    client.write(all);
    QByteArray answers;
    // Waits up to 60 s for 4000 answers, reading inside the retried condition.
    QTRY_VERIFY_WITH_TIMEOUT((answers += client.readAll()).count('\x1c') == messages, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(_reception->log().totalCount(), messages, 30000);
    _reception->history().waitForWrites();

    Inspect stored(_services->filePath(QStringLiteral("history/history.sqlite")));
    const QVariantList rows = stored.column(QStringLiteral("SELECT raw FROM bodies ORDER BY id"));
    QCOMPARE(rows.size(), messages);
    // Spot checks of order: index i holds control ID MSGi, for the first two rows, the middle one
    // (2000) and the last one (3999).
    for (int i : {0, 1, messages / 2, messages - 1})
        QVERIFY(rows.at(i).toByteArray().contains("|MSG" + QByteArray::number(i) + "|"));
    // No diagnostic line may mention History, so the history neither stopped nor reported a loss.
    for (const QList<QVariant> &line : written)
        QVERIFY2(!line.at(0).toString().contains(QStringLiteral("History")),
                 qPrintable(line.at(0).toString()));
}

// No GUI application is created, since these tests build no window.
QTEST_GUILESS_MAIN(tst_Reception)
#include "tst_reception.moc"
