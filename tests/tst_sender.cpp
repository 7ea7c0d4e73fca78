#include "models/send_fields.h"
#include "services/mllp_framer.h"
#include "services/sender.h"
#include "support/frames.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {

// A standard answer to `message`: its control ID in MSA-2.
QByteArray answerTo(const QByteArray &message, const QByteArray &code)
{
    // The answer's own MSH-10 is "A" plus the message's control ID, so it differs from it, while
    // MSA-2 repeats the ID; for message(1) the answer ends "MSA|AA|MSG0001\r".
    const QByteArray id = SendFields::controlId(message);
    return "MSH|^~\\&|PEER|SITE|A|B|20240101120000||ACK^R01|A" + id + "|P|2.5\rMSA|" + code + "|" +
            id + "\r";
}

QByteArray message(int n)
{
    // MSH-10 is MSG plus n padded to four digits, e.g. MSG0007 for 7; longer numbers are not cut.
    return "MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|MSG" +
            QByteArray::number(n).rightJustified(4, '0') + "|P|2.5\rPID|1||" +
            QByteArray::number(n) + "\rOBX|1|NM|8867-4^Heart rate^LN||72|/min\r";
}

QList<QByteArray> messages(int count)
{
    QList<QByteArray> list;
    // Numbered from one, so index i of the list holds message(i + 1).
    for (int i = 1; i <= count; ++i)
        list.append(message(i));
    return list;
}

// A peer on 127.0.0.1 that behaves as told: MLLP frames in, and answers (or not) as its mode says.
class Peer : public QObject
{
public:
    enum class Mode {
        Answer,             // a standard answer with `code` to each message
        Twice,              // each answer twice
        Never,              // reads, never answers
        Garbage,            // bytes that are no frame
        GarbageFrame,       // a frame that holds no HL7
        CloseAfterAnswer,   // answers, then closes the connection
        CloseWithoutAnswer, // closes on each message
        FirstThenClose,     // answers the first message of a connection and closes it
        Huge,               // a frame that never ends, past 64 MiB
        Hold,               // answers in batches of `hold`, or after 30 ms of quiet
    };

    explicit Peer(Mode mode)
        : mode(mode)
    {
        // arrivalsMs are milliseconds since the Peer was made.
        clock.start();
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // Takes every pending connection, not just one per signal.
            while (QTcpSocket *socket = server.nextPendingConnection())
                _serve(socket);
        });
        // Port 0 lets the system choose a free port, which port() reports.
        server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return server.serverPort(); }

    Mode mode;
    // MSA-1 of every answer; set before the send starts.
    QByteArray code = "AA";
    // Batch size for Mode::Hold.
    int hold = 8;
    QTcpServer server;
    QElapsedTimer clock;
    // Every message taken from any connection, in order of arrival.
    QList<QByteArray> received;
    // The arrival time of each entry in received, at the same position.
    QList<qint64> arrivalsMs;
    // Connections accepted over the Peer's life.
    int connections = 0;
    // The most messages held unanswered at once in Mode::Hold.
    int mostHeld = 0;

private:
    void _serve(QTcpSocket *socket)
    {
        ++connections;
        // Per-connection state lives in shared pointers so the lambdas below keep it alive as long
        // as they are connected.
        auto framer = std::make_shared<MllpFramer>(1 << 20);
        auto held = std::make_shared<QList<QByteArray>>();
        auto answered = std::make_shared<int>(0);
        // Parented to the socket, so it goes when the socket is deleted.
        auto quiet = new QTimer(socket);
        quiet->setSingleShot(true);
        quiet->setInterval(30);
        // Answers every held message in arrival order with one write, then empties the list.
        const auto release = [socket, held, this] {
            QByteArray out;
            for (const QByteArray &m : std::as_const(*held))
                out += frame(answerTo(m, code));
            held->clear();
            socket->write(out);
        };
        connect(quiet, &QTimer::timeout, socket, release);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
            framer->feed(socket->readAll(), [&](const QByteArray &m) {
                // Messages left in a read after the Peer began closing the connection are neither
                // recorded nor answered, so FirstThenClose records only the first message of each
                // connection.
                if (socket->state() != QAbstractSocket::ConnectedState)
                    return;
                received.append(m);
                arrivalsMs.append(clock.elapsed());
                _answer(socket, m, *held, *answered, quiet, release);
            });
        });
    }

    template<typename Release>
    void _answer(QTcpSocket *socket, const QByteArray &m, QList<QByteArray> &held, int &answered,
                 QTimer *quiet, const Release &release)
    {
        switch (mode) {
        case Mode::Answer:
            socket->write(frame(answerTo(m, code)));
            break;
        case Mode::Twice:
            socket->write(frame(answerTo(m, code)).repeated(2));
            break;
        case Mode::Never:
            break;
        case Mode::Garbage:
            socket->write("this is not HL7\r\n");
            break;
        case Mode::GarbageFrame:
            socket->write(frame("hello"));
            break;
        case Mode::CloseAfterAnswer:
            socket->write(frame(answerTo(m, code)));
            socket->disconnectFromHost();
            break;
        case Mode::CloseWithoutAnswer:
            socket->disconnectFromHost();
            break;
        case Mode::FirstThenClose:
            // answered is per connection, so the first message of each new connection is answered
            // too.
            if (answered++ == 0) {
                socket->write(frame(answerTo(m, code)));
                socket->disconnectFromHost();
            }
            break;
        case Mode::Huge: {
            // 0x0B opens an MLLP frame; 65 blocks of 1 MiB follow with no end, 65 MiB in all.
            socket->write("\x0b");
            const QByteArray block(1 << 20, 'x');
            for (int i = 0; i < 65; ++i)
                socket->write(block);
            break;
        }
        case Mode::Hold:
            held.append(m);
            // With the sender's window at 8 and hold at 8, mostHeld reaching exactly 8 shows the
            // window was filled and never passed.
            mostHeld = std::max(mostHeld, int(held.size()));
            if (held.size() >= hold)
                release();
            else
                quiet->start();
            break;
        }
    }
};

SendOptions optionsFor(const Peer &peer, int timeoutMs = 5000)
{
    // Everything but host, port and timeout keeps the SendOptions defaults.
    SendOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = peer.port();
    options.timeoutMs = timeoutMs;
    return options;
}

std::unique_ptr<ListSource> listOf(const QList<QByteArray> &list)
{
    return std::make_unique<ListSource>(list);
}

// Runs `sender` to its end; false when it did not end within `ms`.
bool runToEnd(Sender &sender, std::unique_ptr<SendSource> source, const SendOptions &options,
              int ms = 30000)
{
    // Made before start(), so a finished signal sent during start() would still be counted.
    QSignalSpy finished(&sender, &Sender::finished);
    sender.start(std::move(source), options);
    // wait() runs the test's event loop, which lets the Peer accept and answer.
    return finished.wait(ms);
}

// A sender on a thread of its own, as a worker would run it: waiting on the connection in place
// does not hold up the peer, which answers on the test's thread.
class ThreadedSender
{
public:
    ThreadedSender()
    {
        _thread.setObjectName(QStringLiteral("sender"));
        // Made without a parent so it can move; deleteLater on the thread's finished frees it
        // there.
        sender->moveToThread(&_thread);
        QObject::connect(&_thread, &QThread::finished, sender, &QObject::deleteLater);
        _thread.start();
    }
    ~ThreadedSender()
    {
        _thread.quit();
        // Quits the loop and waits up to 10 s; results must be read before this runs.
        _thread.wait(10000);
    }

    // Once it returns true, nothing touches the results on the other thread any more.
    bool run(std::unique_ptr<SendSource> source, const SendOptions &options, int ms = 30000)
    {
        // A flag rather than a spy's wait, which misses a signal that came before it began.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Direct, so the flag is set on the sender's thread the moment finished is emitted; the
        // atomic makes it visible to the test's thread.
        QObject::connect(
                sender, &Sender::finished, sender, [done] { done->store(true); },
                Qt::DirectConnection);
        // The move-only source rides in a shared pointer so the lambda handed to invokeMethod can
        // be copied and still give it up once.
        auto shared = std::make_shared<std::unique_ptr<SendSource>>(std::move(source));
        // The sender lives on another thread, so the call is queued and start() runs there.
        QMetaObject::invokeMethod(sender, [sender = sender, shared, options] {
            sender->start(std::move(*shared), options);
        });
        // qWaitFor keeps the test's event loop going so the Peer can answer; false after ms.
        return QTest::qWaitFor([&] { return done->load(); }, ms);
    }

    Sender *const sender = new Sender;

private:
    QThread _thread;
};

QList<SendOutcome> outcomes(const SendResults &results)
{
    QList<SendOutcome> list;
    for (qsizetype i = 0; i < results.size(); ++i)
        list.append(results.at(i).outcome);
    return list;
}

} // namespace

class tst_Sender : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void closedLoopAnswers();
    void answerCodes_data();
    void answerCodes();
    void startEmitsNothingAtOnce();
    void neverAnswers();
    void garbageBytes();
    void garbageFrame();
    void answersTwice();
    void closesAfterEachAnswer();
    void closesWithoutAnswer();
    void closedWhileSeveralInFlight();
    void refused();
    void nameDoesNotResolve();
    void answerPastTheCap();
    void inFlightCapped();
    void inFlightTimeout();
    void stopEndsAtOnce();
    void repeatAndInterval();
    void replayKeepsTheGaps();
    void freshHeader();
    void nothingToSend();
    void mismatchedControlId();
    void runsOnAThreadOfItsOwn();
    void waitsInPlace_data();
    void waitsInPlace();
};

void tst_Sender::closedLoopAnswers()
{
    Peer peer(Peer::Mode::Answer);
    Sender sender;
    // Three messages, each answered in turn on one connection.
    QVERIFY(runToEnd(sender, listOf(messages(3)), optionsFor(peer)));
    QCOMPARE(sender.end(), SendEnd::Completed);
    QCOMPARE(peer.received, messages(3));
    QCOMPARE(peer.connections, 1);
    const SendResults &results = sender.results();
    QCOMPARE(results.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const SendResult result = results.at(i);
        QCOMPARE(result.outcome, SendOutcome::Answered);
        // sourceIndex counts from zero while the message numbers count from one.
        QCOMPARE(result.sourceIndex, i);
        QCOMPARE(result.code, QByteArrayView("AA"));
        QCOMPARE(result.controlId, QByteArrayView(SendFields::controlId(message(i + 1))));
        QVERIFY(result.controlIdMatches);
        QCOMPARE(result.answer, QByteArrayView(answerTo(message(i + 1), "AA")));
        QCOMPARE(result.bytesSent, message(i + 1).size());
        QVERIFY(result.latencyUs >= 0 && result.latencyUs < 5000000);
        // sentAtUs is wall-clock microseconds since the epoch, so it lands within a minute of now.
        QVERIFY(qAbs(result.sentAtUs / 1000 - QDateTime::currentMSecsSinceEpoch()) < 60000);
        QVERIFY(!result.reconnected);
    }
    QCOMPARE(sender.reconnects(), 0);
    QCOMPARE(sender.extraAnswers(), 0);
    QVERIFY(!sender.isRunning());
}

void tst_Sender::answerCodes_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::newRow("AA") << QByteArray("AA");
    QTest::newRow("AE") << QByteArray("AE");
    QTest::newRow("AR") << QByteArray("AR");
    QTest::newRow("CA") << QByteArray("CA");
}

void tst_Sender::answerCodes()
{
    QFETCH(QByteArray, code);
    Peer peer(Peer::Mode::Answer);
    peer.code = code;
    Sender sender;
    QVERIFY(runToEnd(sender, listOf(messages(2)), optionsFor(peer)));
    QCOMPARE(sender.results().size(), 2);
    QCOMPARE(sender.results().at(1).code, QByteArrayView(code));
    // summary().codes counts results by answer code: both answers carry the same code, giving one
    // pair with 2.
    QCOMPARE(sender.results().summary().codes, (QList<QPair<QByteArray, qint64>> {{code, 2}}));
}

void tst_Sender::startEmitsNothingAtOnce()
{
    Peer peer(Peer::Mode::Answer);
    Sender sender;
    QSignalSpy finished(&sender, &Sender::finished);
    QSignalSpy results(&sender, &Sender::resultAdded);
    // start() returns with the run going and no signal yet, even for an empty source.
    sender.start(std::make_unique<ListSource>(QList<QByteArray>()), optionsFor(peer));
    QVERIFY(sender.isRunning());
    QCOMPARE(finished.size(), 0);
    QVERIFY(finished.wait(5000));
    // An empty source ends as NothingToSend later, without a connection.
    QCOMPARE(sender.end(), SendEnd::NothingToSend);
    QCOMPARE(results.size(), 0);
    QCOMPARE(peer.connections, 0);
}

void tst_Sender::neverAnswers()
{
    Peer peer(Peer::Mode::Never);
    Sender sender;
    QElapsedTimer took;
    took.start();
    // Each of the two messages waits its full 200 ms, so the run takes at least 400 ms.
    QVERIFY(runToEnd(sender, listOf(messages(2)), optionsFor(peer, 200)));
    QVERIFY(took.elapsed() >= 400);
    QCOMPARE(outcomes(sender.results()),
             QList<SendOutcome>({SendOutcome::NoAnswer, SendOutcome::NoAnswer}));
    // latencyUs is -1 when no answer came.
    QCOMPARE(sender.results().at(0).latencyUs, -1);
    QCOMPARE(sender.results().summary().unanswered, 2);
    // Each timeout gives the connection up: a late answer cannot be taken for the next message's.
    QCOMPARE(peer.connections, 2);
    // The new connection after a timeout does not count as a reconnect.
    QCOMPARE(sender.reconnects(), 0);
    QCOMPARE(peer.received, messages(2));
}

void tst_Sender::garbageBytes()
{
    Peer peer(Peer::Mode::Garbage);
    Sender sender;
    QVERIFY(runToEnd(sender, listOf(messages(1)), optionsFor(peer, 300)));
    const SendResult result = sender.results().at(0);
    QCOMPARE(result.outcome, SendOutcome::NotHl7);
    // The stray bytes are kept as the answer for the result.
    QCOMPARE(result.answer, QByteArrayView("this is not HL7\r\n"));
    QCOMPARE(result.detail, QStringLiteral("Bytes outside an MLLP frame"));
}

void tst_Sender::garbageFrame()
{
    Peer peer(Peer::Mode::GarbageFrame);
    Sender sender;
    QElapsedTimer took;
    took.start();
    QVERIFY(runToEnd(sender, listOf(messages(2)), optionsFor(peer, 5000)));
    // A frame without HL7 ends the wait at once, and the connection is kept, as connections == 1
    // shows.
    QVERIFY(took.elapsed() < 4000); // at once, not after the timeout
    QCOMPARE(outcomes(sender.results()),
             QList<SendOutcome>({SendOutcome::NotHl7, SendOutcome::NotHl7}));
    QCOMPARE(sender.results().at(0).answer, QByteArrayView("hello"));
    QVERIFY(sender.results().at(0).latencyUs >= 0);
    QCOMPARE(peer.connections, 1);
}

void tst_Sender::answersTwice()
{
    Peer peer(Peer::Mode::Twice);
    Sender sender;
    QVERIFY(runToEnd(sender, listOf(messages(5)), optionsFor(peer)));
    QCOMPARE(sender.results().size(), 5);
    for (int i = 0; i < 5; ++i) {
        const SendResult result = sender.results().at(i);
        QCOMPARE(result.outcome, SendOutcome::Answered);
        QVERIFY2(result.controlIdMatches, qPrintable(QStringLiteral("result %1").arg(i)));
    }
    // Each of five answers comes twice; at least four copies must be counted, which leaves room
    // for the copy of the last answer arriving after the run ended.
    QVERIFY(sender.extraAnswers() >= 4);
}

void tst_Sender::closesAfterEachAnswer()
{
    Peer peer(Peer::Mode::CloseAfterAnswer);
    Sender sender;
    QVERIFY(runToEnd(sender, listOf(messages(5)), optionsFor(peer)));
    QCOMPARE(outcomes(sender.results()), QList<SendOutcome>(5, SendOutcome::Answered));
    // Five connections, and only the four after the first count as reconnects.
    QCOMPARE(sender.reconnects(), 4);
    QCOMPARE(peer.connections, 5);
    QVERIFY(!sender.results().at(0).reconnected);
    for (int i = 1; i < 5; ++i)
        QVERIFY(sender.results().at(i).reconnected);
    // Each message went out once: no message was sent twice to the peer.
    QCOMPARE(peer.received, messages(5));
}

void tst_Sender::closesWithoutAnswer()
{
    Peer peer(Peer::Mode::CloseWithoutAnswer);
    Sender sender;
    QVERIFY(runToEnd(sender, listOf(messages(3)), optionsFor(peer)));
    // A new connection closed without an answer: the message is not sent again.
    QCOMPARE(outcomes(sender.results()), QList<SendOutcome>(3, SendOutcome::ClosedByPeer));
    // Each message after the first finds the connection closed and opens a new one: two reconnects
    // for three messages.
    QCOMPARE(sender.reconnects(), 2);
    QCOMPARE(peer.received, messages(3));
    // ClosedByPeer counts as unanswered.
    QCOMPARE(sender.results().summary().unanswered, 3);
}

void tst_Sender::closedWhileSeveralInFlight()
{
    Peer peer(Peer::Mode::FirstThenClose);
    Sender sender;
    SendOptions options = optionsFor(peer);
    options.inFlight = 4;
    QVERIFY(runToEnd(sender, listOf(messages(4)), options));
    // 2, 3 and 4 were on their way when the peer closed after answering 1: sent again once on a
    // new connection, where only 2 is answered before it closes again.
    QCOMPARE(outcomes(sender.results()),
             QList<SendOutcome>({SendOutcome::Answered, SendOutcome::Answered,
                                 SendOutcome::ClosedByPeer, SendOutcome::ClosedByPeer}));
    // The result re-sent on the new connection still belongs to source index 1.
    QCOMPARE(sender.results().at(1).sourceIndex, 1);
    QVERIFY(sender.results().at(1).controlIdMatches);
    QVERIFY(sender.results().at(1).reconnected);
    QCOMPARE(sender.reconnects(), 1);
    QCOMPARE(peer.connections, 2);
}

void tst_Sender::refused()
{
    quint16 port = 0;
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        // The server closes at the end of the block, leaving a port with no listener.
        port = closed.serverPort();
    }
    Sender sender;
    SendOptions options;
    options.port = port;
    QVERIFY(runToEnd(sender, listOf(messages(3)), options));
    QCOMPARE(sender.end(), SendEnd::ConnectionFailed);
    // The run ends at the message that needed the connection; nothing was written.
    QCOMPARE(outcomes(sender.results()), QList<SendOutcome>({SendOutcome::ConnectionRefused}));
    QCOMPARE(sender.results().at(0).bytesSent, 0);
    QCOMPARE(sender.results().at(0).sentAtUs, -1);
    // The control ID is read from the message even though nothing was written.
    QCOMPARE(sender.results().at(0).controlId, QByteArrayView("MSG0001"));
    QVERIFY(!sender.endDetail().isEmpty());
    QCOMPARE(sender.results().summary().sent, 0);
}

void tst_Sender::nameDoesNotResolve()
{
    Sender sender;
    SendOptions options;
    // The reserved .invalid domain never resolves.
    options.host = QStringLiteral("no-such-host.invalid");
    options.timeoutMs = 10000;
    // 20 s allows for the 10 s timeout.
    QVERIFY(runToEnd(sender, listOf(messages(1)), options, 20000));
    QCOMPARE(sender.end(), SendEnd::ConnectionFailed);
    QCOMPARE(outcomes(sender.results()), QList<SendOutcome>({SendOutcome::ConnectionFailed}));
    QVERIFY(!sender.results().at(0).detail.isEmpty());
}

void tst_Sender::answerPastTheCap()
{
    Peer peer(Peer::Mode::Huge);
    Sender sender;
    QVERIFY(runToEnd(sender, listOf(messages(1)), optionsFor(peer, 20000), 60000));
    const SendResult result = sender.results().at(0);
    QCOMPARE(result.outcome, SendOutcome::AnswerTooLarge);
    // The oversized answer is dropped: the result keeps no bytes and the results stay under 4 MiB.
    QVERIFY(result.answer.isEmpty());
    // memoryBytes() stays below 4 MiB, so none of the 65 MiB was kept.
    QVERIFY(sender.results().memoryBytes() < 4 * 1024 * 1024);
}

void tst_Sender::inFlightCapped()
{
    Peer peer(Peer::Mode::Hold);
    peer.hold = 8;
    Sender sender;
    SendOptions options = optionsFor(peer);
    options.inFlight = 8;
    QVERIFY(runToEnd(sender, listOf(messages(50)), options));
    // Exactly 8: the window was filled, yet never more than 8 went out unanswered.
    QCOMPARE(peer.mostHeld, 8);
    QCOMPARE(peer.received, messages(50));
    QCOMPARE(sender.results().size(), 50);
    for (int i = 0; i < 50; ++i) {
        const SendResult result = sender.results().at(i);
        QCOMPARE(result.outcome, SendOutcome::Answered);
        // Results stay in source order although answers come in batches.
        QCOMPARE(result.sourceIndex, i);
        QVERIFY(result.controlIdMatches);
    }
    QCOMPARE(peer.connections, 1);
}

void tst_Sender::inFlightTimeout()
{
    Peer peer(Peer::Mode::Never);
    Sender sender;
    SendOptions options = optionsFor(peer, 200);
    options.inFlight = 4;
    QVERIFY(runToEnd(sender, listOf(messages(6)), options));
    QCOMPARE(outcomes(sender.results()), QList<SendOutcome>(6, SendOutcome::NoAnswer));
    // Two connections for six messages: the timeout gives up the connection with four in flight,
    // and the last two go on a new one.
    QCOMPARE(peer.connections, 2);
}

void tst_Sender::stopEndsAtOnce()
{
    Peer peer(Peer::Mode::Never);
    Sender sender;
    QSignalSpy finished(&sender, &Sender::finished);
    // A 60 s timeout, so only stop() can end the run.
    sender.start(listOf(messages(5)), optionsFor(peer, 60000));
    QTRY_COMPARE(peer.received.size(), 1);
    sender.stop();
    // stop() emits finished before it returns, ending as Stopped.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().value<SendEnd>(), SendEnd::Stopped);
    QVERIFY(!sender.isRunning());
    QCOMPARE(outcomes(sender.results()), QList<SendOutcome>({SendOutcome::Stopped}));
    // The message in flight is recorded as Stopped with its bytes counted as sent.
    QCOMPARE(sender.results().at(0).bytesSent, message(1).size());
    QTest::qWait(50);
    // Nothing more is sent after stop(), even once the loop has turned.
    QCOMPARE(peer.received.size(), 1);
    QCOMPARE(sender.results().size(), 1);
}

void tst_Sender::repeatAndInterval()
{
    Peer peer(Peer::Mode::Answer);
    Sender sender;
    SendOptions options = optionsFor(peer);
    options.repeat = 3;
    options.intervalMs = 40;
    QVERIFY(runToEnd(sender, listOf(messages(2)), options));
    // Three passes over two messages give six results.
    QCOMPARE(sender.results().size(), 6);
    for (int i = 0; i < 6; ++i) {
        // pass is i / 2 and sourceIndex i % 2: result 5 is pass 2, source 1.
        QCOMPARE(sender.results().at(i).pass, i / 2);
        QCOMPARE(sender.results().at(i).sourceIndex, i % 2);
    }
    QCOMPARE(peer.received.size(), 6);
    for (int i = 1; i < 6; ++i)
        QVERIFY2(peer.arrivalsMs.at(i) - peer.arrivalsMs.at(i - 1) >= 35,
                 qPrintable(QString::number(peer.arrivalsMs.at(i) - peer.arrivalsMs.at(i - 1))));
}

void tst_Sender::replayKeepsTheGaps()
{
    Peer peer(Peer::Mode::Answer);
    Sender sender;
    SendOptions options = optionsFor(peer);
    options.replaySpeed = 2;
    options.intervalMs = 1000; // replaced by the gaps
    // Gaps of 0, 300000 us and 0 at speed 2: the second message is due 150 ms after the first,
    // checked as at least 140, and the third right after it.
    QVERIFY(runToEnd(sender,
                     std::make_unique<ListSource>(messages(3), QList<qint64> {0, 300000, 0}),
                     options));
    QCOMPARE(peer.received.size(), 3);
    const qint64 first = peer.arrivalsMs.at(1) - peer.arrivalsMs.at(0);
    const qint64 second = peer.arrivalsMs.at(2) - peer.arrivalsMs.at(1);
    QVERIFY2(first >= 140, qPrintable(QString::number(first)));
    QVERIFY2(second < 140, qPrintable(QString::number(second)));
}

void tst_Sender::freshHeader()
{
    Peer peer(Peer::Mode::Answer);
    Sender sender;
    SendOptions options = optionsFor(peer);
    options.freshHeader = true;
    options.repeat = 2;
    QVERIFY(runToEnd(sender, listOf(messages(2)), options));
    QCOMPARE(peer.received.size(), 4);
    QSet<QByteArray> ids;
    for (int i = 0; i < 4; ++i) {
        const SendResult result = sender.results().at(i);
        // The IDs are the prefix plus a count from 1 padded to six digits, running on across
        // passes: four different IDs for four sends.
        const QByteArray id =
                sender.controlIdPrefix() + QByteArray::number(i + 1).rightJustified(6, '0');
        QCOMPARE(result.controlId, QByteArrayView(id));
        QCOMPARE(SendFields::controlId(peer.received.at(i)), id);
        QVERIFY(result.controlIdMatches);
        ids.insert(id);
        // MSH-7 is the time it was sent; the rest of the message is as given.
        const QByteArray sent = peer.received.at(i);
        // After a split on '|', index 6 is MSH-7, since MSH-1 is the separator itself.
        QCOMPARE(sent.split('|').at(6), SendFields::hl7Time(result.sentAtUs / 1000));
        // Everything after the MSH line is unchanged; i % 2 + 1 maps each send back to its message
        // in every pass.
        QCOMPARE(sent.mid(sent.indexOf('\r')),
                 message(i % 2 + 1).mid(message(i % 2 + 1).indexOf('\r')));
        // sentText() gives the bytes as sent, fresh header included.
        QCOMPARE(sender.sentText(i), sent);
    }
    QCOMPARE(ids.size(), 4);
}

void tst_Sender::nothingToSend()
{
    Peer peer(Peer::Mode::Answer);
    Sender sender;
    QSignalSpy problems(&sender, &Sender::problem);
    // No MSH line: one problem signal, NothingToSend, and no connection.
    QVERIFY(runToEnd(sender, ListSource::fromText("PID|1\n", MessageSplitter::LineEnds::ToCr),
                     optionsFor(peer)));
    QCOMPARE(sender.end(), SendEnd::NothingToSend);
    QCOMPARE(problems.size(), 1);
    QCOMPARE(sender.problems().first().kind, SourceProblem::Kind::NoMessage);
    QCOMPARE(peer.connections, 0);
}

void tst_Sender::mismatchedControlId()
{
    // A peer that answers with its own control ID in MSA-2 (the fixed answer does).
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            // Answers only when a read holds 0x1C, the byte that ends an MLLP frame; the fixed
            // answer's MSA-2 is ACK, never the message's ID.
            if (socket->readAll().contains('\x1c'))
                socket->write(frame("MSH|^~\\&|Q|Q|||T||ACK^R01|ACK1|P|2.3\rMSA|AA|ACK"));
        });
    });
    Sender sender;
    SendOptions options;
    options.port = server.serverPort();
    QVERIFY(runToEnd(sender, listOf(messages(2)), options));
    QCOMPARE(outcomes(sender.results()), QList<SendOutcome>(2, SendOutcome::Answered));
    QVERIFY(!sender.results().at(0).controlIdMatches);
    // Both are still Answered; mismatches() counts the two answers whose MSA-2 did not match.
    QCOMPARE(sender.results().mismatches(), 2);
}

void tst_Sender::runsOnAThreadOfItsOwn()
{
    Peer peer(Peer::Mode::Answer);
    ThreadedSender threaded;
    // 20 messages, all answered, with the Peer on the test's thread and the sender on its own.
    QVERIFY(threaded.run(listOf(messages(20)), optionsFor(peer)));
    QCOMPARE(threaded.sender->results().size(), 20);
    QCOMPARE(threaded.sender->results().count(SendOutcome::Answered), 20);
    QCOMPARE(peer.received, messages(20));
}

void tst_Sender::waitsInPlace_data()
{
    // True runs the sender on its own thread; false runs it on the test's thread, beside the Peer.
    QTest::addColumn<bool>("ownThread");
    QTest::addColumn<Peer::Mode>("mode");
    QTest::addColumn<int>("inFlight");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QList<SendOutcome>>("expected");
    QTest::addColumn<int>("connections");

    using O = SendOutcome;
    const auto all = [](int n, O outcome) {
        return QList<O>(n, outcome);
    };
    // Each row repeats an earlier loop test with waiting in place, expecting the same outcomes and
    // connection count.
    QTest::newRow("closed loop") << true << Peer::Mode::Answer << 1 << 50 << 5000
                                 << all(50, O::Answered) << 1;
    QTest::newRow("32 in flight") << true << Peer::Mode::Answer << 32 << 500 << 5000
                                  << all(500, O::Answered) << 1;
    QTest::newRow("answers held back in batches")
            << true << Peer::Mode::Hold << 8 << 50 << 5000 << all(50, O::Answered) << 1;
    QTest::newRow("each answer twice")
            << true << Peer::Mode::Twice << 1 << 10 << 5000 << all(10, O::Answered) << 1;
    QTest::newRow("closes after each answer")
            << true << Peer::Mode::CloseAfterAnswer << 1 << 5 << 5000 << all(5, O::Answered) << 5;
    QTest::newRow("closes with several in flight")
            << true << Peer::Mode::FirstThenClose << 4 << 4 << 5000
            << QList<O>({O::Answered, O::Answered, O::ClosedByPeer, O::ClosedByPeer}) << 2;
    QTest::newRow("never answers")
            << true << Peer::Mode::Never << 1 << 2 << 200 << all(2, O::NoAnswer) << 2;
    QTest::newRow("garbage") << true << Peer::Mode::Garbage << 1 << 1 << 300 << all(1, O::NotHl7)
                             << 1;
    QTest::newRow("answer past the cap")
            << true << Peer::Mode::Huge << 1 << 1 << 20000 << all(1, O::AnswerTooLarge) << 1;
    // The peer can only answer once the wait gives the thread back to the loop.
    QTest::newRow("peer on the sender's thread")
            << false << Peer::Mode::Answer << 4 << 10 << 5000 << all(10, O::Answered) << 1;
}

// Waiting for answers on the connection itself, between turns of the loop, gives every outcome
// the loop gives.
void tst_Sender::waitsInPlace()
{
    // Waits in place up to 50 ms at a time; both senders are made for every row, but only the one
    // the row picks runs.
    QFETCH(bool, ownThread);
    QFETCH(Peer::Mode, mode);
    QFETCH(int, inFlight);
    QFETCH(int, count);
    QFETCH(int, timeoutMs);
    QFETCH(QList<SendOutcome>, expected);
    QFETCH(int, connections);

    Peer peer(mode);
    SendOptions options = optionsFor(peer, timeoutMs);
    options.inFlight = inFlight;
    options.waitInPlaceMs = 50;
    ThreadedSender threaded;
    Sender here;
    Sender &sender = ownThread ? *threaded.sender : here;
    QVERIFY(ownThread ? threaded.run(listOf(messages(count)), options)
                      : runToEnd(here, listOf(messages(count)), options));
    QCOMPARE(outcomes(sender.results()), expected);
    QCOMPARE(peer.connections, connections);
    for (qsizetype i = 0; i < sender.results().size(); ++i) {
        const SendResult result = sender.results().at(i);
        if (result.outcome == SendOutcome::Answered)
            QVERIFY2(result.controlIdMatches, qPrintable(QStringLiteral("result %1").arg(i)));
    }
    // Only these modes get every message exactly once; the others close or time out, so what they
    // receive is not compared.
    if (mode == Peer::Mode::Answer || mode == Peer::Mode::Hold)
        QCOMPARE(peer.received, messages(count));
    // The same slack as answersTwice: the last answer's copy may come too late to count.
    if (mode == Peer::Mode::Twice)
        QVERIFY(sender.extraAnswers() >= count - 1);
}

QTEST_GUILESS_MAIN(tst_Sender)
#include "tst_sender.moc"
