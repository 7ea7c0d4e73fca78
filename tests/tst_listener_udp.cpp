/*
 * Tests the UDP side of ListenerService through the ListenerTest fixture, which supplies
 * `service`, the `status` text and the received `packets`. Most tests go through startService,
 * which turns auto-ack on, starts on port 0 and waits for the status callback; they then send
 * datagrams from a QUdpSocket to the port the system actually bound and wait for packets to
 * appear. The status text repeats the address and port exactly as passed, so it reads ":0" while
 * boundPort gives the real port. The remaining tests check the failure paths, stopping, the
 * receive buffer and that UDP never sends an answer in any ACK mode.
 */
#include "models/packet.h"
#include "services/diagnostics.h"
#include "services/listener_service.h"
#include "support/address_rows.h"
#include "support/listener_test.h"

#include <QTest>
#include <QUdpSocket>

#include <memory>

// Lets AckMode serve as a QTest data column in neverAnswered_data.
Q_DECLARE_METATYPE(AckMode)

class tst_ListenerUdp : public ListenerTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startReportsListening();
    void anyAddress();
    void statusShowsTheAddressAsGiven_data();
    void statusShowsTheAddressAsGiven();
    void secondStartOpensNothing();
    void receiveBufferIsAskedFor();
    void datagrams_data();
    void datagrams();
    void severalDatagramsInOrder();
    void neverAnswered_data();
    void neverAnswered();
    void ipv6Sender();
    void portInUse();
    void portOutOfRange();
    void stopClosesSocket();

private:
    // Starts on port 0 so the system picks a free port; returns the port actually bound, read once
    // the status callback has fired.
    quint16 startService(const QString &ip = QStringLiteral("127.0.0.1"));
    void sendDatagram(const QByteArray &payload, quint16 port);

    // Shared sender for every test; it is bound implicitly by its first writeDatagram, or
    // explicitly in neverAnswered so that any answer would queue on it.
    QUdpSocket sender;
};

void tst_ListenerUdp::init()
{
    makeListener();
}

void tst_ListenerUdp::cleanup()
{
    endListener();
    // Drops any binding the sender took, so no port or queued datagram carries into the next test.
    sender.abort();
}

quint16 tst_ListenerUdp::startService(const QString &ip)
{
    // Auto-ack is on for every test started here, which is what lets neverAnswered show that no
    // reply goes out even then.
    service->setAutoAck(true);
    service->startUDP(ip, 0, [this](const QString &text) { status = text; });
    // QTRY_VERIFY returns from the enclosing function on failure, which only compiles in a void
    // function; the immediately called lambda gives it one, so this method can still return a
    // port.
    [&] {
        QTRY_VERIFY(!status.isEmpty());
    }();
    return service->boundPort();
}

void tst_ListenerUdp::sendDatagram(const QByteArray &payload, quint16 port)
{
    // writeDatagram returns the number of bytes sent, or -1 on failure, so comparing with the
    // payload size catches both a failed send and a short one.
    QCOMPARE(sender.writeDatagram(payload, QHostAddress::LocalHost, port), payload.size());
}

void tst_ListenerUdp::startReportsListening()
{
    bool called = false;
    service->startUDP("127.0.0.1", 0, [&](const QString &text) {
        called = true;
        status = text;
    });
    // The callback comes later through the event loop, never from inside startUDP itself.
    QVERIFY(!called);
    QTRY_VERIFY(called);
    // The status keeps the requested port 0, not the bound one.
    QCOMPARE(status, QStringLiteral("UDP listening on 127.0.0.1:0"));
    QVERIFY(service->isRunning());
    QVERIFY(service->boundPort() != 0);
}

void tst_ListenerUdp::anyAddress()
{
    const quint16 port = startService("0.0.0.0");
    QCOMPARE(status, QStringLiteral("UDP listening on 0.0.0.0:0"));
    sendDatagram("MSH|x", port);
    QTRY_COMPARE(packets.size(), 1);
    QCOMPARE(packets.at(0)->sourceIp(), QStringLiteral("127.0.0.1"));
}

void tst_ListenerUdp::statusShowsTheAddressAsGiven_data()
{
    addListenAddressRows();
}

void tst_ListenerUdp::statusShowsTheAddressAsGiven()
{
    QFETCH(QString, ip);
    QFETCH(QString, peer);
    QFETCH(QString, sourceIp);
    QUdpSocket probe;
    // Every row is skipped when no socket can bind the IPv6 loopback.
    if (!probe.bind(QHostAddress::LocalHostIPv6, 0))
        QSKIP("No IPv6 loopback on this machine");
    const quint16 port = startService(ip);
    QCOMPARE(status, QStringLiteral("UDP listening on ") + ip + QStringLiteral(":0"));
    // 5 is the length of "MSH|x".
    QCOMPARE(sender.writeDatagram("MSH|x", QHostAddress(peer), port), 5);
    QTRY_COMPARE(packets.size(), 1);
    QCOMPARE(packets.at(0)->sourceIp(), sourceIp);
}

void tst_ListenerUdp::secondStartOpensNothing()
{
    const quint16 port = startService();
    QString second;
    service->startUDP("127.0.0.1", 0, [&](const QString &text) { second = text; });
    // The second start reports through its own callback and leaves the first socket on its port.
    QTRY_COMPARE(second, QStringLiteral("UDP Error: Already listening"));
    QCOMPARE(service->boundPort(), port);
    service->stop();
    QCOMPARE(service->boundPort(), 0);
    // Nothing holds the port any more.
    QUdpSocket again;
    // DontShareAddress makes this bind fail while any socket still holds the port, so success
    // shows that stop released it.
    QVERIFY2(again.bind(QHostAddress::LocalHost, port, QUdpSocket::DontShareAddress),
             qPrintable(again.errorString()));
}

void tst_ListenerUdp::receiveBufferIsAskedFor()
{
    // What the system grants a socket that asks for the same (it caps the request at its own
    // ceiling), against what it gives one that does not ask.
    QUdpSocket asking;
    QVERIFY(asking.bind(QHostAddress::LocalHost, 0));
    const int byDefault =
            asking.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    asking.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                           ListenerService::udpReceiveBuffer);
    const int granted = asking.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    startService();
    // Equal to what the asking socket was granted, so the service asked for udpReceiveBuffer too,
    // capped by the system the same way.
    QCOMPARE(service->udpReceiveBufferGranted(), granted);
    QVERIFY(service->udpReceiveBufferGranted() >= byDefault);
    service->stop();
    // Reported as 0 once the socket is closed.
    QCOMPARE(service->udpReceiveBufferGranted(), 0);
}

void tst_ListenerUdp::datagrams_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("error");

    // The framing bytes around the message are not stripped; rawData holds them as sent.
    QTest::newRow("MLLP frame keeps its bytes")
            << QByteArray("\x0bMSH|^~\\&|A|B|C|D|E||ORU^R01|1|P|2.3\x1c\r") << true << QString();
    // An empty datagram still yields a packet, marked invalid.
    QTest::newRow("empty datagram") << QByteArray() << false << "Missing MSH segment";
    QTest::newRow("two messages in one datagram")
            << QByteArray("MSH|^~\\&|A|B|C|D|E||ADT^A01|1|P|2.5\rMSH|^~\\&|A|B|C|D|E||ADT^A01|2|P|"
                          "2.5")
            << true << QString();
    QTest::newRow("not beginning with MSH still a packet")
            << QByteArray(" hello") << false << "Missing MSH segment";
    // Bytes above 0x7f become one character each, so the text length equals the datagram length.
    QTest::newRow("Latin-1 bytes")
            << QByteArray("MSH|\xe9\xff|") << false << "Incomplete MSH fields";
}

void tst_ListenerUdp::datagrams()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);
    QFETCH(QString, error);
    sendDatagram(payload, startService());
    QTRY_COMPARE(packets.size(), 1);
    const Packet &packet = *packets.at(0);
    // Each byte is read as one Latin-1 character.
    QCOMPARE(packet.rawData(), QString::fromLatin1(payload));
    QCOMPARE(packet.rawData().size(), payload.size());
    QCOMPARE(packet.protocol(), QStringLiteral("UDP"));
    QCOMPARE(packet.sourceIp(), QStringLiteral("127.0.0.1"));
    QCOMPARE(packet.isValid(), valid);
    if (!valid)
        QCOMPARE(packet.errorMessage(), std::optional<QString>(error));
}

void tst_ListenerUdp::severalDatagramsInOrder()
{
    const quint16 port = startService();
    for (int i = 0; i < 20; ++i)
        sendDatagram("MSH|" + QByteArray::number(i), port);
    QTRY_COMPARE(packets.size(), 20);
    // Packets are listed in the order their datagrams were sent.
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(packets.at(i)->rawData(), QStringLiteral("MSH|%1").arg(i));
        QCOMPARE(packets.at(i)->sourceIp(), QStringLiteral("127.0.0.1"));
    }
}

void tst_ListenerUdp::neverAnswered_data()
{
    QTest::addColumn<AckMode>("mode");
    QTest::newRow("fixed") << AckMode::Fixed;
    QTest::newRow("accept") << AckMode::Accept;
    QTest::newRow("validate") << AckMode::Validate;
    QTest::newRow("reject") << AckMode::Reject;
}

void tst_ListenerUdp::neverAnswered()
{
    QFETCH(AckMode, mode);
    // Bound before sending, so a reply addressed to its port would queue here.
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    service->setAckMode(mode);
    const quint16 port = startService();
    // Auto-ack is on, yet nothing comes back in any mode.
    QVERIFY(service->autoAck());
    sendDatagram("MSH|^~\\&|A|B|C|D|E||ORU^R01|1|P|2.3", port);
    sendDatagram("MSH|^~\\&|A|B|C|D|E||ORU^R01|2|P|2.3", port);
    QTRY_COMPARE(packets.size(), 2);
    // An answer sent with the first packet would be here by the time the second was taken.
    QTest::qWait(50);
    QVERIFY(!sender.hasPendingDatagrams());
}

void tst_ListenerUdp::ipv6Sender()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHostIPv6, 0))
        QSKIP("No IPv6 loopback on this machine");
    const quint16 port = startService("::1");
    QCOMPARE(status, QStringLiteral("UDP listening on ::1:0"));
    // Sent from the socket bound to ::1, so the packet's source is ::1; 6 is the length of
    // "MSH|v6".
    QCOMPARE(probe.writeDatagram("MSH|v6", QHostAddress::LocalHostIPv6, port), 6);
    QTRY_COMPARE(packets.size(), 1);
    QCOMPARE(packets.at(0)->sourceIp(), QStringLiteral("::1"));
}

void tst_ListenerUdp::portInUse()
{
    QUdpSocket blocker;
    // Holds the port exclusively, so the service's bind on it must fail.
    QVERIFY(blocker.bind(QHostAddress::LocalHost, 0, QUdpSocket::DontShareAddress));
    service->startUDP("127.0.0.1", blocker.localPort(),
                      [this](const QString &text) { status = text; });
    QTRY_VERIFY(!status.isEmpty());
    QVERIFY2(status.startsWith("UDP Error: "), qPrintable(status));
    // A failed start leaves the service stopped.
    QVERIFY(!service->isRunning());
}

void tst_ListenerUdp::portOutOfRange()
{
    // 70000 is above 65535, the largest UDP port, and the error text names the number.
    service->startUDP("127.0.0.1", 70000, [this](const QString &text) { status = text; });
    QTRY_VERIFY(!status.isEmpty());
    QVERIFY2(status.startsWith("UDP Error: "), qPrintable(status));
    QVERIFY(status.contains("70000"));
    QVERIFY(!service->isRunning());
}

void tst_ListenerUdp::stopClosesSocket()
{
    const quint16 port = startService();
    service->stop();
    QVERIFY(!service->isRunning());
    QCOMPARE(service->boundPort(), 0);
    // Sent to the closed port; after 50 ms no packet has arrived.
    sendDatagram("MSH|late", port);
    QTest::qWait(50);
    QCOMPARE(packets.size(), 0);
    // The port is free again for a new start.
    QUdpSocket again;
    QVERIFY2(again.bind(QHostAddress::LocalHost, port, QUdpSocket::DontShareAddress),
             qPrintable(again.errorString()));
}

QTEST_GUILESS_MAIN(tst_ListenerUdp)
#include "tst_listener_udp.moc"
