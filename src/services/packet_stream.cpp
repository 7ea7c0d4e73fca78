/*
 * Broadcasts packets through two signals, giving each subscriber queued connections to its own
 * context. An atomic closed flag stops publishing and makes late subscribers hear the end at once.
 */
#include "services/packet_stream.h"

#include "models/packet.h"

PacketStream::PacketStream(QObject *parent)
    : QObject(parent)
{
    // Registered so the shared pointer can travel through queued connections, which copy signal
    // arguments.
    qRegisterMetaType<std::shared_ptr<const Packet>>();
}

QMetaObject::Connection
PacketStream::subscribe(QObject *context,
                        std::function<void(const std::shared_ptr<const Packet> &)> onPacket,
                        std::function<void()> onDone)
{
    if (_closed) {
        // A subscriber that arrives after close gets no packets, only onDone, and that call is
        // still queued.
        if (onDone)
            QMetaObject::invokeMethod(context, std::move(onDone), Qt::QueuedConnection);
        return {};
    }
    // Queued, so that a packet reaches its subscribers after the handler that published it.
    QMetaObject::Connection handle = connect(
            this, &PacketStream::packetPublished, context,
            [onPacket = std::move(onPacket)](const std::shared_ptr<const Packet> &packet) {
                if (onPacket)
                    onPacket(packet);
            },
            Qt::QueuedConnection);
    if (onDone) {
        // A subscription cancelled through the returned handle is not told about the end.
        connect(
                this, &PacketStream::closed, context,
                [handle, onDone = std::move(onDone)] {
                    if (handle)
                        onDone();
                },
                Qt::QueuedConnection);
    }
    return handle;
}

void PacketStream::publish(const std::shared_ptr<const Packet> &packet)
{
    // After close, published packets are dropped without notice.
    if (_closed)
        return;
    Q_EMIT packetPublished(packet);
}

void PacketStream::close()
{
    // The exchange lets only the first caller emit closed, whichever thread calls.
    if (_closed.exchange(true))
        return;
    Q_EMIT closed();
}
