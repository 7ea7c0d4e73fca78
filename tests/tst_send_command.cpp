/*
 * Tests the send command two ways: in this process, by calling SendCommand::run with buffers
 * standing for standard input, output and error, and as the built program started with QProcess.
 * Each test gets a fresh listener from the ListenerTest fixture, started on demand by
 * startListener, whose status text and received packets the checks read afterwards. The tests pin
 * the exit statuses the command uses (0 when all are accepted, 1 when an answer is AE, AR or not
 * HL7, 2 for no answer or a refused connection, 64 for usage errors and nothing to send), the
 * tab-separated line per message on standard output and the summary on standard error.
 */
#include "cli/send_command.h"
#include "support/frames.h"
#include "support/listener_test.h"

#include <QBuffer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The control ids MSG0001 and MSG0002 come back in the second output column; segments end in LF
// here and are checked to go out ending in CR.
const QByteArray first = "MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG0001|P|2.5.1\n"
                         "PID|1||12345||DOE^JOHN\n";
const QByteArray second = "MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120001||ORU^R01|MSG0002|P|2.5.1\n"
                          "OBX|1|NM|8867-4^Heart rate^LN||72|/min|||||F\n";
// Its header stops before the message type: the listener finds it invalid.
const QByteArray invalid = "MSH|^~\\&|MONITOR|ICU\nPID|1\n";

// The program under test, as CTest names it in the environment.
QString quillonBinary()
{
    // Empty when the variable is unset, which programWithoutDisplay reports as a failure.
    return qEnvironmentVariable("QUILLON_BINARY");
}

// One run of the command in this process: its exit status and what it wrote.
struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the command with an empty standard input unless input is given, and gathers whatever it
// wrote to the two output buffers once run returns.
Run runCommand(const QStringList &arguments, const QByteArray &input = {})
{
    // QBuffer needs a non-const byte array to point at, so the const input is copied into this
    // local first.
    QByteArray inBytes = input;
    QBuffer in(&inBytes);
    QBuffer out;
    QBuffer err;
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    Run run;
    run.status = SendCommand::run(arguments, in, out, err);
    run.out = out.data();
    run.err = err.data();
    return run;
}

} // namespace

class tst_SendCommand : public ListenerTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void help();
    void usageErrors_data();
    void usageErrors();
    void answeredAccepted();
    void exitStatuses_data();
    void exitStatuses();
    void answerNotHl7();
    void refused();
    void standardInputAndQuiet();
    void folderAndProblems();
    void nothingToSend();
    void programWithoutDisplay();

private:
    // Returns 0 when no status text arrives within 10 seconds or the service is not running
    // afterwards; callers then fail with that status text. Port 0 asks the system for a free port,
    // and boundPort reports the one it chose.
    quint16 startListener(bool autoAck = true, AckMode mode = AckMode::Accept);
    QString target(quint16 port) const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    // Lives for the whole test case and holds two.hl7, which initTestCase writes once for every
    // test to send.
    QTemporaryDir _dir;
    QString _file;
};

void tst_SendCommand::initTestCase()
{
    QVERIFY(_dir.isValid());
    _file = _dir.filePath("two.hl7");
    QFile file(_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The QFile is closed when it leaves scope, so both messages are on disk before any test reads
    // the file.
    file.write(first + second);
}

void tst_SendCommand::init()
{
    // A listener per test keeps the packet count from one test out of the next; cleanup ends it.
    makeListener();
}

void tst_SendCommand::cleanup()
{
    endListener();
}

quint16 tst_SendCommand::startListener(bool autoAck, AckMode mode)
{
    service->setAutoAck(autoAck);
    service->setAckMode(mode);
    service->startTCP("127.0.0.1", 0, [this](const QString &text) { status = text; });
    if (!QTest::qWaitFor([this] { return !status.isEmpty(); }, 10000) || !service->isRunning())
        return 0;
    return service->boundPort();
}

void tst_SendCommand::help()
{
    for (const QString &option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        const Run run = runCommand({option});
        QCOMPARE(run.status, 0);
        QVERIFY(run.out.startsWith("Usage: quillon send [options] HOST:PORT [FILE|DIR|-]...\n"));
        QVERIFY(run.err.isEmpty());
    }
}

// Every row must exit with 64, print nothing on standard output and open its error with the given
// words after the command name.
void tst_SendCommand::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    const QString missing = QStringLiteral("no-such-file.hl7");
    QTest::newRow("nothing") << QStringList {} << "HOST:PORT is missing";
    QTest::newRow("no port") << QStringList {"localhost"} << "HOST:PORT must be";
    QTest::newRow("port 0") << QStringList {"localhost:0"} << "HOST:PORT must be";
    QTest::newRow("port too large") << QStringList {"localhost:70000"} << "HOST:PORT must be";
    QTest::newRow("IPv6 without brackets") << QStringList {"::1:2575"} << "HOST:PORT must be";
    QTest::newRow("empty host") << QStringList {":2575"} << "HOST:PORT must be";
    QTest::newRow("unknown option") << QStringList {"--fast", "h:1"} << "Unknown option 'fast'";
    QTest::newRow("timeout not a number")
            << QStringList {"--timeout", "soon", "h:1"} << "--timeout takes a whole number";
    QTest::newRow("timeout zero") << QStringList {"--timeout", "0", "h:1"}
                                  << "--timeout takes a whole number";
    QTest::newRow("repeat zero") << QStringList {"--repeat", "0", "h:1"}
                                 << "--repeat takes a whole number";
    QTest::newRow("negative interval")
            << QStringList {"--interval", "-5", "h:1"} << "--interval takes a whole number";
    QTest::newRow("too many in flight") << QStringList {"--in-flight", "5000", "h:1"}
                                        << "--in-flight takes a whole number from 1 to 1024";
    QTest::newRow("option without its value")
            << QStringList {"h:1", "--timeout"} << "Missing value after '--timeout'";
    QTest::newRow("missing file") << QStringList {"h:1", missing}
                                  << missing + ": no such file or folder";
    QTest::newRow("missing CA file")
            << QStringList {"--ca", missing, "h:1"} << "Cannot read the server CA file " + missing;
    QTest::newRow("key without certificate")
            << QStringList {"--key", missing, "h:1"} << "No client certificate file is set";
}

void tst_SendCommand::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    const Run run = runCommand(arguments);
    QCOMPARE(run.status, 64);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.startsWith("quillon send: " + says.toUtf8()), run.err.constData());
    QVERIFY(run.err.endsWith("Try 'quillon send --help'.\n"));
}

void tst_SendCommand::answeredAccepted()
{
    const quint16 port = startListener();
    QVERIFY2(port != 0, qPrintable(status));
    const Run run = runCommand({target(port), _file});
    QCOMPARE(run.status, 0);
    // The output ends in a newline, so splitting gives the two message lines plus an empty last
    // part.
    const QList<QByteArray> lines = run.out.split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(2).isEmpty());
    // The latency: two decimals below 10 ms, one below 100 ms, none from there (a loaded machine
    // gets there).
    const QRegularExpression line(QStringLiteral(
            "^(\\d+)\\t(\\S+)\\t(\\S+)\\t(\\d\\.\\d\\d|\\d\\d\\.\\d|\\d{3,})\\t(.*)$"));
    // A latency of 3.27 matches the first form, 42.5 the second and 153 the third; 7.4 or 120.0
    // would fail the match.
    for (int i = 0; i < 2; ++i) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(lines.at(i)));
        QVERIFY2(match.hasMatch(), lines.at(i).constData());
        QCOMPARE(match.captured(1), QString::number(i + 1));
        QCOMPARE(match.captured(2), QStringLiteral("MSG000%1").arg(i + 1));
        QCOMPARE(match.captured(3), QStringLiteral("AA"));
        QCOMPARE(match.captured(5), QStringLiteral("answered"));
    }
    QVERIFY2(run.err.startsWith("2 sent · 2 AA · 0 unanswered · p50 "), run.err.constData());
    // Segments went out ending in CR, as the listener received them.
    QCOMPARE(packets.size(), 2);
    // The copy is needed because replace changes its array in place and first is const.
    QCOMPARE(packets.at(0)->rawData(), QString::fromLatin1(QByteArray(first).replace('\n', '\r')));
}

// The codes column lists, separated by spaces, the third output column of each line in order, with
// - where no answer came; Fixed answers AA even though MSA-2 differs from the message's control
// id.
void tst_SendCommand::exitStatuses_data()
{
    QTest::addColumn<bool>("autoAck");
    QTest::addColumn<AckMode>("mode");
    QTest::addColumn<QByteArray>("messages");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QByteArray>("codes"); // the answer code of each line
    QTest::newRow("fixed answer: AA though MSA-2 differs")
            << true << AckMode::Fixed << first << 0 << QByteArray("AA");
    QTest::newRow("validate: AE for an invalid message")
            << true << AckMode::Validate << QByteArray(first + invalid) << 1 << QByteArray("AA AE");
    QTest::newRow("reject: AR") << true << AckMode::Reject << first << 1 << QByteArray("AR");
    QTest::newRow("no answer") << false << AckMode::Fixed << first << 2 << QByteArray("-");
}

void tst_SendCommand::exitStatuses()
{
    QFETCH(bool, autoAck);
    QFETCH(AckMode, mode);
    QFETCH(QByteArray, messages);
    QFETCH(int, exitStatus);
    QFETCH(QByteArray, codes);
    const quint16 port = startListener(autoAck, mode);
    QVERIFY2(port != 0, qPrintable(status));
    // The trailing - makes the command read the messages from the input buffer, and --timeout 300
    // bounds the wait in the row where no answer comes.
    const Run run = runCommand({"--timeout", "300", target(port), "-"}, messages);
    QCOMPARE(run.status, exitStatus);
    QStringList seen;
    for (const QByteArray &line : run.out.split('\n')) {
        // The empty part after the last newline is skipped; value(2) gives an empty array for a
        // line with fewer than three columns.
        if (!line.isEmpty())
            seen.append(QString::fromUtf8(line.split('\t').value(2)));
    }
    QCOMPARE(seen.join(u' '), QString::fromLatin1(codes));
    if (mode == AckMode::Fixed && autoAck)
        QVERIFY(run.out.contains("answered; MSA-2 differs"));
    if (!autoAck)
        QVERIFY(run.out.endsWith("\t-\t-\tno answer\n"));
}

void tst_SendCommand::answerNotHl7()
{
    // A bare server stands in for the listener so the answer can be text that is not HL7; each
    // read is answered with one framed reply, so both messages get one.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write(frame("not HL7 at all"));
        });
    });
    const Run run = runCommand({target(server.serverPort()), _file});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.out.startsWith("1\tMSG0001\t-\t"), run.out.constData());
    QVERIFY(run.out.contains("\tanswer not HL7\n"));
    QVERIFY(run.err.contains("2 not HL7"));
}

void tst_SendCommand::refused()
{
    quint16 port = 0;
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
    }
    const Run run = runCommand({target(port), _file});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QByteArray("1\tMSG0001\t-\t-\tconnection refused\n"));
    QVERIFY2(run.err.contains("0 sent · 1 unanswered"), run.err.constData());
    QVERIFY(run.err.contains("quillon send: the run ended: "));
}

void tst_SendCommand::standardInputAndQuiet()
{
    const quint16 port = startListener();
    QVERIFY2(port != 0, qPrintable(status));
    // With no file argument the messages come from standard input; --repeat 3 sends the two
    // messages three times for six in all, and --quiet drops the per-message lines while the
    // summary still goes to standard error.
    const Run run = runCommand({"--quiet", "--repeat", "3", "--in-flight", "4", target(port)},
                               first + second);
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.startsWith("6 sent · 6 AA · 0 unanswered"), run.err.constData());
    QCOMPARE(packets.size(), 6);
}

void tst_SendCommand::folderAndProblems()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write("a.hl7", first);
    write("b.txt", "no message here\n");
    // The batch header and trailer around the second message add no output line: a.hl7 and c.hl7
    // give one line each, and b.txt only earns a warning without changing the exit status.
    write("c.hl7", "BHS|^~\\&\n" + second + "BTS|1\n");
    const quint16 port = startListener();
    QVERIFY2(port != 0, qPrintable(status));
    const Run run = runCommand({target(port), folder.path()});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out.count('\n'), 2);
    QVERIFY(run.out.contains("\tMSG0002\t"));
    QVERIFY2(run.err.contains("quillon send: " + folder.filePath("b.txt").toUtf8() +
                              ": no line begins with MSH; nothing sent from it\n"),
             run.err.constData());
}

void tst_SendCommand::nothingToSend()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // No listener is started; an empty folder leaves nothing to send, which ends with the usage
    // status 64.
    const Run run = runCommand({"127.0.0.1:9", folder.path()});
    QCOMPARE(run.status, 64);
    QVERIFY(run.err.contains(": the folder holds no files; nothing sent from it\n"));
    QVERIFY(run.err.endsWith("quillon send: nothing to send\n"));
}

void tst_SendCommand::programWithoutDisplay()
{
    QVERIFY2(!quillonBinary().isEmpty(), "QUILLON_BINARY names the program (CTest sets it)");
    const quint16 port = startListener();
    QVERIFY2(port != 0, qPrintable(status));
    // No display of any kind: the command must never reach for one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing these leaves the program no display to find, so a run that reached for one would
    // fail here.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(quillonBinary(), {"send", target(port), _file});
    QVERIFY(program.waitForStarted(30000));
    // qWaitFor keeps this process's event loop turning, so the listener in this process can answer
    // while the child runs; a blocking wait would starve it.
    QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 60000));
    const QByteArray err = program.readAllStandardError();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, err.constData());
    const QByteArray out = program.readAllStandardOutput();
    QVERIFY2(out.startsWith("1\tMSG0001\tAA\t"), out.constData());
    QCOMPARE(out.count('\n'), 2);
    QVERIFY2(err.startsWith("2 sent · 2 AA"), err.constData());
    QCOMPARE(packets.size(), 2);

    // A usage error from the program itself.
    QProcess wrong;
    wrong.setProcessEnvironment(environment);
    // No listener is needed here, so the blocking waitForFinished is enough.
    wrong.start(quillonBinary(), {"send"});
    QVERIFY(wrong.waitForFinished(60000));
    QCOMPARE(wrong.exitCode(), 64);
    QVERIFY(wrong.readAllStandardError().startsWith("quillon send: HOST:PORT is missing"));
}

// A core application without a GUI still gives the event loop the sockets and processes need.
QTEST_GUILESS_MAIN(tst_SendCommand)
#include "tst_send_command.moc"
