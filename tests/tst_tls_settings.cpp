#include "harness/tls_fixture.h"
#include "services/diagnostics.h"
#include "services/listener_service.h"
#include "services/tls_handshaker.h"
#include "services/tls_settings.h"
#include "support/completion.h"
#include "support/stalled_peers.h"
#include "support/tls_client.h"

#include <QDir>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

namespace {

const QByteArray frame = QByteArray("\x0bMSH|^~\\&|A|B\x1c\r");

// Where the servers under test write their lines, collected below.
Diagnostics &serverDiagnostics()
{
    static Diagnostics diagnostics;
    return diagnostics;
}

// The server side under test: every connection it hands on echoes what it receives.
class EchoServer
{
public:
    explicit EchoServer(const QSslConfiguration &configuration, int timeoutMs = 10000)
        : server(configuration, serverDiagnostics())
    {
        server.handshaker()->setHandshakeTimeout(timeoutMs);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                auto *tls = qobject_cast<QSslSocket *>(socket);
                served.append(tls);
                encryptedOnArrival.append(tls && tls->isEncrypted());
                const auto echo = [socket] {
                    socket->write(socket->readAll());
                };
                QObject::connect(socket, &QTcpSocket::readyRead, socket, echo);
                if (socket->bytesAvailable() > 0)
                    echo();
            }
        });
    }
    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server.serverPort(); }

    TlsServer server;
    QList<QSslSocket *> served;
    QList<bool> encryptedOnArrival;
};

QStringList diagnostics;

} // namespace

class tst_TlsSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void load_data();
    void load();
    void configurationForMutualTls();

    void clientIsServedAndBytesFlow();
    void plainClientIsDroppedAndNextServed();
    void mutualTls_data();
    void mutualTls();
    void stalledHandshakeIsDropped();
    void stalledPeerDroppedAfterTheHelloLimit_data();
    void stalledPeerDroppedAfterTheHelloLimit();
    void fullTableMakesRoom_data();
    void fullTableMakesRoom();
    void pythonPeer_data();
    void pythonPeer();

private:
    TlsSettings settings(const QString &clientCa = {}) const
    {
        return {_fixture.certificate(QStringLiteral("server")),
                _fixture.key(QStringLiteral("server")), clientCa};
    }
    TlsFixture _fixture;
};

void tst_TlsSettings::initTestCase()
{
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no working TLS backend");
    const QString error = _fixture.make();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    connect(&serverDiagnostics(), &Diagnostics::line, this,
            [](const QString &line) { diagnostics.append(line); });
}

void tst_TlsSettings::init()
{
    diagnostics.clear();
}

void tst_TlsSettings::cleanupTestCase()
{
    disconnect(&serverDiagnostics(), nullptr, this, nullptr);
}

void tst_TlsSettings::load_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("clientCa");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("chainLength");

    const TlsFixture &f = _fixture;
    const QString cert = f.certificate("server");
    const QString key = f.key("server");
    const QString missing = f.path("missing.pem");
    const QString garbage = f.write("garbage.pem", "just some text\n\x01\x02\xff");
    const QString chain = f.write("chain.pem", readAll(cert) + readAll(f.certificate("ca")));
    // A block that claims to be a key but whose body is not.
    const QString brokenKey =
            f.write("broken.key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    const QString big = f.write("big.pem", QByteArray(TlsSettings::maxFileSize + 1, 'A'));
    f.openssl({"pkey", "-in", "server.key", "-aes256", "-passout", "pass:secret", "-out",
               "encrypted.key"});
    const QString encrypted = f.path("encrypted.key");

    QTest::newRow("EC key in PKCS #8") << cert << key << ""
                                       << "" << 1;
    QTest::newRow("RSA key in PKCS #1") << f.certificate("server-rsa") << f.key("server-rsa") << ""
                                        << "" << 1;
    QTest::newRow("chain with the CA behind") << chain << key << ""
                                              << "" << 2;
    QTest::newRow("with client CA") << cert << key << f.certificate("ca") << "" << 1;
    QTest::newRow("key file also holding the certificate")
            << cert << f.write("both.pem", readAll(key) + readAll(cert)) << ""
            << "" << 1;

    QTest::newRow("no certificate set") << "" << key << ""
                                        << "No certificate file is set" << 0;
    QTest::newRow("missing certificate")
            << missing << key << ""
            << "Cannot read the certificate file " + missing + ": No such file or directory" << 0;
    QTest::newRow("certificate is a folder")
            << QDir::tempPath() << key << ""
            << "Cannot read the certificate file " + QDir::tempPath() + ": Not a regular file" << 0;
    QTest::newRow("certificate too large")
            << big << key << ""
            << "Cannot read the certificate file " + big + ": Larger than 1 MiB" << 0;
    QTest::newRow("garbage certificate")
            << garbage << key << ""
            << "The certificate file " + garbage + " holds no PEM certificate" << 0;
    QTest::newRow("key given as certificate")
            << key << key << ""
            << "The certificate file " + key + " holds no PEM certificate" << 0;

    QTest::newRow("no key set") << cert << ""
                                << ""
                                << "No private key file is set" << 0;
    QTest::newRow("missing key") << cert << missing << ""
                                 << "Cannot read the private key file " + missing +
                    ": No such file or directory"
                                 << 0;
    QTest::newRow("garbage key") << cert << garbage << ""
                                 << "The private key file " + garbage +
                    " holds no usable PEM private key"
                                 << 0;
    QTest::newRow("key block that does not decode")
            << cert << brokenKey << ""
            << "The private key file " + brokenKey + " holds no usable PEM private key" << 0;
    QTest::newRow("certificate given as key")
            << cert << cert << ""
            << "The private key file " + cert + " holds no usable PEM private key" << 0;
    QTest::newRow("encrypted key")
            << cert << encrypted << ""
            << "The private key in " + encrypted + " is encrypted; an unencrypted key is needed"
            << 0;
    QTest::newRow("key of another EC certificate")
            << cert << f.key("client") << ""
            << "The private key " + f.key("client") + " does not match the certificate " + cert
            << 0;
    QTest::newRow("RSA key for an EC certificate")
            << cert << f.key("server-rsa") << ""
            << "The private key " + f.key("server-rsa") + " does not match the certificate " + cert
            << 0;
    QTest::newRow("EC key for an RSA certificate") << f.certificate("server-rsa") << key << ""
                                                   << "The private key " + key +
                    " does not match the certificate " + f.certificate("server-rsa")
                                                   << 0;

    QTest::newRow("missing client CA")
            << cert << key << missing
            << "Cannot read the client CA file " + missing + ": No such file or directory" << 0;
    QTest::newRow("client CA without a certificate")
            << cert << key << garbage
            << "The client CA file " + garbage + " holds no PEM certificate" << 0;
    QTest::newRow("client CA holding only a key")
            << cert << key << key << "The client CA file " + key + " holds no PEM certificate" << 0;
}

void tst_TlsSettings::load()
{
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(QString, clientCa);
    QFETCH(QString, error);
    QFETCH(int, chainLength);

    const Outcome<QSslConfiguration> outcome = TlsSettings {certificate, key, clientCa}.load();
    QCOMPARE(outcome.error(), error);
    QCOMPARE(outcome.ok(), error.isEmpty());
    if (!outcome.ok())
        return;
    const QSslConfiguration &configuration = outcome.value();
    QCOMPARE(configuration.protocol(), QSsl::TlsV1_2OrLater);
    QCOMPARE(configuration.localCertificateChain().size(), chainLength);
    QVERIFY(!configuration.privateKey().isNull());
    QCOMPARE(configuration.peerVerifyMode(),
             clientCa.isEmpty() ? QSslSocket::VerifyNone : QSslSocket::VerifyPeer);
}

void tst_TlsSettings::configurationForMutualTls()
{
    const auto outcome = settings(_fixture.certificate("ca")).load();
    QVERIFY2(outcome.ok(), qPrintable(outcome.error()));
    // The client CA is the only trust: a certificate from a public CA must not get in either.
    QCOMPARE(outcome.value().caCertificates(),
             QSslCertificate::fromPath(_fixture.certificate("ca")));
}

void tst_TlsSettings::clientIsServedAndBytesFlow()
{
    EchoServer server(settings().load().value());
    QVERIFY(server.listen());
    TlsClient client(_fixture);
    client.connectTo(server.port());
    client.socket.write(frame);
    QTRY_COMPARE_WITH_TIMEOUT(client.received, frame, 10000);
    QCOMPARE(server.served.size(), 1);
    QCOMPARE(server.encryptedOnArrival, QList<bool> {true});
    QCOMPARE(server.served.first()->peerAddress(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(server.server.handshaker()->pendingCount(), 0);
    QVERIFY2(diagnostics.isEmpty(), qPrintable(diagnostics.join('\n')));
}

void tst_TlsSettings::plainClientIsDroppedAndNextServed()
{
    EchoServer server(settings().load().value());
    QVERIFY(server.listen());

    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(plain.waitForConnected(5000));
    plain.write(frame);
    QTRY_COMPARE_WITH_TIMEOUT(plain.state(), QAbstractSocket::UnconnectedState, 10000);
    QTRY_COMPARE(diagnostics.size(), 1);
    QVERIFY2(diagnostics.first().startsWith("TLS handshake failed: 127.0.0.1: "),
             qPrintable(diagnostics.first()));
    QVERIFY(diagnostics.first().size() > QString("TLS handshake failed: 127.0.0.1: ").size());
    QVERIFY(server.served.isEmpty());
    QCOMPARE(server.server.handshaker()->pendingCount(), 0);

    TlsClient client(_fixture);
    client.connectTo(server.port());
    client.socket.write(frame);
    QTRY_COMPARE_WITH_TIMEOUT(client.received, frame, 10000);
    QCOMPARE(server.served.size(), 1);
    QCOMPARE(diagnostics.size(), 1);
}

void tst_TlsSettings::mutualTls_data()
{
    QTest::addColumn<QString>("identity");
    QTest::addColumn<bool>("served");

    QTest::newRow("no client certificate") << "" << false;
    QTest::newRow("certificate from another CA") << "other-client" << false;
    QTest::newRow("certificate from the client CA") << "client" << true;
}

void tst_TlsSettings::mutualTls()
{
    QFETCH(QString, identity);
    QFETCH(bool, served);

    EchoServer server(settings(_fixture.certificate("ca")).load().value());
    QVERIFY(server.listen());
    TlsClient client(_fixture, identity);
    client.connectTo(server.port());
    // Under TLS 1.3 the client may believe the handshake done before the server has judged its
    // certificate; the verdict is whether anything comes back.
    client.socket.write(frame);
    if (served) {
        QTRY_COMPARE_WITH_TIMEOUT(client.received, frame, 10000);
        QCOMPARE(server.served.size(), 1);
        QVERIFY2(diagnostics.isEmpty(), qPrintable(diagnostics.join('\n')));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(diagnostics.size(), 1, 10000);
        QVERIFY2(diagnostics.first().startsWith("TLS handshake failed: 127.0.0.1: "),
                 qPrintable(diagnostics.first()));
        QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QAbstractSocket::UnconnectedState, 10000);
        QVERIFY(client.received.isEmpty());
        QVERIFY(server.served.isEmpty());
    }
    QCOMPARE(server.server.handshaker()->pendingCount(), 0);
}

void tst_TlsSettings::stalledHandshakeIsDropped()
{
    EchoServer server(settings().load().value(), 200);
    QVERIFY(server.listen());

    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(silent.waitForConnected(5000));
    QTRY_COMPARE(server.server.handshaker()->pendingCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(diagnostics,
             QStringList {"TLS handshake failed: 127.0.0.1: No handshake within 200 ms"});
    QCOMPARE(server.server.handshaker()->pendingCount(), 0);
    QVERIFY(server.served.isEmpty());
}

void tst_TlsSettings::stalledPeerDroppedAfterTheHelloLimit_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("silent") << int(StalledPeers::Kind::Silent);
    QTest::newRow("half a ClientHello") << int(StalledPeers::Kind::HalfHello);
}

// A peer that has not delivered its whole ClientHello goes after the shorter limit, long before
// the handshake's own.
void tst_TlsSettings::stalledPeerDroppedAfterTheHelloLimit()
{
    QFETCH(int, kind);
    EchoServer server(settings().load().value(), 20000);
    server.server.handshaker()->setHelloTimeout(200);
    QVERIFY(server.listen());
    StalledPeers stalled(server.port(), StalledPeers::Kind(kind), 1);
    QTRY_COMPARE(server.server.handshaker()->pendingCount(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!diagnostics.isEmpty(), 10000);
    stalled.stop();
    QCOMPARE(diagnostics.first(),
             QStringLiteral("TLS handshake failed: 127.0.0.1: No whole ClientHello within 200 ms"));
    QVERIFY(server.served.isEmpty());

    // A client sends its ClientHello at once and has the whole limit for the rest.
    TlsClient client(_fixture);
    client.connectTo(server.port());
    client.socket.write(frame);
    QTRY_COMPARE_WITH_TIMEOUT(client.received, frame, 10000);
    QTRY_COMPARE(server.server.handshaker()->pendingCount(), 0);
}

void tst_TlsSettings::fullTableMakesRoom_data()
{
    // The handshakes held, in the order they arrived ("kind source"), with room for no more;
    // then a client comes.
    QTest::addColumn<QStringList>("held");
    // Which of them is dropped for it.
    QTest::addColumn<int>("dropped");
    QTest::newRow("a silent peer makes way") << QStringList {"silent 127.0.0.1"} << 0;
    QTest::newRow("the older of two silent peers")
            << QStringList {"silent 127.0.0.1", "silent 127.0.0.1"} << 0;
    QTest::newRow("a silent peer before an older half ClientHello")
            << QStringList {"half 127.0.0.1", "silent 127.0.0.1"} << 1;
    QTest::newRow("the oldest half ClientHello")
            << QStringList {"half 127.0.0.1", "half 127.0.0.1"} << 0;
    QTest::newRow("the source holding the most makes way")
            << QStringList {"silent 127.0.0.1", "silent 127.0.0.2", "half 127.0.0.2"} << 1;
}

void tst_TlsSettings::fullTableMakesRoom()
{
    QFETCH(QStringList, held);
    QFETCH(int, dropped);
    EchoServer server(settings().load().value());
    server.server.handshaker()->setMaxHandshakes(held.size());
    QVERIFY(server.listen());
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (const QString &entry : std::as_const(held)) {
        const QStringList parts = entry.split(' ');
        auto peer = std::make_unique<QTcpSocket>();
        if (parts.at(1) != QLatin1String("127.0.0.1") && !peer->bind(QHostAddress(parts.at(1)), 0))
            QSKIP("this system has no second loopback address");
        peer->connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(peer->waitForConnected(5000));
        if (parts.at(0) == QLatin1String("half"))
            peer->write(StalledPeers::halfClientHello());
        peers.push_back(std::move(peer));
        // One at a time, so that they arrive in this order.
        QTRY_COMPARE(server.server.handshaker()->pendingCount(), qsizetype(peers.size()));
    }
    QTRY_COMPARE(server.server.handshaker()->stalledCount(), qsizetype(peers.size()));
    // Long enough for a peer that has said nothing to count as silent.
    QTest::qWait(600);

    TlsClient client(_fixture);
    client.connectTo(server.port());
    client.socket.write(frame);
    QTRY_COMPARE_WITH_TIMEOUT(client.received, frame, 10000);
    const QString source = held.at(dropped).split(' ').at(1);
    QCOMPARE(diagnostics,
             QStringList {"TLS handshake failed: " + source +
                          ": Too many handshakes in progress: dropped for a newer connection"});
    QTRY_COMPARE(peers.at(size_t(dropped))->state(), QAbstractSocket::UnconnectedState);
    for (size_t i = 0; i < peers.size(); ++i) {
        if (int(i) != dropped)
            QCOMPARE(peers.at(i)->state(), QAbstractSocket::ConnectedState);
    }
}

// Python's ssl module as an outside peer: it checks the server certificate against the CA and
// the name 127.0.0.1 itself.
void tst_TlsSettings::pythonPeer_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("served");

    QTest::newRow("TLS 1.2 or later") << "modern" << true;
    QTest::newRow("TLS 1.1 only") << "old" << false;
}

void tst_TlsSettings::pythonPeer()
{
    QFETCH(QString, mode);
    QFETCH(bool, served);

    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    const char *script = R"(
import socket, ssl, sys
port, ca, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
context = ssl.create_default_context(cafile=ca)
if mode == "old":
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.minimum_version = ssl.TLSVersion.TLSv1
    context.maximum_version = ssl.TLSVersion.TLSv1_1
frame = b"\x0bMSH|^~\\&|A|B\x1c\r"
try:
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
            tls.sendall(frame)
            got = b""
            while len(got) < len(frame):
                chunk = tls.recv(4096)
                if not chunk:
                    break
                got += chunk
except (ssl.SSLError, OSError) as error:
    print(error)
    sys.exit(3)
sys.exit(0 if got == frame else 4)
)";
    EchoServer server(settings().load().value());
    QVERIFY(server.listen());
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(python,
                  {"-c", QString::fromLatin1(script), QString::number(server.port()),
                   _fixture.certificate("ca"), mode});
    QVERIFY(process.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 30000);
    const QByteArray output = process.readAll();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    if (served) {
        QVERIFY2(process.exitCode() == 0, output.constData());
        QCOMPARE(server.served.size(), 1);
        QVERIFY2(diagnostics.isEmpty(), qPrintable(diagnostics.join('\n')));
    } else {
        QVERIFY2(process.exitCode() == 3, output.constData());
        QTRY_COMPARE(diagnostics.size(), 1);
        QVERIFY2(diagnostics.first().startsWith("TLS handshake failed: 127.0.0.1: "),
                 qPrintable(diagnostics.first()));
        QVERIFY(server.served.isEmpty());
    }
}

QTEST_MAIN(tst_TlsSettings)
#include "tst_tls_settings.moc"
