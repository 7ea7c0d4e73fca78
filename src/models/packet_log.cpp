#include "models/packet_log.h"

#include "models/packet.h"

PacketLog::PacketLog(QObject *parent)
    : QObject(parent)
{ }

void PacketLog::append(std::shared_ptr<const Packet> packet)
{
    if (!packet)
        return;
    ++_totalCount;
    if (!packet->isValid())
        ++_errorCount;
    _packets.prepend(std::move(packet));
    if (_packets.size() > capacity)
        _packets.removeLast();
    Q_EMIT appended();
}

void PacketLog::clear()
{
    _packets.clear();
    _totalCount = 0;
    _errorCount = 0;
    Q_EMIT cleared();
}
