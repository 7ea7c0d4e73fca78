#pragma once

#include "models/packet.h"
#include "services/diagnostics.h"
#include "services/listener_service.h"
#include "services/packet_stream.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// The base of the listener tests: a fresh listener for each test function, with the packets it
// publishes and its diagnostic lines collected on the test's loop, and its last status.
class ListenerTest : public QObject
{
protected:
    // For init(): a new listener, nothing collected.
    void makeListener()
    {
        disconnect(&lines, nullptr, this, nullptr);
        service = std::make_unique<ListenerService>(lines);
        packets.clear();
        diagnostics.clear();
        status.clear();
        service->packetStream()->subscribe(
                this, [this](const std::shared_ptr<const Packet> &p) { packets.append(p); });
        connect(&lines, &Diagnostics::line, this,
                [this](const QString &line) { diagnostics.append(line); });
    }

    // For cleanup(): the listener closes everything it holds.
    void endListener()
    {
        service.reset();
        disconnect(&lines, nullptr, this, nullptr);
    }

    Diagnostics lines;
    std::unique_ptr<ListenerService> service;
    QList<std::shared_ptr<const Packet>> packets;
    QStringList diagnostics;
    QString status;
};
