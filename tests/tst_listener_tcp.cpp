/*
 * Drives the listener service over plain TCP on the loopback. It checks how a start or stop is
 * reported, how received bytes are cut into messages, what is answered and when, and how the
 * packet stream publishes. Each test gets a fresh listener from init and ends it in cleanup. The
 * checks read status, which each start callback here sets, and the packets and diagnostics lists
 * that the tests treat as the listener's output. Peer is a client socket that collects every
 * answer byte. Everything runs on one thread, so waits go through QTRY macros or QTest::qWait to
 * keep the event loop turning.
 */
#include "models/packet.h"
#include "services/ack_builder.h"
#include "services/diagnostics.h"
#include "services/listener_service.h"
#include "support/frames.h"
#include "support/address_rows.h"
#include "support/listener_test.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QHostInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

// Lets AckMode values sit in QTest data columns and be fetched with QFETCH.
Q_DECLARE_METATYPE(AckMode)

namespace {

// A peer on the loopback that collects the acknowledgements it receives.
class Peer
{
public:
    // Returns whether the connection opens within 5 seconds; from then on the readyRead handler
    // appends every byte the listener sends to received, which ackCount and the tests' splits
    // read.
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                         [this] { received += socket.readAll(); });
        return socket.waitForConnected(5000);
    }
    // flush pushes the bytes to the system at once instead of leaving them for the event loop, so
    // a send followed by a timed wait really puts them on the wire first.
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Counts the end byte plus CR pairs in everything received; each answer ends with one, so two
    // complete answers give 2.
    qsizetype ackCount() const { return received.count("\x1c\r"); }

    QTcpSocket socket;
    // Never cleared, so a split over it sees every answer since the connection opened, in arrival
    // order.
    QByteArray received;
};

} // namespace

// Each slot runs against its own listener made in init; QTest runs a _data slot first and then its
// test once per row.
class tst_ListenerTcp : public ListenerTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startReportsListening();
    void startCompletesOnTheEventLoop();
    void anyAddressKeepsTheTextPassed();
    void statusShowsTheAddressAsGiven_data();
    void statusShowsTheAddressAsGiven();
    void secondStartOpensNothing_data();
    void secondStartOpensNothing();
    void hostNameIsResolved();
    void stopWhileResolvingOpensNothing();
    void portInUse();
    void portOutOfRange_data();
    void portOutOfRange();
    void addressNotLocal();

    void framing_data();
    void framing();
    void acknowledgementsFollowTheirFramesInOrder();
    void chunkEndingAtEndByteWaitsForNextByte();
    void unframedTextAfterQuiet();
    void connectionEndedBeforeFlush();
    void twoConnectionsFromOnePeerKeptApart();
    void noAckWhenAutoAckOff();
    void emptyFrameIsAnsweredAndInvalid();
    void answerOnTheWireIsTheModes_data();
    void answerOnTheWireIsTheModes();
    void modeIsReadAtEachAnswer();

    void stopWithPendingFlushStillDelivers();
    void stopRefusesAndClosesConnections();
    void ackSendErrorWhenPeerGoneBeforeFlush();
    void bufferCapClosesOnlyThatConnection();
    void restartAfterStop();

    void streamDeliversAfterPublisherReturns();
    void streamCancelledSubscription();
    void disposeEndsStream();

private:
    quint16 startService(bool autoAck = true);
};

void tst_ListenerTcp::init()
{
    makeListener();
}

void tst_ListenerTcp::cleanup()
{
    endListener();
}

quint16 tst_ListenerTcp::startService(bool autoAck)
{
    service->setAutoAck(autoAck);
    service->startTCP("127.0.0.1", 0, [this](const QString &text) { status = text; });
    [&] {
        QTRY_VERIFY(!status.isEmpty());
    }();
    return service->boundPort();
}

void tst_ListenerTcp::startReportsListening()
{
    const quint16 port = startService();
    // The status repeats the port as passed, 0, while boundPort gives the port actually taken.
    QCOMPARE(status, QStringLiteral("TCP listening on 127.0.0.1:0"));
    QVERIFY(service->isRunning());
    QVERIFY(port != 0);
}

void tst_ListenerTcp::startCompletesOnTheEventLoop()
{
    bool called = false;
    service->startTCP("127.0.0.1", 0, [&](const QString &) { called = true; });
    // The callback is not run inside startTCP: it only fires once QTRY lets the event loop turn.
    QVERIFY(!called);
    QTRY_VERIFY(called);
}

void tst_ListenerTcp::anyAddressKeepsTheTextPassed()
{
    service->setAutoAck(true);
    service->startTCP("0.0.0.0", 0, [this](const QString &text) { status = text; });
    QTRY_VERIFY(!status.isEmpty());
    QCOMPARE(status, QStringLiteral("TCP listening on 0.0.0.0:0"));
    Peer peer;
    QVERIFY(peer.connectTo(service->boundPort()));
    peer.send(frame("MSH|^~\\&|A|B|C|D|E||ADT^A01|1|P|2.5"));
    QTRY_COMPARE(packets.size(), 1);
    QCOMPARE(packets.at(0)->sourceIp(), QStringLiteral("127.0.0.1"));
    QCOMPARE(packets.at(0)->protocol(), QStringLiteral("TCP"));
    QVERIFY(packets.at(0)->isValid());
}

void tst_ListenerTcp::statusShowsTheAddressAsGiven_data()
{
    addListenAddressRows();
}

// Each row gives the address to listen on, the address the client dials and the source address the
// packet must carry.
void tst_ListenerTcp::statusShowsTheAddressAsGiven()
{
    QFETCH(QString, ip);
    QFETCH(QString, peer);
    QFETCH(QString, sourceIp);
    // A throwaway server bound to the IPv6 loopback tells whether the machine has one; without it
    // every row is skipped, the IPv4 ones too.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("No IPv6 loopback on this machine");
    service->setAutoAck(true);
    service->startTCP(ip, 0, [this](const QString &text) { status = text; });
    QTRY_VERIFY(!status.isEmpty());
    QCOMPARE(status, QStringLiteral("TCP listening on ") + ip + QStringLiteral(":0"));
    QTcpSocket client;
    client.connectToHost(QHostAddress(peer), service->boundPort());
    QVERIFY(client.waitForConnected(5000));
    client.write(frame("MSH|^~\\&|A|B|C|D|E||ADT^A01|1|P|2.5"));
    QTRY_COMPARE(packets.size(), 1);
    QCOMPARE(packets.at(0)->sourceIp(), sourceIp);
}

void tst_ListenerTcp::secondStartOpensNothing_data()
{
    QTest::addColumn<QString>("firstIp");
    // In the first row the second start comes once the first is listening; in the second it comes
    // while localhost is still being resolved, before the first has reported.
    QTest::newRow("while running") << "127.0.0.1";
    QTest::newRow("while resolving") << "localhost";
}

void tst_ListenerTcp::secondStartOpensNothing()
{
    QFETCH(QString, firstIp);
    QString first;
    QString second;
    service->startTCP(firstIp, 0, [&](const QString &text) { first = text; });
    // Only the address row waits here; the host name row must start again before resolution ends.
    if (firstIp == QLatin1String("127.0.0.1"))
        QTRY_VERIFY(!first.isEmpty());
    service->startTCP("127.0.0.1", 0, [&](const QString &text) { second = text; });
    // The refusal comes through the second start's own callback.
    QTRY_COMPARE(second, QStringLiteral("TCP Error: Already listening"));
    // The first start still reports after resolving, up to 10 seconds later.
    QTRY_VERIFY_WITH_TIMEOUT(!first.isEmpty(), 10000);
    const quint16 port = service->boundPort();
    service->stop();
    QVERIFY(!service->isRunning());
    QCOMPARE(service->boundPort(), 0);
    // A first start that bound nothing leaves port at 0, and then there is no port to probe.
    if (port != 0) {
        // Nothing listens on the first start's port any more.
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!late.waitForConnected(2000));
    }
}

void tst_ListenerTcp::hostNameIsResolved()
{
    // A bare system (a fresh container, say) may have no hosts file at all.
    if (QHostInfo::fromName(QStringLiteral("localhost")).addresses().isEmpty())
        QSKIP("this machine resolves no host names, not even localhost");
    // Resolution finishes on the event loop, hence the 10-second wait; the status keeps the host
    // name, not the address it resolved to.
    service->startTCP("localhost", 0, [this](const QString &text) { status = text; });
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), 10000);
    QCOMPARE(status, QStringLiteral("TCP listening on localhost:0"));
    QVERIFY(service->isRunning());
}

void tst_ListenerTcp::stopWhileResolvingOpensNothing()
{
    service->startTCP("localhost", 0, [this](const QString &text) { status = text; });
    // stop comes before resolution can finish; the pending start still calls back, but with an
    // error, and nothing is left listening.
    service->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), 10000);
    QVERIFY2(status.startsWith("TCP Error: "), qPrintable(status));
    QVERIFY(!service->isRunning());
    QCOMPARE(service->boundPort(), 0);
}

void tst_ListenerTcp::portInUse()
{
    // The blocker holds a port on the same address, so binding it must fail.
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
    service->startTCP("127.0.0.1", blocker.serverPort(),
                      [this](const QString &text) { status = text; });
    QTRY_VERIFY(!status.isEmpty());
    QVERIFY2(status.startsWith("TCP Error: "), qPrintable(status));
    // Asks for a non-empty reason after the prefix.
    QVERIFY(status.size() > QStringLiteral("TCP Error: ").size());
    QVERIFY(!service->isRunning());
    QCOMPARE(service->boundPort(), 0);
}

void tst_ListenerTcp::portOutOfRange_data()
{
    // The port column is 64-bit so values beyond quint16 and int reach startTCP unchanged.
    QTest::addColumn<qint64>("port");
    QTest::newRow("negative") << qint64(-1);
    QTest::newRow("one past the top") << qint64(65536);
    // (1 << 32) + 2575 is 4294969871; its low 16 and low 32 bits both equal 2575, so a listener
    // that narrowed the value would bind 2575 instead of refusing.
    QTest::newRow("wraps to 2575 if truncated") << (qint64(1) << 32) + 2575;
}

void tst_ListenerTcp::portOutOfRange()
{
    QFETCH(qint64, port);
    service->startTCP("127.0.0.1", port, [this](const QString &text) { status = text; });
    QTRY_VERIFY(!status.isEmpty());
    QVERIFY2(status.startsWith("TCP Error: "), qPrintable(status));
    // The message must name the port as given, e.g. -1 or 4294969871, not a narrowed form.
    QVERIFY(status.contains(QString::number(port)));
    QVERIFY(!service->isRunning());
}

void tst_ListenerTcp::addressNotLocal()
{
    // A documentation-range address belongs to no interface here.
    service->startTCP("192.0.2.1", 0, [this](const QString &text) { status = text; });
    QTRY_VERIFY(!status.isEmpty());
    QVERIFY2(status.startsWith("TCP Error: "), qPrintable(status));
    QVERIFY(!service->isRunning());
}

void tst_ListenerTcp::framing_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("messages");
    using Chunks = QList<QByteArray>;

    QTest::newRow("two frames in one chunk")
            << Chunks {frame("MSH|a") + frame("MSH|b")} << QStringList {"MSH|a", "MSH|b"};
    QTest::newRow("noise before a start byte")
            << Chunks {"noise\n" + frame("MSH|a")} << QStringList {"MSH|a"};
    // An end byte followed by a new start byte closes MSH|a without its CR. MSH|b's end byte comes
    // last with nothing after it, so it stays buffered, and that text arrives later with the end
    // byte kept in it.
    QTest::newRow("trailing CR missing")
            << Chunks {"\x0bMSH|a\x1c\x0bMSH|b\x1c"} << QStringList {"MSH|a", "MSH|b\x1c"};
    // Text without a start byte, sent as two chunks, comes out as one message once the line is
    // quiet, and it is still answered.
    QTest::newRow("unframed text")
            << Chunks {"MSH|^~\\&|X\r", "PID|1"} << QStringList {"MSH|^~\\&|X\rPID|1"};
    // Byte 0xfc must come out as the single character that fromLatin1 makes of the same bytes.
    QTest::newRow("Latin-1 decoded once") << Chunks {frame("MSH|M\xfcller")}
                                          << QStringList {QString::fromLatin1("MSH|M\xfcller")};
}

void tst_ListenerTcp::framing()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, messages);
    Peer peer;
    QVERIFY(peer.connectTo(startService()));
    for (const QByteArray &chunk : chunks)
        peer.send(chunk);
    // Packets are compared by index, so they must come out in the order their text was sent.
    QTRY_COMPARE(packets.size(), messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
        QCOMPARE(packets.at(i)->rawData(), messages.at(i));
    QTRY_COMPARE(peer.ackCount(), messages.size());
}

void tst_ListenerTcp::acknowledgementsFollowTheirFramesInOrder()
{
    Peer peer;
    QVERIFY(peer.connectTo(startService()));
    // The byte-by-byte frame comes last so that its pieces cannot be joined with the others.
    peer.send(frame("MSH|1") + frame("MSH|2") + frame("MSH|3"));
    QTRY_COMPARE(peer.ackCount(), 3);
    // Each byte of the last frame is sent alone and waited out, so the listener meets that frame
    // as single-byte chunks.
    for (char c : frame("MSH|4")) {
        peer.send(QByteArray(1, c));
        // waitForBytesWritten returns false when the byte already left before the wait, which the
        // bytesToWrite check accepts.
        QVERIFY(peer.socket.waitForBytesWritten(1000) || peer.socket.bytesToWrite() == 0);
    }
    QTRY_COMPARE(peer.ackCount(), 4);
    QCOMPARE(packets.size(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(packets.at(i)->rawData(), QStringLiteral("MSH|%1").arg(i + 1));
    // Splitting at start bytes gives an empty piece before the first answer and then one piece per
    // answer: 5 pieces for 4 answers.
    const QList<QByteArray> acks = peer.received.split('\x0b');
    QCOMPARE(acks.size(), 5);
    for (qsizetype i = 1; i < acks.size(); ++i) {
        // Each piece runs from after its start byte through the trailing end byte and CR.
        QCOMPARE(acks.at(i).size(), 98);
        QVERIFY(acks.at(i).startsWith("MSH|^~\\&|QUILLON|HOSPITAL|BRENNICK|ICU|"));
        QVERIFY(acks.at(i).endsWith("MSA|AA|ACK\x1c\r"));
    }
}

void tst_ListenerTcp::chunkEndingAtEndByteWaitsForNextByte()
{
    Peer peer;
    QVERIFY(peer.connectTo(startService()));
    peer.send("\x0bMSH|a\x1c");
    // 7 bytes are held: the start byte, the 5 of MSH|a and the end byte, which does not close the
    // frame on its own.
    QTRY_COMPARE(service->bufferedBytes(), 7);
    // Gives any delivery the listener has queued a chance to run, so the empty packets list is not
    // down to timing.
    QCoreApplication::processEvents();
    QCOMPARE(packets.size(), 0);
    peer.send("\r");
    QTRY_COMPARE(packets.size(), 1);
    QCOMPARE(packets.at(0)->rawData(), QStringLiteral("MSH|a"));
    // The CR completes the frame, and all 8 bytes leave the buffer.
    QCOMPARE(service->bufferedBytes(), 0);
}

void tst_ListenerTcp::unframedTextAfterQuiet()
{
    Peer peer;
    QVERIFY(peer.connectTo(startService()));
    peer.send("MSH|^~\\&|A|B|C|D|");
    QTRY_COMPARE(service->bufferedBytes(), 17);
    // 150 ms of quiet is shorter than the flush interval, so nothing is delivered yet.
    QTest::qWait(150);
    QCOMPARE(packets.size(), 0);
    QElapsedTimer sinceLastChunk;
    peer.send("E||ORU^R01|1|P|2.3");
    // The timer starts as the second chunk is written. The quiet interval counts from the last
    // chunk, so delivery must come at least 300 ms after it, with both chunks in one message.
    sinceLastChunk.start();
    QTRY_COMPARE(packets.size(), 1);
    // Never early: a coarse timer may fire up to 15 ms before its 300 ms.
    QVERIFY2(sinceLastChunk.elapsed() >= 300, QByteArray::number(sinceLastChunk.elapsed()));
    QCOMPARE(packets.at(0)->rawData(), QStringLiteral("MSH|^~\\&|A|B|C|D|E||ORU^R01|1|P|2.3"));
    QCOMPARE(packets.at(0)->protocol(), QStringLiteral("TCP"));
    QTRY_COMPARE(peer.ackCount(), 1);
}

void tst_ListenerTcp::connectionEndedBeforeFlush()
{
    Peer peer;
    QVERIFY(peer.connectTo(startService()));
    peer.send("MSH|a|b");
    QTRY_COMPARE(service->bufferedBytes(), 7);
    // The peer closes while 7 unframed bytes wait in the listener's buffer.
    peer.socket.disconnectFromHost();
    QTRY_VERIFY(diagnostics.contains(QStringLiteral("Client disconnected: 127.0.0.1")));
    QTRY_COMPARE(service->connectionCount(), 0);
    // Longer than the idle interval: the text was lost with the connection.
    QTest::qWait(400);
    QCOMPARE(packets.size(), 0);
}

void tst_ListenerTcp::twoConnectionsFromOnePeerKeptApart()
{
    const quint16 port = startService();
    Peer first;
    Peer second;
    QVERIFY(first.connectTo(port));
    QVERIFY(second.connectTo(port));
    QTRY_COMPARE(service->connectionCount(), 2);
    first.send("\x0bMSH|from first");
    // 15 bytes: the start byte and the 14 of MSH|from first. With no end byte the frame stays open
    // on that connection only.
    QTRY_COMPARE(service->bufferedBytes(), 15);
    // The second connection's complete frame is delivered while the first's is still open, so
    // buffers are kept per connection, not per source address.
    second.send(frame("MSH|from second"));
    QTRY_COMPARE(packets.size(), 1);
    // End byte and CR finish the first connection's frame, which is delivered second.
    first.send("\x1c\r");
    QTRY_COMPARE(packets.size(), 2);
    QCOMPARE(packets.at(0)->rawData(), QStringLiteral("MSH|from second"));
    QCOMPARE(packets.at(1)->rawData(), QStringLiteral("MSH|from first"));
    QTRY_COMPARE(first.ackCount(), 1);
    QTRY_COMPARE(second.ackCount(), 1);
}

void tst_ListenerTcp::noAckWhenAutoAckOff()
{
    Peer peer;
    QVERIFY(peer.connectTo(startService(false)));
    peer.send(frame("MSH|a"));
    QTRY_COMPARE(packets.size(), 1);
    peer.send(frame("MSH|b"));
    QTRY_COMPARE(packets.size(), 2);
    // An acknowledgement written for the first frame would have arrived by now; give a margin.
    QTest::qWait(100);
    // Neither an answer nor a diagnostic: with auto-ack off nothing is written back.
    QCOMPARE(peer.received, QByteArray());
    QVERIFY(diagnostics.isEmpty());
}

void tst_ListenerTcp::emptyFrameIsAnsweredAndInvalid()
{
    Peer peer;
    QVERIFY(peer.connectTo(startService()));
    // Start byte, end byte and CR with nothing between them: an empty message.
    peer.send("\x0b\x1c\r");
    QTRY_COMPARE(packets.size(), 1);
    QCOMPARE(packets.at(0)->rawData(), QString());
    QVERIFY(!packets.at(0)->isValid());
    // The packet is kept though invalid, and the default mode still answers it with MSA|AA|ACK.
    QCOMPARE(packets.at(0)->errorMessage(), std::optional<QString>("Missing MSH segment"));
    QTRY_COMPARE(peer.ackCount(), 1);
    QVERIFY(peer.received.contains("MSA|AA|ACK"));
}

void tst_ListenerTcp::answerOnTheWireIsTheModes_data()
{
    QTest::addColumn<AckMode>("mode");
    QTest::addColumn<QByteArray>("sent");
    // A piece the answer must hold: its MSA segment as far as the code and the control ID.
    QTest::addColumn<QByteArray>("msa");
    const QByteArray oru = "MSH|^~\\&|MON|ICU|Q|H|20240311142530||ORU^R01|C55|P|2.5\rPID|1";
    const QByteArray incomplete = "MSH|^~\\&|MON|ICU|Q|H|20240311142530";
    const QByteArray custom = "MSH#^~\\&#SND#SFAC#RCV#RFAC#20240311142530##ADT^A01#C77#P#2.5\r";
    // Fixed answers MSA|AA|ACK whatever was sent, with the end byte straight after and no CR
    // before it.
    QTest::newRow("fixed") << AckMode::Fixed << frame(oru) << QByteArray("\rMSA|AA|ACK\x1c");
    // Accept and Reject echo the message's control ID, C55, after AA or AR.
    QTest::newRow("accept") << AckMode::Accept << frame(oru) << QByteArray("\rMSA|AA|C55\r");
    QTest::newRow("validate, valid")
            << AckMode::Validate << frame(oru) << QByteArray("\rMSA|AA|C55\r");
    // A header cut off after the date has no control ID, so AE comes with an empty ID field and
    // the reason after it.
    QTest::newRow("validate, incomplete header") << AckMode::Validate << frame(incomplete)
                                                 << QByteArray("\rMSA|AE||Incomplete MSH fields");
    // With # as the field separator the answer is built with # as well and echoes C77 after AE.
    QTest::newRow("validate, custom separators")
            << AckMode::Validate << frame(custom) << QByteArray("\rMSA#AE#C77#");
    QTest::newRow("validate, empty frame")
            << AckMode::Validate << QByteArray("\x0b\x1c\r") << QByteArray("\rMSA|AE||");
    QTest::newRow("reject") << AckMode::Reject << frame(oru) << QByteArray("\rMSA|AR|C55\r");
    // Unframed text gets the same answer once the quiet flush delivers it.
    QTest::newRow("reject, unframed text")
            << AckMode::Reject << oru << QByteArray("\rMSA|AR|C55\r");
}

void tst_ListenerTcp::answerOnTheWireIsTheModes()
{
    QFETCH(AckMode, mode);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, msa);
    service->setAckMode(mode);
    Peer peer;
    QVERIFY(peer.connectTo(startService()));
    peer.send(sent);
    QTRY_COMPARE(peer.ackCount(), 1);
    QCOMPARE(packets.size(), 1);
    // answerTime reads the answer's own time back, which lets AckBuilder::frame rebuild the
    // expected bytes exactly; the whole received stream must equal that one frame.
    const auto now = answerTime(peer.received);
    QVERIFY2(now.has_value(), peer.received.constData());
    QCOMPARE(peer.received, AckBuilder::frame(mode, *packets.at(0), *now));
    QVERIFY2(peer.received.contains(msa), peer.received.constData());
    QVERIFY(diagnostics.isEmpty());
}

void tst_ListenerTcp::modeIsReadAtEachAnswer()
{
    // The home page sets the mode before each start; the listener uses whatever is set when it
    // answers, on the same connection and in order.
    Peer peer;
    QVERIFY(peer.connectTo(startService()));
    peer.send(frame("MSH|^~\\&|A|B|C|D|E||ORU^R01|1|P|2.5"));
    QTRY_COMPARE(peer.ackCount(), 1);
    // Changing the mode on a running listener affects the next answer on the same connection.
    service->setAckMode(AckMode::Reject);
    peer.send(frame("MSH|^~\\&|A|B|C|D|E||ORU^R01|2|P|2.5"));
    QTRY_COMPARE(peer.ackCount(), 2);
    // 3 pieces: the empty one before the first start byte, then the two answers.
    const QList<QByteArray> answers = peer.received.split('\x0b');
    QCOMPARE(answers.size(), 3);
    QVERIFY(answers.at(1).endsWith("\rMSA|AA|ACK\x1c\r"));
    // The Reject answer echoes control ID 2 and ends its MSA segment with CR before the end byte.
    QVERIFY(answers.at(2).endsWith("\rMSA|AR|2\r\x1c\r"));
}

void tst_ListenerTcp::stopWithPendingFlushStillDelivers()
{
    Peer peer;
    QVERIFY(peer.connectTo(startService()));
    peer.send("MSH|a|b");
    QTRY_COMPARE(service->bufferedBytes(), 7);
    // stop runs with 7 unframed bytes buffered. Nothing is delivered at once, but the quiet flush
    // still delivers and answers them.
    service->stop();
    QVERIFY(!service->isRunning());
    QCOMPARE(packets.size(), 0);
    QTRY_COMPARE(packets.size(), 1);
    QCOMPARE(packets.at(0)->rawData(), QStringLiteral("MSH|a|b"));
    QTRY_COMPARE(peer.ackCount(), 1);
    // Then the connection is closed and its state freed.
    QTRY_COMPARE(peer.socket.state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(service->connectionCount(), 0);
}

void tst_ListenerTcp::stopRefusesAndClosesConnections()
{
    const quint16 port = startService();
    Peer peer;
    QVERIFY(peer.connectTo(port));
    QTRY_COMPARE(service->connectionCount(), 1);
    // stop also closes open connections, and after that the listening port refuses new ones.
    service->stop();
    QTRY_COMPARE(peer.socket.state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(service->connectionCount(), 0);

    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!late.waitForConnected(2000));
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
    QCOMPARE(packets.size(), 0);
}

void tst_ListenerTcp::ackSendErrorWhenPeerGoneBeforeFlush()
{
    Peer peer;
    QVERIFY(peer.connectTo(startService()));
    peer.send("MSH|a|b");
    QTRY_COMPARE(service->bufferedBytes(), 7);
    // stop leaves the buffered text to the flush.
    service->stop();
    // abort drops the peer at once, so the flush still makes a packet, but writing its answer
    // fails and is logged.
    peer.socket.abort();
    QTRY_COMPARE(packets.size(), 1);
    QTRY_VERIFY(std::any_of(diagnostics.cbegin(), diagnostics.cend(),
                            [](const QString &l) { return l.startsWith("ACK send error: "); }));
    QTRY_COMPARE(service->connectionCount(), 0);
}

void tst_ListenerTcp::bufferCapClosesOnlyThatConnection()
{
    const quint16 port = startService();
    Peer other;
    QVERIFY(other.connectTo(port));
    Peer flooder;
    QVERIFY(flooder.connectTo(port));
    QTRY_COMPARE(service->connectionCount(), 2);
    // The spy is made before flooding so the disconnected signal cannot come before it exists.
    QSignalSpy closed(&flooder.socket, &QTcpSocket::disconnected);

    // A start byte opens a frame that never ends, so every byte after it stays buffered.
    flooder.send("\x0bMSH|");
    const QByteArray block(1024 * 1024, 'x');
    // Writes 1 MiB blocks while the count is at most the cap, so the total ends just past it. The
    // writes only queue in the socket and go out as the wait below turns the event loop.
    for (qsizetype sent = 0; sent <= ListenerService::maxConnectionBuffer; sent += block.size())
        flooder.socket.write(block);
    // The spy's wait misses a disconnect that has already happened, hence the state check as well.
    QVERIFY(closed.wait(30000) || flooder.socket.state() == QAbstractSocket::UnconnectedState);
    QVERIFY(diagnostics.contains(
            QStringLiteral("Connection buffer limit exceeded, closing: 127.0.0.1")));
    QTRY_COMPARE(service->connectionCount(), 1);
    // The flooder's bytes are freed with its connection, and the other connection goes on being
    // served.
    QCOMPARE(service->bufferedBytes(), 0);

    other.send(frame("MSH|still served"));
    QTRY_COMPARE(packets.size(), 1);
    QCOMPARE(packets.at(0)->rawData(), QStringLiteral("MSH|still served"));
    QTRY_COMPARE(other.ackCount(), 1);
}

void tst_ListenerTcp::restartAfterStop()
{
    startService();
    service->stop();
    // Clearing status makes the second startService wait for the new start's report instead of
    // returning on the old text.
    status.clear();
    const quint16 port = startService();
    QVERIFY(service->isRunning());
    Peer peer;
    QVERIFY(peer.connectTo(port));
    peer.send(frame("MSH|again"));
    QTRY_COMPARE(packets.size(), 1);
}

void tst_ListenerTcp::streamDeliversAfterPublisherReturns()
{
    PacketStream stream;
    QStringList seen;
    stream.subscribe(this,
                     [&](const std::shared_ptr<const Packet> &p) { seen.append(p->rawData()); });
    stream.publish(std::make_shared<Packet>("t", "TCP", "127.0.0.1", "MSH|1"));
    stream.publish(std::make_shared<Packet>("t", "TCP", "127.0.0.1", "MSH|2"));
    // publish does not call subscribers itself: both packets are still pending when it returns.
    QVERIFY(seen.isEmpty());
    QStringList late;
    // A subscriber added after publishing is not given the packets published before it.
    stream.subscribe(this,
                     [&](const std::shared_ptr<const Packet> &p) { late.append(p->rawData()); });
    QTRY_COMPARE(seen, QStringList({"MSH|1", "MSH|2"}));
    QVERIFY(late.isEmpty());
}

void tst_ListenerTcp::streamCancelledSubscription()
{
    PacketStream stream;
    int packetsSeen = 0;
    int ends = 0;
    const auto handle = stream.subscribe(
            this, [&](const std::shared_ptr<const Packet> &) { ++packetsSeen; }, [&] { ++ends; });
    // Disconnecting the handle that subscribe returned cancels both the packet callback and the
    // end callback.
    QObject::disconnect(handle);
    stream.publish(std::make_shared<Packet>("t", "TCP", "127.0.0.1", "MSH|1"));
    stream.close();
    // Gives any queued delivery time to run before checking that none did.
    QTest::qWait(50);
    QCOMPARE(packetsSeen, 0);
    QCOMPARE(ends, 0);
}

void tst_ListenerTcp::disposeEndsStream()
{
    int ends = 0;
    int seen = 0;
    service->packetStream()->subscribe(
            this, [&](const std::shared_ptr<const Packet> &) { ++seen; }, [&] { ++ends; });
    startService();
    // dispose stops the listener and closes its packet stream, and the end callback runs once.
    service->dispose();
    QVERIFY(!service->isRunning());
    QVERIFY(service->packetStream()->isClosed());
    QTRY_COMPARE(ends, 1);
    // Publishing after the close reaches no subscriber.
    service->packetStream()->publish(std::make_shared<Packet>("t", "TCP", "1.2.3.4", "MSH|x"));
    QTest::qWait(20);
    QCOMPARE(seen, 0);
}

// A core application without widgets is enough for these tests.
QTEST_GUILESS_MAIN(tst_ListenerTcp)
#include "tst_listener_tcp.moc"
