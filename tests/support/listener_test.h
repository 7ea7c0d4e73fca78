#pragma once

#include "models/packet.h"
#include "services/diagnostics.h"
#include "services/environment.h"
#include "services/listener_service.h"
#include "services/packet_stream.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>

// The base of the listener tests: a fresh listener for each test function, with the packets it
// publishes and its diagnostic lines collected on the test's loop, and its last status.
class ListenerTest : public QObject
{
protected:
    // For init(): a new listener, nothing collected.
    void makeListener(const Environment &environment = {})
    {
        disconnect(&lines, nullptr, this, nullptr);
        service = std::make_unique<ListenerService>(lines, environment);
        packets.clear();
        diagnostics.clear();
        status.clear();
        // Packets are delivered queued: those of an earlier test's listener still on their way
        // are not this test's.
        const quint64 generation = ++_generation;
        service->packetStream()->subscribe(
                this, [this, generation](const std::shared_ptr<const Packet> &p) {
                    if (generation == _generation)
                        packets.append(p);
                });
        connect(&lines, &Diagnostics::line, this,
                [this](const QString &line) { diagnostics.append(line); });
    }

    // For cleanup(): the listener closes everything it holds.
    void endListener()
    {
        service.reset();
        disconnect(&lines, nullptr, this, nullptr);
    }

    // Sends `toSend` bytes of empty frames, each answered with about a hundred bytes, on a
    // connected `peer` that reads nothing (its read buffer set small), until everything is sent
    // and the unsent answers have reached past `peakWanted`; on the way the listener's unsent
    // answers and buffer must stay within their caps. Gives the bytes written and the peak of
    // unsent answers. Callers check QTest::currentTestFailed() after it.
    void floodWithoutReading(QTcpSocket &peer, qint64 toSend, qint64 peakWanted, qint64 &written,
                             qint64 &peakUnsent)
    {
        const QByteArray block = QByteArray("\x0b\x1c\r").repeated(16 * 1024);
        // Answers for one read of the listener's 64 KiB buffer, over the 1 MiB at which it stops.
        constexpr qint64 unsentBound = ListenerService::maxUnsentAnswers + 64 * 1024 / 3 * 100;
        written = 0;
        peakUnsent = 0;
        QElapsedTimer stalled;
        stalled.start();
        while (stalled.elapsed() < 2000) {
            if (written < toSend && peer.bytesToWrite() < block.size()) {
                peer.write(block);
                written += block.size();
                stalled.restart();
            }
            QTest::qWait(5);
            peakUnsent = std::max(peakUnsent, service->unsentAnswerBytes());
            QVERIFY2(service->unsentAnswerBytes() <= unsentBound,
                     QByteArray::number(service->unsentAnswerBytes()));
            QVERIFY(service->bufferedBytes() <= ListenerService::maxConnectionBuffer);
            if (written >= toSend && peer.bytesToWrite() == 0 && peakUnsent > peakWanted &&
                service->connectionCount() == 1 && stalled.elapsed() > 200)
                break;
        }
    }

    // Lets `peer` read again and waits until every one of `frames` frames has been answered
    // and published: nothing held back was lost.
    void readEveryAnswer(QTcpSocket &peer, qint64 frames)
    {
        peer.setReadBufferSize(0);
        QByteArray answers;
        const QMetaObject::Connection reading =
                connect(&peer, &QTcpSocket::readyRead, this, [&] { answers += peer.readAll(); });
        answers += peer.readAll();
        QTRY_COMPARE_WITH_TIMEOUT(answers.count("\x1c\r"), frames, 60000);
        disconnect(reading);
        // Packets reach subscribers queued, possibly after their answers went out.
        QTRY_COMPARE_WITH_TIMEOUT(packets.size(), frames, 10000);
    }

    Diagnostics lines;
    quint64 _generation = 0;
    std::unique_ptr<ListenerService> service;
    QList<std::shared_ptr<const Packet>> packets;
    QStringList diagnostics;
    QString status;
};
