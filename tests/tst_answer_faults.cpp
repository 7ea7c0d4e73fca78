// Answer faults: what a sender sees on a real socket when the listener answers late, not at all,
// wrongly or in pieces on purpose, and that nothing else changes.

#include "harness/tls_fixture.h"
#include "l10n/app_localizations.h"
#include "models/packet.h"
#include "pages/packet_list_model.h"
#include "services/ack_builder.h"
#include "services/answer_faults.h"
#include "services/listener_service.h"
#include "services/reception.h"
#include "support/frames.h"
#include "support/listener_test.h"
#include "support/services.h"
#include "support/tls_client.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

// Lets the AnswerFault enum travel in QTest data columns and through QFETCH, which need a
// registered meta type; without it the fault columns of the data functions would not compile.
Q_DECLARE_METATYPE(AnswerFault)

namespace {

// Builds an HL7 result message whose MSH-10 control ID is "CID" followed by n, so message 3
// carries CID3; each test finds its answer by looking for that ID after "MSA|AA|". Segments are
// joined by a bare carriage return.
QByteArray faultMessage(int n)
{
    return QByteArrayLiteral("MSH|^~\\&|DEV|ICU|LIS|LAB|20240101120000||ORU^R01|CID") +
            QByteArray::number(n) + QByteArrayLiteral("|P|2.5\rPID|1||12345");
}

// A sender that notes every read with the time it came, from its own clock.
class ReadingPeer
{
public:
    // Wires the read and disconnect handlers, then starts the clock just before waiting, so every
    // time noted by the handlers and by send() is on one clock and their differences measure how
    // long an answer took. Gives false when no connection is made within five seconds.
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        // One entry per readyRead, not per answer: the Split case relies on this to see the two
        // halves of one answer as two reads.
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] {
            reads.append({clock.elapsed(), socket.readAll()});
        });
        // Left at -1 until the listener drops the connection; the Close case waits for it to turn
        // non-negative.
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket,
                         [this] { closedAtMs = clock.elapsed(); });
        clock.start();
        return socket.waitForConnected(5000);
    }
    // Sends and gives the time it was sent.
    qint64 send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
        return clock.elapsed();
    }
    // Joins all reads in arrival order, so an answer that came in pieces is compared as one
    // stream.
    QByteArray received() const
    {
        QByteArray all;
        for (const auto &read : reads)
            all += read.second;
        return all;
    }
    // Counts MLLP end blocks, 0x1C then 0x0D, so an answer counts only once its last bytes have
    // come: the first half of a split answer adds nothing, and an unframed answer never counts.
    qsizetype frames() const { return received().count("\x1c\r"); }

    QTcpSocket socket;
    QElapsedTimer clock;
    QList<QPair<qint64, QByteArray>> reads;
    qint64 closedAtMs = -1;
};

} // namespace

// Runs a real listener service on a loopback port and checks each answer fault from the sender's
// side; the service, the recorded packets, the status text and the diagnostics used below come
// from ListenerTest, set up in init and ended in cleanup.
class tst_AnswerFaults : public ListenerTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void everyNthMessageGetsTheFault_data();
    void everyNthMessageGetsTheFault();
    void faultOnTheWire_data();
    void faultOnTheWire();
    void delayKeepsTheOrderOfOneConnection();
    void delayedConnectionDoesNotHoldAnotherBack();
    void defaultsChangeNothingOnTheWire();
    void faultsNeedAutoAck();
    void faultsLeaveThePacketsAsTheyAre();
    void countStartsAgainAtEachStart();
    void splitAndDelayOverTls();

    void statusSaysFaultsAreOn_data();
    void statusSaysFaultsAreOn();
    void rowTooltipNamesTheFault();

private:
    quint16 startService(const AnswerFaults &faults);
};

// English first, so that status texts compared in the tests read as in the English table whatever
// an earlier test left set.
void tst_AnswerFaults::init()
{
    AppLocalizations::setCurrent(QStringLiteral("en"));
    makeListener();
}

void tst_AnswerFaults::cleanup()
{
    endListener();
}

// Auto ACK in Accept mode gives every message an AA answer that mirrors its control ID, which is
// what the faults are measured against. Port 0 lets the system pick a free port, read back with
// boundPort(). The status is cleared first so the wait below ends on this start's callback rather
// than on an earlier one.
quint16 tst_AnswerFaults::startService(const AnswerFaults &faults)
{
    service->setAutoAck(true);
    service->setAckMode(AckMode::Accept);
    service->setAnswerFaults(faults);
    status.clear();
    service->startTCP("127.0.0.1", 0, [this](const QString &text) { status = text; });
    // QTRY_VERIFY leaves its function with a bare return on failure, which cannot compile in a
    // function returning quint16; the lambda gives it a void function to leave, and the test is
    // still marked failed.
    [&] {
        QTRY_VERIFY(!status.isEmpty());
    }();
    return service->boundPort();
}

// Checks only the counting rule, for messages 1 to 6: every Nth message gets the fault and the
// others only the delay. For every 3 with 40 ms, messages 3 and 6 are closed while 1, 2, 4 and 5
// are delayed, hence "001001" and 4. Every 7 reaches no fault in six messages, so all six are
// delayed; every 0 acts like every 1.
void tst_AnswerFaults::everyNthMessageGetsTheFault_data()
{
    QTest::addColumn<int>("every");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("faulted"); // of messages 1 to 6, which get the fault
    QTest::addColumn<int>("delayed");     // how many of them are delayed
    QTest::newRow("every message") << 1 << 0 << "111111" << 0;
    QTest::newRow("every 2nd") << 2 << 0 << "010101" << 0;
    QTest::newRow("every 3rd, delayed") << 3 << 40 << "001001" << 4;
    QTest::newRow("every 7th: none of six") << 7 << 40 << "000000" << 6;
    QTest::newRow("every 0 reads as 1") << 0 << 0 << "111111" << 0;
}

// Calls appliedTo directly, with no socket, so a wrong count shows here apart from any timing on
// the wire. Messages are numbered from 1.
void tst_AnswerFaults::everyNthMessageGetsTheFault()
{
    QFETCH(int, every);
    QFETCH(int, delayMs);
    QFETCH(QString, faulted);
    QFETCH(int, delayed);
    // Close writes nothing: it is never delayed.
    const AnswerFaults faults {delayMs, AnswerFault::Close, every};
    QString seen;
    int delays = 0;
    for (quint64 n = 1; n <= 6; ++n) {
        const AppliedFault applied = faults.appliedTo(n);
        seen += applied.fault == AnswerFault::Close ? u'1' : u'0';
        // A message counts as delayed only when its applied delay equals the configured one and
        // that is above zero, so rows without a delay always expect 0.
        delays += applied.delayMs == delayMs && delayMs > 0 ? 1 : 0;
    }
    QCOMPARE(seen, faulted);
    QCOMPARE(delays, delayed);
}

// Each fault alone on every message, and some with every 2 or 3 plus a delay, so that the messages
// before the faulted one are checked to be answered plainly but late.
void tst_AnswerFaults::faultOnTheWire_data()
{
    QTest::addColumn<AnswerFault>("fault");
    QTest::addColumn<int>("every");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("delay only") << AnswerFault::None << 1 << 300;
    QTest::newRow("noAnswer") << AnswerFault::NoAnswer << 1 << 0;
    QTest::newRow("noAnswer every 3rd") << AnswerFault::NoAnswer << 3 << 0;
    QTest::newRow("close") << AnswerFault::Close << 1 << 0;
    QTest::newRow("close every 2nd, delayed") << AnswerFault::Close << 2 << 150;
    QTest::newRow("wrongControlId") << AnswerFault::WrongControlId << 1 << 0;
    QTest::newRow("wrongControlId every 2nd, delayed") << AnswerFault::WrongControlId << 2 << 200;
    QTest::newRow("split") << AnswerFault::Split << 1 << 0;
    QTest::newRow("split every 3rd") << AnswerFault::Split << 3 << 0;
    QTest::newRow("unframed") << AnswerFault::Unframed << 1 << 0;
    QTest::newRow("unframed every 2nd, delayed") << AnswerFault::Unframed << 2 << 100;
}

// Sends every-1 plain messages and checks each gets its own AA after at least the delay, then
// sends the Nth and checks what the sender sees of its answer in the case for its fault. For every
// 3 that is messages 1 and 2 answered plainly and message 3 faulted.
void tst_AnswerFaults::faultOnTheWire()
{
    QFETCH(AnswerFault, fault);
    QFETCH(int, every);
    QFETCH(int, delayMs);
    ReadingPeer peer;
    QVERIFY(peer.connectTo(startService(AnswerFaults {delayMs, fault, every})));

    // The messages before the Nth are answered as ever, after the delay.
    for (int n = 1; n < every; ++n) {
        const qint64 sent = peer.send(frame(faultMessage(n)));
        QTRY_COMPARE(peer.frames(), n);
        QVERIFY(peer.reads.constLast().first - sent >= delayMs);
        QVERIFY(peer.received().endsWith("\rMSA|AA|CID" + QByteArray::number(n) + "\r\x1c\r"));
    }
    // Snapshot of all bytes and reads so far, so that answerOf() below holds only the Nth answer
    // and the Split case counts only its reads.
    const QByteArray before = peer.received();
    const qsizetype readsBefore = peer.reads.size();
    const int n = every;
    const QByteArray controlId = "CID" + QByteArray::number(n);
    const qint64 sent = peer.send(frame(faultMessage(n)));
    QTRY_COMPARE(packets.size(), n);
    // The fault actually applied is stored on the packet, and it leaves the message's own validity
    // alone.
    QCOMPARE(packets.constLast()->answerFault().fault, fault);
    QVERIFY(packets.constLast()->isValid());

    // What the sender sees of the Nth answer; an upper bound as loose as a loaded machine needs.
    const auto waitForBytes = [&](qsizetype size) {
        QTRY_VERIFY_WITH_TIMEOUT(peer.received().size() - before.size() >= size, delayMs + 5000);
    };
    const auto answerOf = [&] {
        return peer.received().mid(before.size());
    };
    switch (fault) {
    case AnswerFault::None: {
        QTRY_COMPARE(peer.frames(), n);
        const qint64 took = peer.reads.constLast().first - sent;
        // Bounds the answer between the delay and two seconds past it, so a delay not kept or a
        // wait far too long both fail, while a slow machine still passes.
        QVERIFY2(took >= delayMs && took < delayMs + 2000, QByteArray::number(took));
        QVERIFY(answerOf().startsWith('\x0b'));
        QVERIFY(answerOf().endsWith("\rMSA|AA|" + controlId + "\r\x1c\r"));
        break;
    }
    case AnswerFault::NoAnswer: {
        // 600 ms without a single readyRead stands for no answer; message n+1 must then still be
        // read and recorded, showing the listener kept the connection.
        QSignalSpy readable(&peer.socket, &QTcpSocket::readyRead);
        QVERIFY(!readable.wait(600));
        QCOMPARE(peer.received(), before);
        // The connection stays and goes on being read.
        QCOMPARE(peer.socket.state(), QAbstractSocket::ConnectedState);
        peer.send(frame(faultMessage(n + 1)));
        QTRY_COMPARE(packets.size(), n + 1);
        break;
    }
    case AnswerFault::Close:
        QTRY_VERIFY(peer.closedAtMs >= 0);
        // Closed at once, not after the delay: there is no answer to hold.
        QCOMPARE(peer.received(), before);
        break;
    // The answer is framed and accepting, but its MSA carries the control ID with an X added, CID2
    // becoming CID2X; the controlIdOf check confirms the message itself held CID2, so the X comes
    // from the fault alone.
    case AnswerFault::WrongControlId: {
        QTRY_COMPARE(peer.frames(), n);
        QVERIFY(peer.reads.constLast().first - sent >= delayMs);
        const QByteArray answer = answerOf();
        QVERIFY2(answer.startsWith('\x0b') && answer.endsWith("\x1c\r"), answer.constData());
        QVERIFY2(answer.contains("\rMSA|AA|" + controlId + "X\r"), answer.constData());
        QCOMPARE(AnswerPlan::controlIdOf(QString::fromLatin1(faultMessage(n))),
                 QString::fromLatin1(controlId));
        break;
    }
    case AnswerFault::Split: {
        QTRY_COMPARE(peer.frames(), n);
        // Two reads, the second one the gap after the first.
        QCOMPARE(peer.reads.size(), readsBefore + 2);
        // The gap runs from the first read after the snapshot to the last; 20 ms under splitGapMs
        // is allowed for timer slack. The first half must hold no end block, and a single start
        // block shows the halves form one answer, not two.
        const qint64 gap = peer.reads.constLast().first - peer.reads.at(readsBefore).first;
        QVERIFY2(gap >= AnswerFaults::splitGapMs - 20, QByteArray::number(gap));
        QVERIFY(!peer.reads.at(readsBefore).second.contains("\x1c\r"));
        const QByteArray answer = answerOf();
        QVERIFY(answer.startsWith('\x0b'));
        QVERIFY(answer.endsWith("\rMSA|AA|" + controlId + "\r\x1c\r"));
        QCOMPARE(answer.count('\x0b'), 1);
        break;
    }
    case AnswerFault::Unframed: {
        // An unframed answer is never counted by frames(), so the wait is on bytes and then on its
        // ending; it must start with an MSH whose sending and receiving sides are swapped from the
        // message's, and carry neither 0x0B nor 0x1C.
        waitForBytes(1);
        QTRY_VERIFY(answerOf().endsWith("\rMSA|AA|" + controlId + "\r"));
        QVERIFY(peer.reads.constLast().first - sent >= delayMs);
        const QByteArray answer = answerOf();
        QVERIFY2(answer.startsWith("MSH|^~\\&|LIS|LAB|DEV|ICU|"), answer.constData());
        QVERIFY(!answer.contains('\x0b') && !answer.contains('\x1c'));
        break;
    }
    }
    // Whatever the fault, the listener must note no diagnostic of its own.
    QVERIFY2(diagnostics.isEmpty(), qPrintable(diagnostics.join(u'\n')));
}

void tst_AnswerFaults::delayKeepsTheOrderOfOneConnection()
{
    // Delayed, split and then (faults turned off meanwhile) plain answers on one connection go
    // out in the order of their messages.
    ReadingPeer peer;
    // Split every 2nd with 300 ms: message 2 is split, 1 and 3 only delayed, all three sent in one
    // write. Turning faults off before message 4 must not let its plain answer overtake the held
    // ones.
    QVERIFY(peer.connectTo(startService(AnswerFaults {300, AnswerFault::Split, 2})));
    const qint64 sent =
            peer.send(frame(faultMessage(1)) + frame(faultMessage(2)) + frame(faultMessage(3)));
    QTRY_COMPARE(packets.size(), 3);
    service->setAnswerFaults(AnswerFaults {});
    peer.send(frame(faultMessage(4)));
    QTRY_COMPARE(packets.size(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(peer.frames(), 4, 10000);
    QVERIFY(peer.reads.constFirst().first - sent >= 300);
    // Splitting on the start block gives an empty piece before the first answer, hence five pieces
    // for four answers, checked to end with CID1 to CID4 in order.
    const QList<QByteArray> answers = peer.received().split('\x0b');
    QCOMPARE(answers.size(), 5);
    for (int n = 1; n <= 4; ++n)
        QVERIFY2(answers.at(n).endsWith("\rMSA|AA|CID" + QByteArray::number(n) + "\r\x1c\r"),
                 answers.at(n).constData());
}

// The first connection's answer is held 3000 ms; the second connection, opened after faults are
// turned off, must be answered while that one still waits, and the held answer must still arrive
// later with its own control ID.
void tst_AnswerFaults::delayedConnectionDoesNotHoldAnotherBack()
{
    ReadingPeer held;
    QVERIFY(held.connectTo(startService(AnswerFaults {3000, AnswerFault::None, 1})));
    held.send(frame(faultMessage(1)));
    QTRY_COMPARE(packets.size(), 1);
    // The next connection's answer is not delayed: it goes out while the first one still waits.
    service->setAnswerFaults(AnswerFaults {});
    ReadingPeer other;
    QVERIFY(other.connectTo(service->boundPort()));
    other.send(frame(faultMessage(2)));
    QTRY_COMPARE(other.frames(), 1);
    QVERIFY(other.received().endsWith("\rMSA|AA|CID2\r\x1c\r"));
    QCOMPARE(held.frames(), 0);
    QCOMPARE(packets.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(held.frames(), 1, 10000);
    QVERIFY(held.received().endsWith("\rMSA|AA|CID1\r\x1c\r"));
}

// With default faults nothing is on, and each answer must equal byte for byte what AckBuilder
// makes in Accept mode for the same packet; the time inside the answer is read back from the
// answer, since it cannot be known in advance. Three answers split on 0x0B give four pieces, and
// the start byte is put back before comparing.
void tst_AnswerFaults::defaultsChangeNothingOnTheWire()
{
    ReadingPeer peer;
    QVERIFY(peer.connectTo(startService(AnswerFaults {})));
    QVERIFY(!service->answerFaults().isOn());
    for (int n = 1; n <= 3; ++n) {
        peer.send(frame(faultMessage(n)));
        QTRY_COMPARE(peer.frames(), n);
    }
    QTRY_COMPARE(packets.size(), 3);
    const QList<QByteArray> answers = peer.received().split('\x0b');
    QCOMPARE(answers.size(), 4);
    for (int n = 1; n <= 3; ++n) {
        const QByteArray answer = '\x0b' + answers.at(n);
        const auto now = answerTime(answer);
        QVERIFY(now.has_value());
        QCOMPARE(answer, AckBuilder::frame(AckMode::Accept, *packets.at(n - 1), *now));
        QCOMPARE(packets.at(n - 1)->answerFault(), AppliedFault {});
    }
}

void tst_AnswerFaults::faultsNeedAutoAck()
{
    // Without Auto ACK nothing is answered, faults or not: no close either, no fault noted.
    ReadingPeer peer;
    // Auto ACK is turned off after the start, so the faults stay set while the answering path is
    // not taken.
    QVERIFY(peer.connectTo(startService(AnswerFaults {100, AnswerFault::Close, 1})));
    service->setAutoAck(false);
    peer.send(frame(faultMessage(1)) + frame(faultMessage(2)));
    QTRY_COMPARE(packets.size(), 2);
    QSignalSpy readable(&peer.socket, &QTcpSocket::readyRead);
    QVERIFY(!readable.wait(300));
    QCOMPARE(peer.socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(packets.at(0)->answerFault(), AppliedFault {});
    QCOMPARE(packets.at(1)->answerFault(), AppliedFault {});
}

// Faults act on the answer only: a packet received under a fault must validate, serialize and show
// in the list exactly like a plain packet built from the same bytes and time. The second message
// is a cut-off header, invalid, yet it is still answered and still notes the fault.
void tst_AnswerFaults::faultsLeaveThePacketsAsTheyAre()
{
    ReadingPeer peer;
    QVERIFY(peer.connectTo(startService(AnswerFaults {50, AnswerFault::WrongControlId, 1})));
    const QByteArray invalid = "MSH|^~\\&|DEV";
    peer.send(frame(faultMessage(1)) + frame(invalid));
    QTRY_COMPARE(packets.size(), 2);
    QTRY_COMPARE(peer.frames(), 2);
    const QList<QByteArray> sent = {faultMessage(1), invalid};
    for (int i = 0; i < 2; ++i) {
        const Packet &got = *packets.at(i);
        QCOMPARE(got.answerFault(), (AppliedFault {AnswerFault::WrongControlId, 50}));
        const auto plain = Packet::receivedBytes(got.timestamp(), QStringLiteral("TCP"),
                                                 QStringLiteral("127.0.0.1"), sent.at(i));
        QCOMPARE(got.isValid(), plain->isValid());
        QCOMPARE(got.errorMessage(), plain->errorMessage());
        QCOMPARE(got.toJson().dump(), plain->toJson().dump());
        QCOMPARE(PacketListModel::rowText(got), PacketListModel::rowText(*plain));
    }
    QVERIFY(!packets.at(1)->isValid());
}

// Every 2nd message goes unanswered, so in the first run message 1 is answered. After stop and a
// new start the next message must count as 1 again and be answered; had the count gone on, it
// would be message 2, get no answer, and the frame wait would fail.
void tst_AnswerFaults::countStartsAgainAtEachStart()
{
    ReadingPeer first;
    QVERIFY(first.connectTo(startService(AnswerFaults {0, AnswerFault::NoAnswer, 2})));
    first.send(frame(faultMessage(1)));
    QTRY_COMPARE(first.frames(), 1);
    service->stop();
    // Message 1 of the new run: answered, although it is the second since the first start.
    ReadingPeer second;
    QVERIFY(second.connectTo(startService(AnswerFaults {0, AnswerFault::NoAnswer, 2})));
    second.send(frame(faultMessage(2)));
    QTRY_COMPARE(second.frames(), 1);
    QCOMPARE(packets.constLast()->answerFault(), AppliedFault {});
}

void tst_AnswerFaults::splitAndDelayOverTls()
{
    // Held answers go through the encryption like any other: two records, the gap between them.
    TlsFixture fixture;
    // make() gives a reason when the certificates cannot be made, and the test is then skipped
    // rather than failed.
    if (const QString why = fixture.make(); !why.isEmpty())
        QSKIP(qPrintable(why));
    service->setTls(TlsSettings {fixture.certificate("server"), fixture.key("server"), {}});
    const quint16 port = startService(AnswerFaults {150, AnswerFault::Split, 1});
    // The status ending shows the listener took the TLS settings, so the reads below are of
    // encrypted traffic.
    QVERIFY2(status.endsWith(QStringLiteral(" with TLS")), qPrintable(status));
    TlsClient client(fixture);
    QElapsedTimer clock;
    QList<QPair<qint64, qsizetype>> reads;
    // After the client's own handler: `received` already holds the read.
    connect(&client.socket, &QSslSocket::readyRead, this, [&] {
        reads.append({clock.elapsed(), client.received.size()});
    });
    client.connectTo(port);
    QTRY_VERIFY(client.socket.isEncrypted());
    // The clock starts after the handshake, so the first read's time holds the 150 ms delay but
    // not the connection setup; exactly two reads are expected, the second at least splitGapMs
    // less 20 ms after the first.
    clock.start();
    client.send(frame(faultMessage(1)));
    QTRY_COMPARE_WITH_TIMEOUT(client.ackCount(), 1, 10000);
    QCOMPARE(reads.size(), 2);
    QVERIFY2(reads.at(0).first >= 150, QByteArray::number(reads.at(0).first));
    QVERIFY2(reads.at(1).first - reads.at(0).first >= AnswerFaults::splitGapMs - 20,
             QByteArray::number(reads.at(1).first - reads.at(0).first));
    QVERIFY(client.received.startsWith('\x0b'));
    QVERIFY(client.received.endsWith("\rMSA|AA|CID1\r\x1c\r"));
}

// The status gains a suffix, in the current language, when a delay or a fault is set, and none
// when both are off or when Auto ACK is off.
void tst_AnswerFaults::statusSaysFaultsAreOn_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("autoAck");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<AnswerFault>("fault");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("off") << "en" << true << 0 << AnswerFault::None << "";
    QTest::newRow("delay") << "en" << true << 10 << AnswerFault::None << " · answer faults on";
    QTest::newRow("fault") << "en" << true << 0 << AnswerFault::Split << " · answer faults on";
    QTest::newRow("Turkish") << "tr" << true << 0 << AnswerFault::Close << " · yanıt hataları açık";
    QTest::newRow("without Auto ACK") << "en" << false << 10 << AnswerFault::Close << "";
}

// Goes through Reception and its configuration rather than the service, so the status text is the
// one the screens get. It ends with the configured address and port 0 as given, not the bound
// port, then the suffix.
void tst_AnswerFaults::statusSaysFaultsAreOn()
{
    QFETCH(QString, language);
    QFETCH(bool, autoAck);
    QFETCH(int, delayMs);
    QFETCH(AnswerFault, fault);
    QFETCH(QString, suffix);
    AppLocalizations::setCurrent(language);
    TestServices services;
    QVERIFY(services.isValid());
    {
        Reception reception(services.app());
        QSignalSpy finished(&reception, &Reception::startFinished);
        ReceptionConfig configuration;
        configuration.address = QStringLiteral("127.0.0.1");
        configuration.port = 0;
        configuration.autoAck = autoAck;
        configuration.answerFaults = AnswerFaults {delayMs, fault, 1};
        reception.start(configuration);
        QVERIFY(finished.wait());
        QVERIFY(reception.isRunning());
        QVERIFY2(reception.statusText().endsWith(QStringLiteral("127.0.0.1:0") + suffix),
                 qPrintable(reception.statusText()));
        reception.stop();
    }
    // Reception has been stopped and destroyed by this point, so waitForFiles() runs with nothing
    // left receiving; English is then put back for the tests that follow.
    services.waitForFiles();
    AppLocalizations::setCurrent(QStringLiteral("en"));
}

// A packet with no fault has no answer line in its tooltip; one with a Split fault and 250 ms has
// the plain tooltip plus a line naming the fault and a line with the delay, and the delay line
// follows the current language.
void tst_AnswerFaults::rowTooltipNamesTheFault()
{
    const QByteArray message = faultMessage(7);
    const auto plain =
            Packet::receivedBytes(QStringLiteral("2024-01-01 12:00:00.000"), QStringLiteral("TCP"),
                                  QStringLiteral("10.0.0.2"), message);
    const auto split =
            Packet::receivedBytes(plain->timestamp(), plain->protocol(), plain->sourceIp(), message,
                                  false, {}, AppliedFault {AnswerFault::Split, 250});
    QVERIFY(!PacketListModel::toolTip(*plain).contains(QStringLiteral("Answer")));
    QCOMPARE(PacketListModel::toolTip(*split),
             PacketListModel::toolTip(*plain) +
                     QStringLiteral("\nAnswer fault: Answer in two writes, 200 ms apart\n"
                                    "Answer delayed by 250 ms"));
    AppLocalizations::setCurrent(QStringLiteral("tr"));
    QVERIFY(PacketListModel::toolTip(*split).contains(QStringLiteral("Yanıt 250 ms geciktirildi")));
    AppLocalizations::setCurrent(QStringLiteral("en"));
}

// QTEST_MAIN makes an application object, needed here for the event loop that drives the sockets
// and timers.
QTEST_MAIN(tst_AnswerFaults)
#include "tst_answer_faults.moc"
