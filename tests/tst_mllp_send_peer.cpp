#include "models/packet.h"
#include "services/ack_builder.h"
#include "services/diagnostics.h"
#include "services/listener_service.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(AckMode)

// Another MLLP implementation as the peer: the command-line sender of python3-hl7.
class tst_MllpSendPeer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sendFile_data();
    void sendFile();

private:
    QString mllpSend;
};

namespace {

QByteArray readFile(const QString &name)
{
    QFile file(QStringLiteral(QUILLON_TEST_DATA_DIR "/listener/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The messages of a file of MLLP frames, as the sender cuts them.
QStringList framedMessages(const QByteArray &bytes)
{
    QStringList messages;
    for (const QByteArray &part : bytes.split('\x1c')) {
        QByteArray message = part;
        while (message.startsWith('\r') || message.startsWith('\x0b'))
            message.remove(0, 1);
        if (!message.isEmpty())
            messages.append(QString::fromLatin1(message));
    }
    return messages;
}

// The messages of a loosely kept text file: one segment per line, messages separated by blank
// lines; the sender sends each with CR between its segments.
QStringList looseMessages(const QByteArray &bytes)
{
    QStringList messages;
    const QString text = QString::fromLatin1(bytes);
    for (QString block : text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        block = block.trimmed();
        if (!block.isEmpty())
            messages.append(block.replace(u'\n', u'\r'));
    }
    return messages;
}

} // namespace

void tst_MllpSendPeer::initTestCase()
{
    mllpSend = QStandardPaths::findExecutable(QStringLiteral("mllp_send"));
    if (mllpSend.isEmpty())
        QSKIP("mllp_send (python3-hl7) is not installed");
}

void tst_MllpSendPeer::sendFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("loose");
    QTest::addColumn<AckMode>("mode");
    // MSA-1 of the standard answers (every message of the files is valid); empty for Fixed.
    QTest::addColumn<QByteArray>("code");
    QTest::newRow("file of MLLP frames")
            << "three_framed.hl7" << false << AckMode::Fixed << QByteArray();
    QTest::newRow("text file, one segment per line")
            << "two_loose.txt" << true << AckMode::Fixed << QByteArray();
    QTest::newRow("loose, accept")
            << "two_loose.txt" << true << AckMode::Accept << QByteArray("AA");
    QTest::newRow("loose, validate")
            << "two_loose.txt" << true << AckMode::Validate << QByteArray("AA");
    QTest::newRow("loose, reject")
            << "two_loose.txt" << true << AckMode::Reject << QByteArray("AR");
    QTest::newRow("frames, reject")
            << "three_framed.hl7" << false << AckMode::Reject << QByteArray("AR");
}

void tst_MllpSendPeer::sendFile()
{
    QFETCH(QString, file);
    QFETCH(bool, loose);
    QFETCH(AckMode, mode);
    QFETCH(QByteArray, code);
    const QByteArray bytes = readFile(file);
    QVERIFY(!bytes.isEmpty());
    const QStringList expected = loose ? looseMessages(bytes) : framedMessages(bytes);
    QVERIFY(expected.size() >= 2);

    Diagnostics lines;
    ListenerService service(lines);
    service.setAutoAck(true);
    service.setAckMode(mode);
    QList<std::shared_ptr<const Packet>> packets;
    service.packetStream()->subscribe(
            this, [&](const std::shared_ptr<const Packet> &packet) { packets.append(packet); });
    QString status;
    service.startTCP("127.0.0.1", 0, [&](const QString &text) { status = text; });
    QTRY_VERIFY(!status.isEmpty());
    QVERIFY2(service.isRunning(), qPrintable(status));

    QStringList arguments {"--port", QString::number(service.boundPort()), "--file",
                           QStringLiteral(QUILLON_TEST_DATA_DIR "/listener/") + file};
    if (loose)
        arguments.append("--loose");
    arguments.append("127.0.0.1");
    QProcess sender;
    QSignalSpy finished(&sender, &QProcess::finished);
    sender.start(mllpSend, arguments);
    // The sender waits for an acknowledgement after every message, so it only finishes if each
    // one was answered; the wait keeps the event loop, and with it the listener, running.
    QVERIFY(finished.wait(30000));
    QCOMPARE(sender.exitStatus(), QProcess::NormalExit);
    QVERIFY2(sender.exitCode() == 0, sender.readAllStandardError().constData());

    const QByteArray answers = sender.readAllStandardOutput();
    if (mode == AckMode::Fixed) {
        QCOMPARE(answers.count("MSA|AA|ACK\x1c\r"), expected.size());
        QCOMPARE(answers.count("|ACK^R01|ACK"), expected.size());
    } else {
        // One answer per message, each naming the control ID (MSH-10) of the message it answers.
        QCOMPARE(answers.count("\x1c\r"), expected.size());
        QCOMPARE(answers.count("\rMSA|"), expected.size());
        for (const QString &message : expected) {
            const QByteArray controlId =
                    message.section(u'\r', 0, 0).section(u'|', 9, 9).toLatin1();
            QVERIFY(!controlId.isEmpty());
            const QByteArray msa = "\rMSA|" + code + '|' + controlId + "\r\x1c\r";
            QVERIFY2(answers.count(msa) == 1, answers.constData());
        }
    }

    QTRY_COMPARE(packets.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(packets.at(i)->rawData(), expected.at(i));
        QCOMPARE(packets.at(i)->protocol(), QStringLiteral("TCP"));
        QCOMPARE(packets.at(i)->sourceIp(), QStringLiteral("127.0.0.1"));
        QVERIFY(packets.at(i)->isValid());
    }
}

QTEST_GUILESS_MAIN(tst_MllpSendPeer)
#include "tst_mllp_send_peer.moc"
