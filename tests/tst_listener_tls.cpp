/*
 * Runs the listener with TLS on the loopback. It checks that messages and answers come through
 * byte for byte as over plain TCP, with packets marked as over TLS. It also checks that handshakes
 * that fail, stall or flood are dropped without shutting out real clients. initTestCase makes one
 * set of certificate and key files in the fixture, shared by every test. init makes a listener
 * with a 500 ms handshake limit, which some tests replace by calling makeListener again. start
 * loads the fixture's server files before each start, and every peer, whether in-process, an
 * outside program or a stalled socket, is waited on through the event loop the listener shares.
 */
#include "harness/tls_fixture.h"
#include "models/packet.h"
#include "pages/packet_detail_pane.h"
#include "services/ack_builder.h"
#include "services/diagnostics.h"
#include "services/environment.h"
#include "services/listener_service.h"
#include "services/tls_handshaker.h"
#include "support/completion.h"
#include "support/frames.h"
#include "support/listener_test.h"
#include "support/stalled_peers.h"
#include "support/tls_client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

// Needed for the AckMode data column below.
Q_DECLARE_METATYPE(AckMode)

namespace {

// Two complete messages with control IDs C11 and C55; one check later looks for C11 echoed in an
// Accept answer.
const QByteArray adt = "MSH|^~\\&|SND|SFAC|RCV|RFAC|20240311142530||ADT^A01|C11|P|2.5\rPID|1";
const QByteArray oru = "MSH|^~\\&|MON|ICU|Q|H|20240311142530||ORU^R01|C55|P|2.5\rPID|1";

// The answers in `bytes`, each with its frame.
QList<QByteArray> splitAnswers(const QByteArray &bytes)
{
    // Cuts after each end byte plus CR. For example, "A" + end + CR + "B" + end + CR finds pairs
    // at 1 and 4 and gives two 3-byte answers. Bytes after the last pair are dropped.
    QList<QByteArray> answers;
    qsizetype from = 0;
    for (qsizetype end = bytes.indexOf("\x1c\r"); end >= 0; end = bytes.indexOf("\x1c\r", from)) {
        answers << bytes.mid(from, end + 2 - from);
        from = end + 2;
    }
    return answers;
}

} // namespace

// Each test gets a listener with the 500 ms handshake limit from init.
class tst_ListenerTls : public ListenerTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void answersEachMessageByteExact_data();
    void answersEachMessageByteExact();
    void pythonPeer();
    void plainClientMakesNoPacketAndNextIsServed();
    void clientCertificates_data();
    void clientCertificates();
    void unusableFilesFailTheStart_data();
    void unusableFilesFailTheStart();
    void stalledHandshakeDroppedAfterTheEnvironmentLimit();
    void clientServedAmongStalledPeers_data();
    void clientServedAmongStalledPeers();
    void outsidePeerServedAmongStalledPeers_data();
    void outsidePeerServedAmongStalledPeers();
    void bufferCapClosesTheTlsConnection();
    void peerThatNeverReadsIsNotRead();
    void detailPaneHeaderMarksTls();

private:
    // Starts with the fixture's server files (and `clientCa`, when given) on a free port.
    quint16 start(const QString &clientCa = {});
    // The fixture's server certificate and key paths, with clientCa passed as given.
    TlsSettings files(const QString &clientCa = {}) const
    {
        return {_fixture.certificate("server"), _fixture.key("server"), clientCa};
    }

    // Filled once by initTestCase and read by every test.
    TlsFixture _fixture;
};

void tst_ListenerTls::initTestCase()
{
    // If either check fails here, no test in the case runs.
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no working TLS backend");
    const QString error = _fixture.make();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_ListenerTls::init()
{
    // Short enough for the stalled handshake to be dropped within the test's time.
    Environment environment;
    environment.tlsHandshakeTimeoutMs = 500;
    makeListener(environment);
}

void tst_ListenerTls::cleanup()
{
    endListener();
}

quint16 tst_ListenerTls::start(const QString &clientCa)
{
    // QTRY_VERIFY returns from its enclosing function on failure, so it sits in a void lambda
    // inside this quint16 function; setTls has to come before startTCP.
    service->setAutoAck(true);
    service->setTls(files(clientCa));
    service->startTCP("127.0.0.1", 0, [this](const QString &text) { status = text; });
    [&] {
        QTRY_VERIFY(!status.isEmpty());
    }();
    return service->boundPort();
}

void tst_ListenerTls::answersEachMessageByteExact_data()
{
    QTest::addColumn<AckMode>("mode");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<QByteArray>>("messages");

    // Two frames in one TLS write must still come out as two messages.
    QTest::newRow("fixed, two frames in one write")
            << AckMode::Fixed << QList<QByteArray> {frame(adt) + frame(oru)}
            << QList<QByteArray> {adt, oru};
    // The first write is 9 bytes of the first frame, the second holds the rest of it plus the
    // start byte of the next, and the third holds the rest of that, so both frames cross write
    // boundaries.
    QTest::newRow("accept, a frame cut across writes")
            << AckMode::Accept
            << QList<QByteArray> {frame(adt).left(9), frame(adt).mid(9) + frame(oru).left(1),
                                  frame(oru).mid(1)}
            << QList<QByteArray> {adt, oru};
    // Text with no framing is answered after the quiet interval.
    QTest::newRow("validate, unframed text after quiet")
            << AckMode::Validate << QList<QByteArray> {oru} << QList<QByteArray> {oru};
}

void tst_ListenerTls::answersEachMessageByteExact()
{
    QFETCH(AckMode, mode);
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<QByteArray>, messages);
    service->setAckMode(mode);
    const quint16 port = start();
    // With TLS the status adds " with TLS" after the address and the port as given.
    QCOMPARE(status, QStringLiteral("TCP listening on 127.0.0.1:0 with TLS"));
    QVERIFY(service->isTlsRunning());

    TlsClient peer(_fixture);
    peer.connectTo(port);
    // The listener runs on this thread: waited for on the event loop, never blocking.
    QTRY_VERIFY_WITH_TIMEOUT(peer.socket.isEncrypted(), 10000);
    for (const QByteArray &bytes : writes) {
        peer.send(bytes);
        // Both the plain and the encrypted queues must drain, so each write has left before the
        // next one starts.
        QTRY_COMPARE(peer.socket.bytesToWrite() + peer.socket.encryptedBytesToWrite(), 0);
        // Apart on the wire, so that the listener reads them as separate chunks.
        QTest::qWait(20);
    }
    QTRY_COMPARE_WITH_TIMEOUT(peer.ackCount(), messages.size(), 10000);
    QCOMPARE(packets.size(), messages.size());
    // One answer per message, cut at each end byte and CR.
    const QList<QByteArray> answers = splitAnswers(peer.received);
    QCOMPARE(answers.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        const Packet &packet = *packets.at(i);
        QCOMPARE(packet.rawData().toLatin1(), messages.at(i));
        // Over TLS as over plain TCP: the protocol is "TCP", the peer its address.
        QCOMPARE(packet.protocol(), QStringLiteral("TCP"));
        QCOMPARE(packet.sourceIp(), QStringLiteral("127.0.0.1"));
        QVERIFY(packet.overTls());
        const auto now = answerTime(answers.at(i));
        QVERIFY2(now.has_value(), answers.at(i).constData());
        QCOMPARE(answers.at(i), AckBuilder::frame(mode, packet, *now));
        // The mark is not one of the exported fields.
        const auto plain = Packet::received(packet.timestamp(), packet.protocol(),
                                            packet.sourceIp(), packet.rawData());
        QCOMPARE(packet.toJson().dump(), plain->toJson().dump());
    }
    // Any handshake or send problem would have added a diagnostic line.
    QVERIFY2(diagnostics.isEmpty(), qPrintable(diagnostics.join('\n')));
}

// Python's ssl module wraps an MLLP exchange as an outside peer: it checks the server's
// certificate against the CA and the name 127.0.0.1, sends two frames and prints what comes
// back.
void tst_ListenerTls::pythonPeer()
{
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    const char *script = R"(
import socket, ssl, sys
port, ca = int(sys.argv[1]), sys.argv[2]
context = ssl.create_default_context(cafile=ca)
frames = [b"\x0b" + m + b"\x1c\r" for m in (
    b"MSH|^~\\&|SND|SFAC|RCV|RFAC|20240311142530||ADT^A01|P1|P|2.5\rPID|1",
    b"MSH|^~\\&|SND|SFAC|RCV|RFAC|20240311142531||ADT^A08|P2|P|2.5\rPID|2")]
got = b""
with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
    with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
        for f in frames:
            tls.sendall(f)
            while got.count(b"\x1c\r") < frames.index(f) + 1:
                chunk = tls.recv(4096)
                if not chunk:
                    sys.exit(4)
                got += chunk
sys.stdout.buffer.write(got)
)";
    // Accept echoes each control ID, P1 and P2, which the loop checks.
    service->setAckMode(AckMode::Accept);
    const quint16 port = start();
    QProcess process;
    // The script gets the port and the CA file path as arguments. It sends each frame only after
    // the answer to the one before, and exits with 4 if the connection ends before all answers
    // arrive.
    process.start(
            python,
            {"-c", QString::fromLatin1(script), QString::number(port), _fixture.certificate("ca")});
    QVERIFY(process.waitForStarted(10000));
    // Polled through QTRY rather than waitForFinished, which would block the event loop the
    // listener needs in order to answer.
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 30000);
    const QByteArray output = process.readAllStandardOutput();
    // On failure the script's stderr is shown as the message.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             process.readAllStandardError().constData());
    QCOMPARE(packets.size(), 2);
    const QList<QByteArray> answers = splitAnswers(output);
    QCOMPARE(answers.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto now = answerTime(answers.at(i));
        QVERIFY2(now.has_value(), answers.at(i).constData());
        QCOMPARE(answers.at(i), AckBuilder::frame(AckMode::Accept, *packets.at(i), *now));
        QVERIFY(answers.at(i).contains(i == 0 ? "MSA|AA|P1" : "MSA|AA|P2"));
    }
}

void tst_ListenerTls::plainClientMakesNoPacketAndNextIsServed()
{
    const quint16 port = start();
    // A client that skips TLS and sends a plain frame: its bytes are no handshake, so the
    // connection is closed and one diagnostic names the address.
    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(plain.waitForConnected(5000));
    plain.write(frame(adt));
    QTRY_COMPARE_WITH_TIMEOUT(plain.state(), QAbstractSocket::UnconnectedState, 10000);
    QTRY_COMPARE(diagnostics.size(), 1);
    QVERIFY2(diagnostics.first().startsWith("TLS handshake failed: 127.0.0.1: "),
             qPrintable(diagnostics.first()));
    QVERIFY(packets.isEmpty());
    QCOMPARE(service->connectionCount(), 0);

    // A TLS client right after is served, and the plain one leaves no handshake pending.
    TlsClient peer(_fixture);
    peer.connectTo(port);
    peer.send(frame(oru));
    QTRY_COMPARE_WITH_TIMEOUT(peer.ackCount(), 1, 10000);
    QCOMPARE(packets.size(), 1);
    QCOMPARE(diagnostics.size(), 1);
    QCOMPARE(service->pendingHandshakes(), 0);
}

void tst_ListenerTls::clientCertificates_data()
{
    QTest::addColumn<QString>("identity");
    QTest::addColumn<bool>("served");
    // An empty identity means the client offers no certificate.
    QTest::newRow("no certificate") << "" << false;
    QTest::newRow("certificate from another CA") << "other-client" << false;
    QTest::newRow("certificate from the client CA") << "client" << true;
}

void tst_ListenerTls::clientCertificates()
{
    QFETCH(QString, identity);
    QFETCH(bool, served);
    // Passing the CA file as clientCa makes the listener judge client certificates against it.
    const quint16 port = start(_fixture.certificate("ca"));
    QCOMPARE(status, QStringLiteral("TCP listening on 127.0.0.1:0 with TLS"));
    TlsClient peer(_fixture, identity);
    peer.connectTo(port);
    // Under TLS 1.3 the client may take the handshake as done before the server has judged its
    // certificate: the verdict is whether an answer comes back.
    peer.send(frame(adt));
    if (served) {
        QTRY_COMPARE_WITH_TIMEOUT(peer.ackCount(), 1, 10000);
        QCOMPARE(packets.size(), 1);
        QVERIFY2(diagnostics.isEmpty(), qPrintable(diagnostics.join('\n')));
    } else {
        // A refused client gets one handshake diagnostic, is disconnected and gets no answer.
        QTRY_COMPARE_WITH_TIMEOUT(diagnostics.size(), 1, 10000);
        QVERIFY2(diagnostics.first().startsWith("TLS handshake failed: 127.0.0.1: "),
                 qPrintable(diagnostics.first()));
        QTRY_COMPARE_WITH_TIMEOUT(peer.socket.state(), QAbstractSocket::UnconnectedState, 10000);
        QVERIFY(peer.received.isEmpty());
        QVERIFY(packets.isEmpty());
    }
}

void tst_ListenerTls::unusableFilesFailTheStart_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("clientCa");
    QTest::addColumn<QString>("expected");
    const TlsFixture &f = _fixture;
    const QString cert = f.certificate("server");
    const QString key = f.key("server");
    // A path with no file behind it, as the expected "No such file" message shows.
    const QString missing = f.path("missing.pem");
    // The temp folder exists but is not a regular file, which gives the second message.
    const QString folder = QDir::tempPath();
    // A file whose text holds no PEM certificate, for the client CA row.
    const QString noCertificate = f.write("no-certificate.pem", "not a certificate\n");
    QTest::newRow("certificate missing") << missing << key << ""
                                         << "TCP Error: Cannot read the certificate file " +
                    missing + ": No such file or directory";
    QTest::newRow("certificate unreadable (a folder)")
            << folder << key << ""
            << "TCP Error: Cannot read the certificate file " + folder + ": Not a regular file";
    QTest::newRow("key missing") << cert << missing << ""
                                 << "TCP Error: Cannot read the private key file " + missing +
                    ": No such file or directory";
    // The client's key does not belong to the server certificate.
    QTest::newRow("key of another certificate") << cert << f.key("client") << ""
                                                << "TCP Error: The private key " + f.key("client") +
                    " does not match the certificate " + cert;
    QTest::newRow("client CA without a certificate")
            << cert << key << noCertificate
            << "TCP Error: The client CA file " + noCertificate + " holds no PEM certificate";
    // With nothing set, the certificate is the first thing found missing.
    QTest::newRow("nothing set") << ""
                                 << ""
                                 << ""
                                 << "TCP Error: No certificate file is set";
}

void tst_ListenerTls::unusableFilesFailTheStart()
{
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(QString, clientCa);
    QFETCH(QString, expected);
    // Calls startTCP directly so that the row's files are used, not the fixture's.
    service->setTls(TlsSettings {certificate, key, clientCa});
    service->startTCP("127.0.0.1", 0, [this](const QString &text) { status = text; });
    QTRY_VERIFY(!status.isEmpty());
    QCOMPARE(status, expected);
    QVERIFY(!service->isRunning());
    QCOMPARE(service->boundPort(), quint16(0));

    // The files are read at each start: once they are right, the next start listens.
    status.clear();
    QVERIFY(start() != 0);
    QCOMPARE(status, QStringLiteral("TCP listening on 127.0.0.1:0 with TLS"));
    QVERIFY(service->isRunning());
}

void tst_ListenerTls::stalledHandshakeDroppedAfterTheEnvironmentLimit()
{
    // The 500 ms set in init reaches the listener.
    QCOMPARE(service->tlsHandshakeTimeout(), 500);
    const quint16 port = start();
    QTcpSocket silent;
    // Connects and sends nothing, so the handshake never moves forward.
    silent.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(silent.waitForConnected(5000));
    // The connection counts as a pending handshake until the limit drops it.
    QTRY_COMPARE(service->pendingHandshakes(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 10000);
    // Exactly one line, naming the limit in milliseconds.
    QCOMPARE(diagnostics,
             QStringList {"TLS handshake failed: 127.0.0.1: No handshake within 500 ms"});
    QCOMPARE(service->pendingHandshakes(), 0);
    QVERIFY(packets.isEmpty());
    // And without an environment, the program's limit.
    QCOMPARE(ListenerService(lines).tlsHandshakeTimeout(), 10000);
}

void tst_ListenerTls::clientServedAmongStalledPeers_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("source");
    // Kinds go into the table as int and are cast back to StalledPeers::Kind in the test.
    const int silent = int(StalledPeers::Kind::Silent);
    const int half = int(StalledPeers::Kind::HalfHello);
    QTest::newRow("silent, from the client's address") << silent << "127.0.0.1";
    QTest::newRow("half a ClientHello, from the client's address") << half << "127.0.0.1";
    QTest::newRow("silent, from another address") << silent << "127.0.0.2";
    QTest::newRow("half a ClientHello, from another address") << half << "127.0.0.2";
}

// More stalled handshakes than the table holds, each reopened as soon as it is closed: real
// clients are still served, one after another.
void tst_ListenerTls::clientServedAmongStalledPeers()
{
    QFETCH(int, kind);
    QFETCH(QString, source);
    // The program's own limits, which the stalled peers outlast.
    makeListener();
    const quint16 port = start();
    StalledPeers stalled(port, StalledPeers::Kind(kind), 300, QHostAddress(source));
    if (!stalled.isBound())
        QSKIP("this system has no second loopback address");
    QTRY_COMPARE_WITH_TIMEOUT(service->pendingHandshakes(), TlsHandshaker::defaultMaxHandshakes,
                              20000);
    // More than 300 connects from 300 peers means the listener has closed some stalled handshakes
    // and they have come back.
    QTRY_VERIFY_WITH_TIMEOUT(stalled.connects() > 300, 20000);

    // Each client must be answered in turn while the flood goes on.
    for (int i = 0; i < 3; ++i) {
        TlsClient peer(_fixture);
        peer.connectTo(port);
        peer.send(frame(adt));
        QTRY_COMPARE_WITH_TIMEOUT(peer.ackCount(), 1, 10000);
    }
    QCOMPARE(packets.size(), 3);
    stalled.stop();
    // Room was made by dropping stalled handshakes, from the flooding address when it is not
    // the client's.
    QVERIFY(diagnostics.contains("TLS handshake failed: " + source +
                                 ": Too many handshakes in progress: dropped for a newer "
                                 "connection"));
    if (source != QLatin1String("127.0.0.1")) {
        for (const QString &line : std::as_const(diagnostics))
            QVERIFY2(!line.startsWith("TLS handshake failed: 127.0.0.1"), qPrintable(line));
    }
}

void tst_ListenerTls::outsidePeerServedAmongStalledPeers_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("Python's ssl") << "python3";
    QTest::newRow("openssl s_client") << "openssl";
}

void tst_ListenerTls::outsidePeerServedAmongStalledPeers()
{
    QFETCH(QString, program);
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        QSKIP("not installed");
    // A listener made with no environment takes the program's handshake limits in place of init's
    // 500 ms.
    makeListener();
    service->setAckMode(AckMode::Accept);
    const quint16 port = start();
    StalledPeers stalled(port, StalledPeers::Kind::HalfHello, 300);
    QTRY_COMPARE_WITH_TIMEOUT(service->pendingHandshakes(), TlsHandshaker::defaultMaxHandshakes,
                              20000);

    const QByteArray message = frame(adt);
    QProcess process;
    // python3 reads the frame from stdin until end of input, hence the closed write channel below;
    // openssl sends stdin over the connection and, with -ign_eof, keeps it open after stdin ends.
    if (program == QLatin1String("python3")) {
        const char *script = R"(
import socket, ssl, sys
port, ca = int(sys.argv[1]), sys.argv[2]
context = ssl.create_default_context(cafile=ca)
with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
    with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
        tls.sendall(sys.stdin.buffer.read())
        got = b""
        while b"\x1c\r" not in got:
            chunk = tls.recv(4096)
            if not chunk:
                sys.exit(4)
            got += chunk
sys.stdout.buffer.write(got)
)";
        process.start(executable,
                      {"-c", QString::fromLatin1(script), QString::number(port),
                       _fixture.certificate("ca")});
    } else {
        // Checks the certificate against the CA and the address; prints only what comes back.
        process.start(executable,
                      {"s_client", "-connect", "127.0.0.1:" + QString::number(port), "-CAfile",
                       _fixture.certificate("ca"), "-verify_ip", "127.0.0.1",
                       "-verify_return_error", "-quiet", "-ign_eof"});
    }
    QVERIFY(process.waitForStarted(10000));
    process.write(message);
    if (program == QLatin1String("python3"))
        process.closeWriteChannel();
    QByteArray output;
    // Output is gathered as it arrives, and the process is killed once a whole answer is in, since
    // openssl with -ign_eof keeps running.
    connect(&process, &QProcess::readyReadStandardOutput, this,
            [&] { output += process.readAllStandardOutput(); });
    QTRY_VERIFY2_WITH_TIMEOUT(output.contains("\x1c\r"), process.readAllStandardError().constData(),
                              20000);
    process.kill();
    process.waitForFinished(5000);
    stalled.stop();
    QCOMPARE(packets.size(), 1);
    QVERIFY(output.contains("MSA|AA|C11"));
}

void tst_ListenerTls::bufferCapClosesTheTlsConnection()
{
    // A 1024-byte cap, set before the start, so an open frame of 4096 bytes goes past it.
    service->setConnectionBufferCap(1024);
    const quint16 port = start();
    TlsClient greedy(_fixture);
    greedy.connectTo(port);
    // A start byte, then 4096 bytes with no end byte: the frame stays open and the buffer passes
    // the cap.
    greedy.send('\x0b' + QByteArray(4096, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(greedy.socket.state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(diagnostics, QStringList {"Connection buffer limit exceeded, closing: 127.0.0.1"});
    QVERIFY(packets.isEmpty());

    // A new connection starts with an empty buffer and is served.
    TlsClient next(_fixture);
    next.connectTo(port);
    next.send(frame(adt));
    QTRY_COMPARE_WITH_TIMEOUT(next.ackCount(), 1, 10000);
    QCOMPARE(packets.size(), 1);
}

// Empty frames answered with a 99-byte acknowledgement each: unread answers would outgrow what
// was sent thirty-fold. Over TLS they wait partly as encrypted bytes, which count as well.
void tst_ListenerTls::peerThatNeverReadsIsNotRead()
{
    const quint16 port = start();
    TlsClient peer(_fixture);
    // Removes TlsClient's readyRead handlers so that nothing takes bytes from the socket.
    QObject::disconnect(&peer.socket, &QSslSocket::readyRead, nullptr, nullptr);
    // Qt stops reading from the system once this little waits: the peer reads nothing.
    peer.socket.setReadBufferSize(1024);
    peer.connectTo(port);
    QTRY_VERIFY_WITH_TIMEOUT(peer.socket.isEncrypted(), 10000);

    qint64 written = 0;
    qint64 peakUnsent = 0;
    floodWithoutReading(peer.socket, 192 * 1024, ListenerService::maxUnsentAnswers / 2, written,
                        peakUnsent);
    // A failed check inside the helper returns only from the helper, so the test stops here
    // itself.
    if (QTest::currentTestFailed())
        return;
    // Unsent answers must have risen past half of maxUnsentAnswers, so the listener was pushed to
    // hold back.
    QVERIFY2(peakUnsent > ListenerService::maxUnsentAnswers / 2, QByteArray::number(peakUnsent));
    QCOMPARE(service->connectionCount(), 1);
    // Held back: not every frame has been read yet.
    QVERIFY(packets.size() < written / 3);
    // Each empty frame is three bytes, start byte, end byte and CR, so written / 3 is how many
    // answers are read back.
    readEveryAnswer(peer.socket, written / 3);
}

void tst_ListenerTls::detailPaneHeaderMarksTls()
{
    const quint16 port = start();
    TlsClient peer(_fixture);
    peer.connectTo(port);
    peer.send(frame(adt));
    QTRY_COMPARE_WITH_TIMEOUT(packets.size(), 1, 10000);

    PacketDetailPane pane;
    pane.setPacket(packets.first());
    // Found by object name; for a packet marked as over TLS the header adds " with TLS".
    auto *header = pane.findChild<QLabel *>("detailHeader");
    QVERIFY(header);
    QCOMPARE(header->text(),
             QStringLiteral("TCP from 127.0.0.1 with TLS at ") + packets.first()->timestamp());
    // A packet that came over plain TCP keeps its header as it was.
    const auto plain = Packet::received(packets.first()->timestamp(), "TCP", "127.0.0.1",
                                        packets.first()->rawData());
    pane.setPacket(plain);
    QCOMPARE(header->text(), QStringLiteral("TCP from 127.0.0.1 at ") + plain->timestamp());
}

// Unlike the GUI-less form, QTEST_MAIN can provide the widget application that PacketDetailPane
// and its labels need.
QTEST_MAIN(tst_ListenerTls)
#include "tst_listener_tls.moc"
