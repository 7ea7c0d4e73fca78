#include "pages/packet_filter_proxy.h"

#include "models/packet.h"
#include "pages/packet_list_model.h"

PacketFilterProxy::PacketFilterProxy(PacketListModel *source, QObject *parent)
    : QSortFilterProxyModel(parent)
    , _source(source)
{
    setSourceModel(source);
}

void PacketFilterProxy::setFilter(PacketFilter filter)
{
    _filter = std::move(filter);
    // Rows that no longer pass are removed and rows that now pass inserted, never a reset: a
    // reset would drop the selection of a packet that stays.
    invalidateFilter();
}

std::shared_ptr<const Packet> PacketFilterProxy::packetAt(int row) const
{
    const QModelIndex source = mapToSource(index(row, 0));
    return source.isValid() ? _source->packetAt(source.row()) : nullptr;
}

bool PacketFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (sourceParent.isValid())
        return false;
    if (_filter.isEmpty())
        return true;
    const std::shared_ptr<const Packet> packet = _source->packetAt(sourceRow);
    return packet && _filter.matches(*packet, PacketListModel::rowText(*packet));
}
