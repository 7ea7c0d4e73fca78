#include "harness/tls_fixture.h"
#include "l10n/app_localizations.h"
#include "models/packet.h"
#include "services/packet_stream.h"
#include "services/reception.h"
#include "services/reception_settings.h"
#include "services/settings_service.h"
#include "support/completion.h"
#include "support/frames.h"
#include "support/services.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <memory>

Q_DECLARE_METATYPE(AckMode)

namespace {

const QString validOru =
        QStringLiteral("MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG0001|P|2.5.1\r"
                       "PID|1||12345^^^HOSP^MR||DOE^JOHN");

// A port nobody listens on right now.
quint16 freePort()
{
    QTcpServer probe;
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
    void autoLogAppendsEveryPacket();
    void nothingAppendedWhileAutoLogIsOff();
    void storedAutoAckAppliesAtEachStart();
    void storedAckModeAppliesAtEachStart();
    void startTakesTheStoredTls_data();
    void startTakesTheStoredTls();
    void unreadableTlsChoiceNeverListens();

private:
    std::shared_ptr<const Packet> publish(const QString &raw);
    // Starts as the window's Start does, on 127.0.0.1 and waits for the result.
    void startFromStore(quint16 port, Protocol protocol = Protocol::Tcp);
    void startAndStop();
    // The settings file as a previous run left it, read as after a restart.
    void storeFile(const QString &name, const QByteArray &json);

    // The settings file with "CERT" and "KEY" standing for the fixture's server files.
    QByteArray withServerFiles(QByteArray json) const;

    TlsFixture _fixture;
    std::unique_ptr<TestServices> _services;
    std::unique_ptr<Reception> _reception;
};

void tst_Reception::initTestCase()
{
    const QString made = _fixture.make();
    QVERIFY2(made.isEmpty(), qPrintable(made));
}

QByteArray tst_Reception::withServerFiles(QByteArray json) const
{
    return json.replace("CERT", _fixture.certificate("server").toUtf8())
            .replace("KEY", _fixture.key("server").toUtf8());
}

void tst_Reception::init()
{
    _services = std::make_unique<TestServices>();
    QVERIFY(_services->isValid());
    AppLocalizations::setCurrent(QStringLiteral("en"));
    _reception = std::make_unique<Reception>(_services->app());
}

void tst_Reception::cleanup()
{
    _reception.reset();
    _services->waitForFiles();
    _services.reset();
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
    QSignalSpy finished(_reception.get(), &Reception::startFinished);
    SettingsService settings = _services->settings();
    startFromSettings(*_reception, settings, QStringLiteral("127.0.0.1"), port, protocol);
    QVERIFY(finished.wait());
}

void tst_Reception::startAndStop()
{
    startFromStore(freePort());
    QVERIFY2(_reception->isRunning(), qPrintable(_reception->statusText()));
    _reception->stop();
}

void tst_Reception::storeFile(const QString &name, const QByteArray &json)
{
    QFile file(_services->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
    file.close();
    _services->reopenSettings(file.fileName());
}

void tst_Reception::startsAndStopsWithItsStatus()
{
    QCOMPARE(_reception->statusText(), QString());
    QVERIFY(!_reception->isRunning());
    QSignalSpy status(_reception.get(), &Reception::statusChanged);
    QSignalSpy finished(_reception.get(), &Reception::startFinished);
    const quint16 port = freePort();
    ReceptionConfig configuration;
    configuration.address = QStringLiteral("127.0.0.1");
    configuration.port = port;
    _reception->start(configuration);
    QVERIFY(finished.wait());
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(_reception->statusText(), QStringLiteral("TCP listening on 127.0.0.1:%1").arg(port));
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
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    QSignalSpy finished(_reception.get(), &Reception::startFinished);
    startFromStore(occupant.serverPort());
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY2(_reception->statusText().startsWith(QStringLiteral("TCP Error: ")),
             qPrintable(_reception->statusText()));
    QVERIFY(!_reception->isRunning());
}

void tst_Reception::protocolOtherThanTcpStartsUdp()
{
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
    const quint16 port = probe.localPort();
    probe.close();
    startFromStore(port, protocolFromText(QStringLiteral("udp")));
    QCOMPARE(_reception->statusText(), QStringLiteral("UDP listening on 127.0.0.1:%1").arg(port));
    QVERIFY(_reception->isRunning());

    QUdpSocket sender;
    sender.writeDatagram(validOru.toLatin1(), QHostAddress::LocalHost, port);
    QTRY_COMPARE(_reception->log().totalCount(), 1);
    QCOMPARE(_reception->log().at(0)->protocol(), QStringLiteral("UDP"));
}

void tst_Reception::configurationThatCannotBeMadeFailsTheStart()
{
    startAndStop();
    const ReceptionConfig before = _reception->configuration();
    QSignalSpy finished(_reception.get(), &Reception::startFinished);
    _reception->start(Outcome<ReceptionConfig>::failure(QStringLiteral("TCP Error: why")));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(_reception->statusText(), QStringLiteral("TCP Error: why"));
    QVERIFY(!_reception->isRunning());
    QCOMPARE(_reception->configuration().port, before.port);
}

void tst_Reception::stoppedTextKeepsItsLanguage()
{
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
    const auto second = publish(QStringLiteral("PID|1"));
    QTRY_COMPARE(announced.count(), 2);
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
    QCOMPARE(_reception->log().numberAt(0), 1);
}

void tst_Reception::autoLogAppendsEveryPacket()
{
    QSignalSpy switched(_reception.get(), &Reception::autoLogChanged);
    _reception->setAutoLog(true);
    QVERIFY(_reception->autoLogEnabled());
    QCOMPARE(switched.count(), 1);
    for (int i = 0; i < 3; ++i)
        publish(validOru);
    QTRY_COMPARE(_reception->log().totalCount(), 3);
    _services->waitForFiles();
    QCOMPARE(readAll(_services->filePath(QStringLiteral("hl7_auto_log.txt"))).count("MSG0001"), 3);

    // Switched off, nothing more is appended.
    _reception->setAutoLog(false);
    publish(validOru);
    QTRY_COMPARE(_reception->log().totalCount(), 4);
    _services->waitForFiles();
    QCOMPARE(readAll(_services->filePath(QStringLiteral("hl7_auto_log.txt"))).count("MSG0001"), 3);
}

void tst_Reception::nothingAppendedWhileAutoLogIsOff()
{
    for (int i = 0; i < 3; ++i)
        publish(validOru);
    QTRY_COMPARE(_reception->log().totalCount(), 3);
    _services->waitForFiles();
    QVERIFY(!QFileInfo::exists(_services->filePath(QStringLiteral("hl7_auto_log.txt"))));
}

void tst_Reception::storedAutoAckAppliesAtEachStart()
{
    QVERIFY(!_reception->configuration().autoAck);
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
    QVERIFY(_reception->configuration().autoAck);
}

void tst_Reception::startTakesTheStoredTls_data()
{
    // The settings file as saved ("CERT" and "KEY" stand for the fixture's server files), the
    // protocol of the start, and the status it gives.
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
    if (!status.endsWith(QLatin1String(": ")))
        QCOMPARE(_reception->statusText(), status);
    QCOMPARE(_reception->isRunning(), status.contains(QLatin1String("listening")));
    QCOMPARE(_reception->isTlsRunning(), status.endsWith(QLatin1String("with TLS")));
}

// A TLS choice that cannot be read fails a Start that has run with TLS before, and one that has
// run plain: nothing listens either way, and the configuration in force stays.
void tst_Reception::unreadableTlsChoiceNeverListens()
{
    const QByteArray files = withServerFiles(R"(,"tlsCertificate":"CERT","tlsKey":"KEY"})");
    for (const QByteArray &before : {QByteArray("true"), QByteArray("false")}) {
        storeFile(QStringLiteral("good.json"), "{\"tls\":" + before + files);
        startAndStop();
        QCOMPARE(_reception->configuration().tls.has_value(), before == "true");

        storeFile(QStringLiteral("stray.json"), "{\"tls\":\"yes\"" + files);
        startFromStore(freePort());
        QCOMPARE(_reception->statusText(),
                 QStringLiteral("TCP Error: Setting \"tls\" holds a string, not a truth value"));
        QVERIFY(!_reception->isRunning());
        QCOMPARE(_reception->configuration().tls.has_value(), before == "true");
    }
}

QTEST_GUILESS_MAIN(tst_Reception)
#include "tst_reception.moc"
