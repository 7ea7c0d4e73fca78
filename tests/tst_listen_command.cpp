// `quillon listen`: the receiving side without a window, run as a program the way a CI job runs
// it, against real senders.

#include "cli/listen_command.h"
#include "harness/tls_fixture.h"
#include "support/frames.h"
#include "support/tls_client.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#if defined(Q_OS_UNIX)
#include <csignal>
#endif

namespace {

// Builds a valid message whose control ID is "CID" followed by n, so each answer, log entry and
// JSON record can be matched to the message that caused it. For example, n=3 gives control ID
// CID3, which an accepting answer echoes as MSA|AA|CID3. The header ends in version 2.5, which is
// why packet lines are expected to end with " - 2.5".
QByteArray listenMessage(int n)
{
    return QByteArrayLiteral("MSH|^~\\&|DEV|ICU|LIS|LAB|20240101120000||ORU^R01|CID") +
            QByteArray::number(n) + QByteArrayLiteral("|P|2.5\rPID|1||12345");
}

// Its header stops before the message type: invalid.
const QByteArray invalidMessage = "MSH|^~\\&|DEV|ICU\rPID|1";

// Empty when the variable is unset; init() fails every test that starts the program in that case.
QString quillonBinary()
{
    return qEnvironmentVariable("QUILLON_BINARY");
}

// The program, started with no display of any kind, its two outputs gathered as they come.
class Listening
{
public:
    // With `outputClosed`, its standard output is a pipe whose reader has gone, as under
    // `quillon listen | true`.
    explicit Listening(const QStringList &arguments, bool outputClosed = false)
    {
        // Starts from the test's own environment and removes every display variable, so the
        // program must run without a window system, as on a CI machine with no screen.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(environment);
        // Output is collected as it arrives, so port() can read the status line on standard error
        // while the program is still running.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                         [this] { err += process.readAllStandardError(); });
        // In this mode the program's standard output goes to `true`, which reads nothing, so `out`
        // stays empty. Standard error still reaches the test, so port() and the totals checks keep
        // working.
        if (outputClosed) {
            // pipefail: the status is the program's, not the reader's.
            process.start(
                    QStringLiteral("bash"),
                    QStringList {QStringLiteral("-c"),
                                 QStringLiteral("set -o pipefail; \"$0\" listen \"$@\" | true"),
                                 quillonBinary()} +
                            arguments);
            // Returns so the direct start below does not also launch a second listener.
            return;
        }
        process.start(quillonBinary(), QStringList {QStringLiteral("listen")} + arguments);
    }
    // A check that fails early can leave the listener running and holding its port; killing it
    // here keeps one test from blocking the next.
    ~Listening()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // The port it listens on, from its status line; 0 when it did not come.
    quint16 port()
    {
        static const QRegularExpression listening(QStringLiteral("listening on [^ ]*:(\\d+)"));
        QRegularExpressionMatch match;
        (void)QTest::qWaitFor(
                [&] {
                    // qWaitFor spins the event loop, so the readyRead handlers append to err
                    // between tries. The wait also stops when the program has already exited, for
                    // example on a startup error, instead of running for the full 30 s.
                    match = listening.match(QString::fromUtf8(err));
                    return match.hasMatch() || process.state() == QProcess::NotRunning;
                },
                30000);
        // Returns 0 both on timeout and when the program exited without printing a status line, so
        // callers check for a nonzero port.
        return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    }
    // Waits for the end; its exit status, or -1 when it did not end normally.
    int finish(int timeoutMs = 30000)
    {
        (void)QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
        // Returns -1 on timeout and on a crash or kill. A run ended by a signal the program does
        // not handle therefore gives -1, not an exit code.
        if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit)
            return -1;
        // Drains what is left in the pipes, since the last readyRead signals may not have been
        // handled before the state became NotRunning.
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return process.exitCode();
    }
    // Splits standard output into packet lines. The trailing newline leaves an empty last piece,
    // which is dropped: "a\nb\n" gives two lines, and empty output gives an empty list.
    QList<QByteArray> lines() const
    {
        QList<QByteArray> all = out.split('\n');
        if (!all.isEmpty() && all.constLast().isEmpty())
            all.removeLast();
        return all;
    }

    // The fields are public so tests can signal the process and inspect both outputs directly.
    QProcess process;
    QByteArray out;
    QByteArray err;
};

// Sends `frames` on one connection, each after the answer to the one before when `answered`.
bool sendOn(quint16 port, const QList<QByteArray> &messages, bool answered)
{
    // Each message is wrapped by frame() before it is written. Any 10 s timeout, whether
    // connecting, writing or reading, makes the function return false.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return false;
    QByteArray received;
    for (const QByteArray &message : messages) {
        socket.write(frame(message));
        if (!socket.waitForBytesWritten(10000))
            return false;
        if (answered) {
            // The target is one more end marker than has arrived so far. After the first answer,
            // `received` holds one marker, so want is 2 and the loop keeps reading through partial
            // answers until a second full answer has come. Only then is the next message sent.
            const qsizetype want = received.count("\x1c\r") + 1;
            while (received.count("\x1c\r") < want) {
                if (!socket.waitForReadyRead(10000))
                    return false;
                received += socket.readAll();
            }
        }
    }
    // The function returns true once everything has been written. When `answered` is false, it
    // does not wait for any answer.
    socket.disconnectFromHost();
    return true;
}

// Gives an empty array when the file cannot be opened or does not hold a JSON array, so a missing
// export shows up as a size of 0.
QJsonArray readJsonArray(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

} // namespace

// QtTest runs each private slot as a test, calling init() before each one. Every test except
// usageErrors and help starts the real program.
class tst_ListenCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void usageErrors_data();
    void usageErrors();
    void help();
    void portInUseCannotListen();
    void unwritableFileStopsBeforeListening();

    void countEndsWithFilesAndTotals();
    void allValidExitsZeroAgainstMllpSend();
    void signalEndsTheRun_data();
    void signalEndsTheRun();
    void secondsEndUdpRun();
    void closedOutputStillWritesTheFiles();
    void tlsWithClientCertificate();
    void faultsFromTheCommandLine();

private:
    // Holds every output file the tests write. It is removed when the test object is destroyed.
    QTemporaryDir _dir;
    TlsFixture _fixture;
    // Holds the error text from the fixture's make(); empty means the TLS material is ready.
    // Otherwise the TLS test is skipped rather than failed.
    QString _fixtureError;
};

void tst_ListenCommand::initTestCase()
{
    QVERIFY(_dir.isValid());
    // A fixture failure is only recorded here, so tests that do not use TLS still run.
    _fixtureError = _fixture.make();
}

void tst_ListenCommand::init()
{
    // usageErrors and help call ListenCommand::run inside this process, so they do not need the
    // built program.
    if (QByteArray(QTest::currentTestFunction()) != "usageErrors" &&
        QByteArray(QTest::currentTestFunction()) != "help")
        QVERIFY2(!quillonBinary().isEmpty(), "QUILLON_BINARY names the program (CTest sets it)");
}

void tst_ListenCommand::usageErrors_data()
{
    // Each row holds the arguments and the text expected right after the "quillon listen: "
    // prefix. The rows cover bad values, missing values, stray arguments and options that cannot
    // be combined.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("why");
    QTest::newRow("unknown option") << QStringList {"--bogus"} << "Unknown option 'bogus'";
    QTest::newRow("port not a number") << QStringList {"--port", "25x"} << "--port takes";
    QTest::newRow("port too high") << QStringList {"--port", "65536"} << "--port takes";
    QTest::newRow("no value") << QStringList {"--port"} << "Missing value after '--port'";
    QTest::newRow("argument") << QStringList {"now"} << "unexpected argument \"now\"";
    QTest::newRow("unknown mode") << QStringList {"--ack", "nak"} << "--ack takes";
    QTest::newRow("answers over UDP")
            << QStringList {"--udp", "--ack", "accept"} << "--ack cannot go with --udp";
    QTest::newRow("TLS over UDP") << QStringList {"--udp", "--tls"} << "--tls cannot go with --udp";
    QTest::newRow("TLS without files")
            << QStringList {"--tls", "--cert", "c.pem"} << "--tls needs --cert FILE and --key FILE";
    QTest::newRow("fault without answers")
            << QStringList {"--fault", "close"} << "--delay and --fault change answers";
    QTest::newRow("unknown fault")
            << QStringList {"--ack", "accept", "--fault", "late"} << "--fault takes";
    QTest::newRow("every without fault")
            << QStringList {"--ack", "fixed", "--every", "2"} << "--every needs --fault";
    QTest::newRow("every 0") << QStringList {"--ack", "fixed", "--fault", "split", "--every", "0"}
                             << "--every takes";
    QTest::newRow("delay too long")
            << QStringList {"--ack", "fixed", "--delay", "600001"} << "--delay takes";
    QTest::newRow("count 0") << QStringList {"--count", "0"} << "--count takes";
    QTest::newRow("seconds not a number") << QStringList {"--seconds", "soon"} << "--seconds takes";
    QTest::newRow("seconds infinite") << QStringList {"--seconds", "inf"} << "--seconds takes";
}

void tst_ListenCommand::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, why);
    // In-memory buffers stand in for standard input, output and error, so parsing is tested
    // without starting a process.
    QBuffer in;
    QBuffer out;
    QBuffer err;
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    // Every rejected command line must give the usage status, print nothing on output, and end its
    // message with the help hint.
    QCOMPARE(ListenCommand::run(arguments, in, out, err), ListenCommand::usageError);
    QCOMPARE(out.data(), QByteArray());
    const QString text = QString::fromUtf8(err.data());
    QVERIFY2(text.startsWith(QStringLiteral("quillon listen: ") + why), qPrintable(text));
    QVERIFY(text.endsWith(QStringLiteral("Try 'quillon listen --help'.\n")));
}

void tst_ListenCommand::help()
{
    QBuffer in;
    QBuffer out;
    QBuffer err;
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    QCOMPARE(ListenCommand::run({"--help"}, in, out, err), ListenCommand::allValid);
    QVERIFY(out.data().startsWith("Usage: quillon listen [options]\n"));
    // Each option must appear after a two-space indent and be followed by a space. A longer name
    // that merely starts with the option, such as "--ports", would not satisfy the check.
    for (const char *option :
         {"--ip", "--port", "--udp", "--tls", "--cert", "--key", "--client-ca", "--ack", "--delay",
          "--fault", "--every", "--log", "--json", "--count", "--seconds", "--quiet"})
        QVERIFY2(out.data().contains(QByteArray("  ") + option + ' '), option);
    QCOMPARE(err.data(), QByteArray());
}

void tst_ListenCommand::portInUseCannotListen()
{
    // Binding to port 0 picks a free port, and the server then holds it, so the program's own bind
    // to that port fails.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    Listening run({"--ip", "127.0.0.1", "--port", QString::number(taken.serverPort())});
    QCOMPARE(run.finish(), ListenCommand::couldNotStart);
    QVERIFY2(run.err.startsWith("TCP Error: "), run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

void tst_ListenCommand::unwritableFileStopsBeforeListening()
{
    // The parent folders do not exist, so the export cannot be created. The program must report
    // this and exit before it binds, which is why no "listening on" line may appear.
    const QString json = _dir.filePath(QStringLiteral("missing/folder/out.json"));
    Listening run({"--ip", "127.0.0.1", "--port", "0", "--json", json});
    QCOMPARE(run.finish(), ListenCommand::couldNotStart);
    QVERIFY2(run.err.startsWith("quillon listen: cannot write "), run.err.constData());
    QVERIFY(!run.err.contains("listening on"));
}

void tst_ListenCommand::countEndsWithFilesAndTotals()
{
    const QString json = _dir.filePath(QStringLiteral("count.json"));
    const QString log = _dir.filePath(QStringLiteral("count.log"));
    // --count 3 ends the run after the third message, so finish() does not wait for its timeout.
    Listening run({"--ip", "127.0.0.1", "--port", "0", "--ack", "accept", "--count", "3", "--json",
                   json, "--log", log});
    const quint16 port = run.port();
    QVERIFY2(port != 0, run.err.constData());
    // The status line is the first thing on standard error and names the port that was actually
    // bound.
    QVERIFY2(run.err.startsWith("TCP listening on 127.0.0.1:" + QByteArray::number(port) + '\n'),
             run.err.constData());
    // Messages are sent in answered order, so each is received after the answer to the one before,
    // which fixes the order the checks below rely on.
    QVERIFY(sendOn(port, {listenMessage(1), invalidMessage, listenMessage(3)}, true));
    // One invalid message out of three gives someInvalid rather than allValid.
    QCOMPARE(run.finish(), ListenCommand::someInvalid);

    const QList<QByteArray> lines = run.lines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith("#1\tTCP - 127.0.0.1 - "), lines.at(0).constData());
    QVERIFY(lines.at(0).endsWith(" - 2.5\tvalid"));
    QVERIFY2(lines.at(1).startsWith("#2\tTCP - 127.0.0.1 - "), lines.at(1).constData());
    QVERIFY(lines.at(1).contains("\tinvalid: "));
    QVERIFY(lines.at(2).endsWith("\tvalid"));
    QVERIFY2(run.err.endsWith("Total: 3\nErrors: 1\n"), run.err.constData());

    // The JSON export, newest first, and the log in the order of arrival.
    const QJsonArray packets = readJsonArray(json);
    QCOMPARE(packets.size(), 3);
    // The export lists the newest first, so index 0 is message 3, while the invalid message stays
    // in the middle at index 1.
    QCOMPARE(packets.at(0).toObject().value("rawData").toString(),
             QString::fromLatin1(listenMessage(3)));
    QCOMPARE(packets.at(1).toObject().value("isValid").toBool(), false);
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray logged = logFile.readAll();
    // One log header per message. CID1 appearing before CID3 shows that the log keeps arrival
    // order.
    QCOMPARE(logged.count("] TCP from 127.0.0.1\n"), 3);
    QVERIFY(logged.indexOf("CID1") < logged.indexOf("CID3"));
}

void tst_ListenCommand::allValidExitsZeroAgainstMllpSend()
{
    const QString mllpSend = QStandardPaths::findExecutable(QStringLiteral("mllp_send"));
    // The external sender is optional; without it, this test is skipped rather than failed.
    if (mllpSend.isEmpty())
        QSKIP("mllp_send (python3-hl7) is not installed");
    const QString json = _dir.filePath(QStringLiteral("mllp_send.json"));
    // With validate mode all three messages are valid, so each answer should be an AA and the run
    // should exit allValid.
    Listening run({"--ip", "127.0.0.1", "--port", "0", "--ack", "validate", "--count", "3",
                   "--json", json});
    const quint16 port = run.port();
    QVERIFY2(port != 0, run.err.constData());
    QProcess sender;
    // mllp_send waits for each answer before the next message.
    sender.start(mllpSend,
                 {"--port", QString::number(port), "--file",
                  QStringLiteral(QUILLON_TEST_DATA_DIR "/listener/three_framed.hl7"), "127.0.0.1"});
    QCOMPARE(run.finish(), ListenCommand::allValid);
    // The sender may already have finished, since the listener stops right after the third answer.
    QVERIFY(sender.state() == QProcess::NotRunning || sender.waitForFinished(30000));
    QCOMPARE(sender.exitCode(), 0);
    QCOMPARE(QByteArray(sender.readAllStandardOutput()).count("MSA|AA|"), 3);
    QCOMPARE(run.lines().size(), 3);
    QVERIFY2(run.err.endsWith("Total: 3\nErrors: 0\n"), run.err.constData());
    QCOMPARE(readJsonArray(json).size(), 3);
}

void tst_ListenCommand::signalEndsTheRun_data()
{
    QTest::addColumn<int>("signal");
#if defined(Q_OS_UNIX)
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
#endif
}

void tst_ListenCommand::signalEndsTheRun()
{
#if defined(Q_OS_UNIX)
    QFETCH(int, signal);
    const QString json = _dir.filePath(QStringLiteral("signal.json"));
    // A held answer is still owed when the signal comes: it goes out before the end.
    Listening run({"--ip", "127.0.0.1", "--port", "0", "--ack", "accept", "--delay", "700",
                   "--json", json});
    const quint16 port = run.port();
    QVERIFY2(port != 0, run.err.constData());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(socket.waitForConnected(10000));
    QByteArray answer;
    connect(&socket, &QTcpSocket::readyRead, this, [&] { answer += socket.readAll(); });
    socket.write(frame(listenMessage(1)));
    // The packet line is printed when the message arrives, before the delayed answer goes out.
    QTRY_COMPARE(run.lines().size(), 1);
    QVERIFY(run.lines().at(0).endsWith("\tvalid\tanswer delayed 700 ms"));
    // This depends on the line appearing within the 700 ms the answer is held.
    QCOMPARE(answer, QByteArray());
    ::kill(pid_t(run.process.processId()), signal);
    QCOMPARE(run.finish(), ListenCommand::allValid);
    QVERIFY(answer.endsWith("\rMSA|AA|CID1\r\x1c\r"));
    QVERIFY2(run.err.endsWith("Total: 1\nErrors: 0\n"), run.err.constData());
    QCOMPARE(readJsonArray(json).size(), 1);
#else
    QSKIP("signals are POSIX");
#endif
}

void tst_ListenCommand::secondsEndUdpRun()
{
    // The run is ended by time, not by a count. --quiet suppresses the packet lines but not the
    // totals.
    Listening run({"--ip", "127.0.0.1", "--port", "0", "--udp", "--seconds", "1.5", "--quiet"});
    const quint16 port = run.port();
    QVERIFY2(port != 0, run.err.constData());
    QVERIFY(run.err.startsWith("UDP listening on 127.0.0.1:"));
    QUdpSocket udp;
    // Over UDP, raw messages are sent without frame(). The size check confirms each datagram went
    // out whole.
    QCOMPARE(udp.writeDatagram(listenMessage(1), QHostAddress::LocalHost, port),
             qint64(listenMessage(1).size()));
    QCOMPARE(udp.writeDatagram(invalidMessage, QHostAddress::LocalHost, port),
             qint64(invalidMessage.size()));
    // Both datagrams must arrive within the 1.5 s window; the invalid one makes the status
    // someInvalid.
    QCOMPARE(run.finish(), ListenCommand::someInvalid);
    // Quiet: no packet lines, the totals still.
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.endsWith("Total: 2\nErrors: 1\n"), run.err.constData());
}

void tst_ListenCommand::closedOutputStillWritesTheFiles()
{
    // As under `quillon listen | head -1`: the reader of its lines is gone.
    const QString json = _dir.filePath(QStringLiteral("closed.json"));
    // Closed-output mode starts the program through bash, so the test cannot run without it.
    if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
        QSKIP("bash is not installed");
    Listening run(
            {"--ip", "127.0.0.1", "--port", "0", "--ack", "accept", "--count", "2", "--json", json},
            true);
    const quint16 port = run.port();
    QVERIFY2(port != 0, run.err.constData());
    QVERIFY(sendOn(port, {listenMessage(1), listenMessage(2)}, true));
    // Writing to a pipe with no reader must neither end the run early nor change its status.
    // pipefail would expose a nonzero exit here.
    QCOMPARE(run.finish(), ListenCommand::allValid);
    QVERIFY2(run.err.endsWith("Total: 2\nErrors: 0\n"), run.err.constData());
    QCOMPARE(readJsonArray(json).size(), 2);
}

void tst_ListenCommand::tlsWithClientCertificate()
{
    if (!_fixtureError.isEmpty())
        QSKIP(qPrintable(_fixtureError));
    // The server uses the fixture's certificate and key. The client below connects with the
    // fixture's client certificate, while --client-ca names the fixture's CA.
    Listening run({"--ip", "127.0.0.1", "--port", "0", "--tls", "--cert",
                   _fixture.certificate("server"), "--key", _fixture.key("server"), "--client-ca",
                   _fixture.certificate("ca"), "--ack", "accept", "--count", "1"});
    const quint16 port = run.port();
    QVERIFY2(port != 0, run.err.constData());
    QVERIFY2(run.err.contains(" with TLS\n"), run.err.constData());
    TlsClient client(_fixture, QStringLiteral("client"));
    client.connectTo(port);
    client.send(frame(listenMessage(1)));
    // TLS setup can be slow, so this wait allows up to 20 s for the single answer.
    QTRY_COMPARE_WITH_TIMEOUT(client.ackCount(), 1, 20000);
    QCOMPARE(run.finish(), ListenCommand::allValid);
    QCOMPARE(run.lines().size(), 1);
    QVERIFY(client.received.contains("\rMSA|AA|CID1\r"));
}

void tst_ListenCommand::faultsFromTheCommandLine()
{
    // --every 2 applies the fault to the second answer only, and --count 2 ends the run after both
    // messages.
    Listening run({"--ip", "127.0.0.1", "--port", "0", "--ack", "accept", "--fault",
                   "wrongControlId", "--every", "2", "--count", "2"});
    const quint16 port = run.port();
    QVERIFY2(port != 0, run.err.constData());
    // When faults are enabled, the status line says so right after the address.
    QVERIFY2(run.err.startsWith("TCP listening on 127.0.0.1:" + QByteArray::number(port) +
                                " · answer faults on\n"),
             run.err.constData());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(socket.waitForConnected(10000));
    QByteArray answers;
    connect(&socket, &QTcpSocket::readyRead, this, [&] { answers += socket.readAll(); });
    // Both frames are sent in one write, so the listener must split two messages out of a single
    // read.
    socket.write(frame(listenMessage(1)) + frame(listenMessage(2)));
    QCOMPARE(run.finish(), ListenCommand::allValid);
    // The answers were sent before the program exited, so the test waits for both end markers even
    // though the run is already over.
    QTRY_COMPARE(answers.count("\x1c\r"), 2);
    QVERIFY(answers.contains("\rMSA|AA|CID1\r"));
    // Only the second answer has its control ID changed, with an X appended; the first answer
    // echoes CID1 unchanged.
    QVERIFY(answers.contains("\rMSA|AA|CID2X\r"));
    const QList<QByteArray> lines = run.lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).endsWith("\tvalid"));
    // The packet line for the second message records which fault was applied to its answer.
    QVERIFY2(lines.at(1).endsWith("\tvalid\tanswer fault: wrongControlId"),
             lines.at(1).constData());
}

QTEST_GUILESS_MAIN(tst_ListenCommand)
#include "tst_listen_command.moc"
