#pragma once

#include "models/packet.h"

#include <QMetaObject>
#include <QMetaType>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

// The listener's broadcast stream of packets. Every subscriber receives, in order, every packet
// published after it subscribed, delivered on the event loop after the publishing handler has
// finished; nothing is buffered for later subscribers. `close` ends it for good and tells every
// subscriber. `publish` and `close` may be called on any thread (the listener's, or a test's);
// subscribers hear on their own context's thread.
class PacketStream final : public QObject
{
    Q_OBJECT
public:
    explicit PacketStream(QObject *parent = nullptr);

    // Connects `onPacket` (and `onDone`, called once when the stream ends) for as long as
    // `context` lives. Disconnect the returned connection to cancel the subscription.
    QMetaObject::Connection
    subscribe(QObject *context, std::function<void(const std::shared_ptr<const Packet> &)> onPacket,
              std::function<void()> onDone = {});
    bool isClosed() const { return _closed; }

    void publish(const std::shared_ptr<const Packet> &packet);
    void close();

Q_SIGNALS:
    void packetPublished(const std::shared_ptr<const Packet> &packet);
    void closed();

private:
    std::atomic<bool> _closed = false;
};
