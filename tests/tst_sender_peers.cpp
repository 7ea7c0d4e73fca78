/*
 * Tests the sender against peers it does not control: the in-process listener, an openssl s_server
 * child process and a Python MLLP server script. Each test builds a Sender, points SendOptions at
 * the peer's port, runs a fixed list of messages through runToEnd, and then checks the per-message
 * SendResult list, the run's end state and, for the in-process listener, the packets it recorded.
 * The TLS fixture is made once in initTestCase. Any failure is kept in _fixtureError, so only the
 * tests that need certificate files fail on it. init makes a fresh listener for each test and
 * cleanup ends it, so startListener is only called inside a test.
 */
#include "services/sender.h"
#include "support/hl7_python.h"
#include "support/listener_test.h"
#include "harness/tls_fixture.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTest>

namespace {

// Builds a small message whose control ID is MSG followed by n padded to four digits, so
// message(3) carries MSG0003 and each answer can be matched to its message.
QByteArray message(int n)
{
    // Segments end in carriage returns, and the backslash is escaped once for C++, so the bytes
    // sent hold a single backslash before the ampersand.
    return "MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG" +
            QByteArray::number(n).rightJustified(4, '0') +
            "|P|2.5.1\rPID|1||12345||DOE^JOHN\rOBX|1|NM|8867-4^Heart rate^LN||72|/min|||||F\r";
}

// Runs `sender` over `list` to its end.
bool runToEnd(Sender &sender, const QList<QByteArray> &list, const SendOptions &options)
{
    // The spy is connected before start, so the finished signal has a receiver from the moment the
    // run begins. wait gives up after 30 s, and the caller's QVERIFY then fails.
    QSignalSpy finished(&sender, &Sender::finished);
    // ListSource hands the messages over in list order, and the sender takes ownership of it
    // through the unique_ptr.
    sender.start(std::make_unique<ListSource>(list), options);
    return finished.wait(30000);
}

} // namespace

// The sender against peers it did not make up: Quillon's own listener in each of its ways of
// answering and over TLS, and python3-hl7's MLLP server, plain and over Python's ssl.
class tst_SenderPeers : public ListenerTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void ackModes_data();
    void ackModes();
    void unframedToTheListener();
    void tls_data();
    void tls();
    void plainSenderToTlsListener();
    void tlsSenderToPlainListener();
    void opensslServerRefusesWithoutCertificate();
    void pythonServer_data();
    void pythonServer();

private:
    quint16 startListener(std::optional<TlsSettings> tls = std::nullopt);

    // Gives certificate and key file paths by name, for both the listener and the sender.
    TlsFixture _fixture;
    // Empty once the fixture and the extra certificate were made; otherwise it holds the first
    // error, which each test that needs TLS files reports through QVERIFY2.
    QString _fixtureError;
};

void tst_SenderPeers::initTestCase()
{
    // make() returns an error text, empty on success, so the extra steps run only on a working
    // fixture.
    _fixtureError = _fixture.make();
    if (_fixtureError.isEmpty()) {
        // A server certificate for another name, from the same CA.
        _fixture.write("wrong.cnf",
                       "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n"
                       "[wrong]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n"
                       "subjectAltName = DNS:wrong.example\n");
        // Key, request, then a certificate signed by the fixture's CA whose only DNS name is
        // wrong.example. The "certificate for another name" row expects the sender to refuse it
        // when it connects to 127.0.0.1.
        for (const QStringList &step : {
                     QStringList {"genpkey", "-algorithm", "EC", "-pkeyopt",
                                  "ec_paramgen_curve:P-256", "-out", "wrong.key"},
                     QStringList {"req", "-config", "wrong.cnf", "-new", "-key", "wrong.key",
                                  "-subj", "/CN=wrong.example", "-out", "wrong.csr"},
                     QStringList {"x509", "-req", "-in", "wrong.csr", "-CA", "ca.pem", "-CAkey",
                                  "ca.key", "-set_serial", "99", "-days", "2", "-extfile",
                                  "wrong.cnf", "-extensions", "wrong", "-out", "wrong.pem"},
             }) {
            // Each step runs only while no earlier step failed, so _fixtureError keeps the first
            // failure rather than the last.
            if (_fixtureError.isEmpty())
                _fixtureError = _fixture.openssl(step);
        }
    }
}

void tst_SenderPeers::init()
{
    Environment environment;
    // A 2 s handshake limit, so a connection that never finishes its TLS handshake is dropped by
    // the listener well inside the 30 s that runToEnd allows.
    environment.tlsHandshakeTimeoutMs = 2000;
    makeListener(environment);
}

void tst_SenderPeers::cleanup()
{
    // Ends the listener made in init, so each test starts on a fresh one and no port stays bound.
    endListener();
}

quint16 tst_SenderPeers::startListener(std::optional<TlsSettings> tls)
{
    // Every test here expects answers, so auto-acknowledgement is turned on in each call. Any ACK
    // mode is set by the caller before this call.
    service->setAutoAck(true);
    // std::nullopt means plain TCP.
    service->setTls(std::move(tls));
    // Port 0 lets the system pick a free port. The callback stores the start report in status,
    // which callers print when the start fails.
    service->startTCP("127.0.0.1", 0, [this](const QString &text) { status = text; });
    // Waits up to 10 s for any status text. A status alone does not prove success, so isRunning is
    // checked too, and 0 tells the caller the start failed.
    if (!QTest::qWaitFor([this] { return !status.isEmpty(); }, 10000) || !service->isRunning())
        return 0;
    // The port actually bound, since 0 was asked for.
    return service->boundPort();
}

// One row per ACK mode, giving the code expected for each of the three messages and whether the
// answers should carry the sent control IDs.
void tst_SenderPeers::ackModes_data()
{
    QTest::addColumn<AckMode>("mode");
    QTest::addColumn<QList<QByteArray>>("codes");
    QTest::addColumn<bool>("matches");
    // Fixed answers are the same for every message, so their control ID does not echo the sent
    // one.
    QTest::newRow("fixed") << AckMode::Fixed << QList<QByteArray> {"AA", "AA", "AA"} << false;
    QTest::newRow("accept") << AckMode::Accept << QList<QByteArray> {"AA", "AA", "AA"} << true;
    // Only Validate tells the malformed middle message apart: AE for it, AA for the two others.
    QTest::newRow("validate") << AckMode::Validate << QList<QByteArray> {"AA", "AE", "AA"} << true;
    // Reject refuses everything with AR but still echoes the control ID.
    QTest::newRow("reject") << AckMode::Reject << QList<QByteArray> {"AR", "AR", "AR"} << true;
}

void tst_SenderPeers::ackModes()
{
    QFETCH(AckMode, mode);
    QFETCH(QList<QByteArray>, codes);
    QFETCH(bool, matches);

    service->setAckMode(mode);
    const quint16 port = startListener();
    // On failure the listener's status text is printed.
    QVERIFY2(port != 0, qPrintable(status));
    // The second message is invalid: its header stops before the message type.
    const QList<QByteArray> list {message(1), "MSH|^~\\&|MONITOR|ICU\rPID|1\r", message(3)};
    Sender sender;
    SendOptions options;
    options.port = port;
    QVERIFY(runToEnd(sender, list, options));
    // AE and AR answers still count as Answered, and the run still completes.
    QCOMPARE(sender.end(), SendEnd::Completed);
    QCOMPARE(sender.results().size(), 3);
    for (int i = 0; i < 3; ++i) {
        const SendResult result = sender.results().at(i);
        QCOMPARE(result.outcome, SendOutcome::Answered);
        QCOMPARE(result.code, QByteArrayView(codes.at(i)));
        // The malformed message has no control ID to compare, so its match flag is not checked.
        if (i != 1)
            QCOMPARE(result.controlIdMatches, matches);
    }
    // What the listener received is what was sent, byte for byte.
    QTRY_COMPARE(packets.size(), 3);
    // packets is filled by the listener harness. rawData is compared as Latin-1 because every test
    // message is plain ASCII.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(packets.at(i)->rawData().toLatin1(), list.at(i));
}

void tst_SenderPeers::unframedToTheListener()
{
    // Accept echoes each control ID, which the loop below relies on.
    service->setAckMode(AckMode::Accept);
    const quint16 port = startListener();
    QVERIFY2(port != 0, qPrintable(status));
    Sender sender;
    SendOptions options;
    options.port = port;
    // The messages go out without MLLP framing, so the listener gets no end mark and has to rely
    // on its quiet period.
    options.framing = SendOptions::Framing::Unframed;
    QVERIFY(runToEnd(sender, {message(1), message(2)}, options));
    QCOMPARE(sender.results().size(), 2);
    for (int i = 0; i < 2; ++i) {
        const SendResult result = sender.results().at(i);
        QCOMPARE(result.outcome, SendOutcome::Answered);
        QVERIFY(result.controlIdMatches);
        // The listener takes unframed text after its quiet, so the answer comes after it.
        QVERIFY2(result.latencyUs >= 250000, qPrintable(QString::number(result.latencyUs)));
    }
    // A plain QCOMPARE is enough here: both answers have arrived, and the listener made them from
    // these packets.
    QCOMPARE(packets.size(), 2);
    // The first packet alone shows that nothing was lost from or added to the unframed text.
    QCOMPARE(packets.at(0)->rawData().toLatin1(), message(1));
}

void tst_SenderPeers::tls_data()
{
    QTest::addColumn<QString>("serverName"); // the listener's certificate and key
    QTest::addColumn<bool>("askClient");     // the listener asks for a client certificate
    QTest::addColumn<QString>("trust");      // the sender's CA file name; "" for the system's
    QTest::addColumn<QString>("clientName"); // the sender's certificate and key; "" for none
    QTest::addColumn<SendOutcome>("outcome");

    // Answered rows expect both messages through. In the refused rows, the listener dropping the
    // client gives ClosedByPeer, and the sender rejecting the server gives TlsFailed.
    QTest::newRow("trusted CA") << "server" << false << "ca"
                                << "" << SendOutcome::Answered;
    QTest::newRow("RSA server") << "server-rsa" << false << "ca"
                                << "" << SendOutcome::Answered;
    QTest::newRow("mutual TLS") << "server" << true << "ca"
                                << "client" << SendOutcome::Answered;
    // The listener refuses a client certificate by closing, without an alert (TLS 1.3 judges it
    // after the handshake): all the sender can tell is that the server closed.
    QTest::newRow("mutual TLS without a certificate") << "server" << true << "ca"
                                                      << "" << SendOutcome::ClosedByPeer;
    QTest::newRow("client certificate from another CA")
            << "server" << true << "ca"
            << "other-client" << SendOutcome::ClosedByPeer;
    // The sender trusts the other CA, so the listener's chain does not verify.
    QTest::newRow("server from a CA not trusted") << "server" << false << "other-ca"
                                                  << "" << SendOutcome::TlsFailed;
    // An empty trust path leaves the sender on the system's CA store.
    QTest::newRow("the system's CAs do not know the test CA") << "server" << false << ""
                                                              << "" << SendOutcome::TlsFailed;
    QTest::newRow("certificate for another name") << "wrong" << false << "ca"
                                                  << "" << SendOutcome::TlsFailed;
}

void tst_SenderPeers::tls()
{
    // Every row needs the fixture's files.
    QVERIFY2(_fixtureError.isEmpty(), qPrintable(_fixtureError));
    QFETCH(QString, serverName);
    QFETCH(bool, askClient);
    QFETCH(QString, trust);
    QFETCH(QString, clientName);
    QFETCH(SendOutcome, outcome);

    service->setAckMode(AckMode::Accept);
    // The listener gets a client CA only when the row demands a client certificate; an empty path
    // turns the demand off.
    const quint16 port =
            startListener(TlsSettings {_fixture.certificate(serverName), _fixture.key(serverName),
                                       askClient ? _fixture.certificate("ca") : QString()});
    QVERIFY2(port != 0, qPrintable(status));
    Sender sender;
    SendOptions options;
    options.port = port;
    // Each part a row leaves out is passed as an empty QString.
    options.tls =
            TlsClientSettings {trust.isEmpty() ? QString() : _fixture.certificate(trust),
                               clientName.isEmpty() ? QString() : _fixture.certificate(clientName),
                               clientName.isEmpty() ? QString() : _fixture.key(clientName)};
    QVERIFY(runToEnd(sender, {message(1), message(2)}, options));
    const SendResult first = sender.results().at(0);
    QCOMPARE(first.outcome, outcome);
    // Each outcome ends the run differently, so each branch checks its own shape.
    if (outcome == SendOutcome::Answered) {
        QCOMPARE(sender.end(), SendEnd::Completed);
        QCOMPARE(sender.results().size(), 2);
        QCOMPARE(first.code, QByteArrayView("AA"));
        QVERIFY(first.controlIdMatches);
        QCOMPARE(packets.size(), 2);
        QVERIFY(packets.first()->overTls());
    } else if (outcome == SendOutcome::ClosedByPeer) {
        // A closed connection does not end the run: the second message is tried on its own and is
        // closed too, which gives two results.
        QCOMPARE(sender.results().size(), 2);
        QCOMPARE(sender.results().at(1).outcome, outcome);
        // With no alert to go on, the detail still names the client certificate.
        QVERIFY2(first.detail.contains("client certificate"), qPrintable(first.detail));
        QVERIFY(packets.isEmpty());
    } else {
        // The run ends at the failed handshake, with the reason.
        QCOMPARE(sender.end(), SendEnd::ConnectionFailed);
        // Only the first message was tried.
        QCOMPARE(sender.results().size(), 1);
        QVERIFY(!first.detail.isEmpty());
        // The run's end detail is the first result's reason.
        QCOMPARE(sender.endDetail(), first.detail);
        QVERIFY(packets.isEmpty());
    }
}

void tst_SenderPeers::plainSenderToTlsListener()
{
    QVERIFY2(_fixtureError.isEmpty(), qPrintable(_fixtureError));
    // The listener demands TLS while the sender talks plain TCP.
    const quint16 port = startListener(
            TlsSettings {_fixture.certificate("server"), _fixture.key("server"), QString()});
    QVERIFY2(port != 0, qPrintable(status));
    Sender sender;
    SendOptions options;
    options.port = port;
    QVERIFY(runToEnd(sender, {message(1)}, options));
    // The connection closes, and the listener records no packet.
    QCOMPARE(sender.results().at(0).outcome, SendOutcome::ClosedByPeer);
    QVERIFY(packets.isEmpty());
}

void tst_SenderPeers::tlsSenderToPlainListener()
{
    QVERIFY2(_fixtureError.isEmpty(), qPrintable(_fixtureError));
    const quint16 port = startListener();
    QVERIFY2(port != 0, qPrintable(status));
    Sender sender;
    SendOptions options;
    options.port = port;
    // A short timeout keeps the case where the listener stays silent from taking long.
    options.timeoutMs = 500;
    // Trust only, with no client certificate.
    options.tls = TlsClientSettings {_fixture.certificate("ca"), {}, {}};
    QVERIFY(runToEnd(sender, {message(1)}, options));
    // The listener drops the hello as noise and says nothing (the handshake does not finish in
    // time), or takes bytes of it for a frame and answers in plain text (not TLS).
    const SendResult result = sender.results().at(0);
    // Either listener behaviour ends as TlsFailed with a reason, and the run stops.
    QCOMPARE(result.outcome, SendOutcome::TlsFailed);
    QVERIFY(!result.detail.isEmpty());
    QCOMPARE(sender.end(), SendEnd::ConnectionFailed);
}

void tst_SenderPeers::opensslServerRefusesWithoutCertificate()
{
    QVERIFY2(_fixtureError.isEmpty(), qPrintable(_fixtureError));
    // Skipped rather than failed when the openssl command is missing.
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("the openssl command is not installed");
    // A server that asks for a client certificate and says why it refuses one: a TLS alert.
    QProcess server;
    // Channels are merged, so the ACCEPT line is found on whichever stream s_server prints it.
    server.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 makes s_server pick a port and print it in its ACCEPT line. -Verify 1 demands a
    // client certificate, and -verify_return_error fails the handshake without one.
    server.start(openssl,
                 {"s_server", "-accept", "127.0.0.1:0", "-cert", _fixture.certificate("server"),
                  "-key", _fixture.key("server"), "-CAfile", _fixture.certificate("ca"), "-Verify",
                  "1", "-verify_return_error"});
    QVERIFY(server.waitForStarted(30000));
    QByteArray output;
    // Collects output until the ACCEPT line shows or the process stops, so an early exit fails
    // fast and prints what it said.
    QVERIFY(QTest::qWaitFor(
            [&] {
                output += server.readAll();
                return output.contains("ACCEPT ") || server.state() != QProcess::Running;
            },
            30000));
    const qsizetype at = output.indexOf("ACCEPT 127.0.0.1:");
    QVERIFY2(at >= 0, output.constData());
    const quint16 port = quint16(output.mid(at + 17).split('\n').first().trimmed().toUInt());

    Sender sender;
    SendOptions options;
    options.port = port;
    // The sender offers no client certificate.
    options.tls = TlsClientSettings {_fixture.certificate("ca"), {}, {}};
    QVERIFY(runToEnd(sender, {message(1), message(2)}, options));
    // s_server keeps accepting until stopped, so it is killed once the run ends.
    server.kill();
    server.waitForFinished(5000);
    const SendResult result = sender.results().at(0);
    QCOMPARE(result.outcome, SendOutcome::TlsFailed);
    // Unlike the listener, s_server sends an alert, so the detail carries its reason.
    QVERIFY2(result.detail.contains("certificate required"), qPrintable(result.detail));
    QCOMPARE(sender.end(), SendEnd::ConnectionFailed);
    // The failed handshake ended the run before the second message.
    QCOMPARE(sender.results().size(), 1);
}

void tst_SenderPeers::pythonServer_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("mutual");
    QTest::addColumn<int>("waitInPlaceMs"); // as the command line runs it
    QTest::newRow("plain") << false << false << 0;
    QTest::newRow("plain, waiting in place") << false << false << 50;
    QTest::newRow("TLS") << true << false << 0;
    QTest::newRow("TLS, waiting in place") << true << false << 50;
    QTest::newRow("mutual TLS") << true << true << 0;
}

void tst_SenderPeers::pythonServer()
{
    QFETCH(bool, tls);
    QFETCH(bool, mutual);
    QFETCH(int, waitInPlaceMs);
    // The interpreter command comes as the program followed by its own arguments, or empty when
    // python3 or its hl7 package is missing.
    const QStringList python = hl7Python();
    if (python.isEmpty())
        QSKIP("python3 with python3-hl7 is not installed");
    if (tls)
        QVERIFY2(_fixtureError.isEmpty(), qPrintable(_fixtureError));

    // The interpreter's leading arguments, then the script. The server certificate and key are
    // added only for TLS, and the CA only for mutual TLS, as positional arguments.
    QStringList arguments = python.mid(1);
    arguments.append(QStringLiteral(QUILLON_TEST_DATA_DIR "/sender/mllp_server.py"));
    if (tls)
        arguments << _fixture.certificate("server") << _fixture.key("server");
    if (mutual)
        arguments << _fixture.certificate("ca");
    QProcess server;
    // Standard error goes to the test's output so the script's errors show, while standard output
    // is read for its ready line.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(python.first(), arguments);
    QVERIFY(server.waitForStarted(30000));
    QByteArray ready;
    // Waits for the first complete line, or for the process to stop.
    QVERIFY(QTest::qWaitFor(
            [&] {
                ready += server.readAllStandardOutput();
                return ready.contains('\n') || server.state() != QProcess::Running;
            },
            30000));
    // The script prints "ready <port>" once it listens; anything else is shown as the failure
    // message.
    QVERIFY2(ready.startsWith("ready "), ready.constData());

    Sender sender;
    SendOptions options;
    // mid(6) skips "ready ", so "ready 41234\n" gives port 41234.
    options.port = quint16(ready.mid(6).trimmed().toUInt());
    options.waitInPlaceMs = waitInPlaceMs;
    if (tls)
        options.tls = TlsClientSettings {_fixture.certificate("ca"),
                                         mutual ? _fixture.certificate("client") : QString(),
                                         mutual ? _fixture.key("client") : QString()};
    QVERIFY(runToEnd(sender, {message(1), message(2), message(3)}, options));
    // Killed after the run, since the script keeps serving.
    server.kill();
    server.waitForFinished(5000);
    QCOMPARE(sender.end(), SendEnd::Completed);
    QCOMPARE(sender.results().size(), 3);
    for (int i = 0; i < 3; ++i) {
        const SendResult result = sender.results().at(i);
        QCOMPARE(result.outcome, SendOutcome::Answered);
        QCOMPARE(result.code, QByteArrayView("AA"));
        // On a mismatch the raw answer is printed.
        QVERIFY2(result.controlIdMatches, result.answer.toByteArray().constData());
    }
}

// A main without widgets, since only sockets, processes and timers are used.
QTEST_GUILESS_MAIN(tst_SenderPeers)
#include "tst_sender_peers.moc"
