/*
 * Keeps the newest-first list of shared packets, capped at `capacity`, with running counts of all
 * and invalid packets; `takeContents` and `putBack` let a caller set the contents aside and later
 * merge them beneath newer arrivals.
 */
#include "models/packet_log.h"

#include "models/packet.h"

#include <algorithm>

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

PacketLog::Contents PacketLog::takeContents()
{
    Contents taken {std::move(_packets), _totalCount, _errorCount};
    clear();
    return taken;
}

void PacketLog::putBack(Contents older)
{
    _totalCount += older.totalCount;
    _errorCount += older.errorCount;
    // Older packets fill only the room left below the newer ones, while their counts still add in
    // full.
    const qsizetype room = capacity - _packets.size();
    if (room > 0)
        _packets.append(older.packets.first(std::min(room, older.packets.size())));
    Q_EMIT restored();
}
