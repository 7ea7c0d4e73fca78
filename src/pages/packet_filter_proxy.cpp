#include "pages/packet_filter_proxy.h"

#include "models/packet.h"
#include "pages/packet_list_model.h"

PacketFilterProxy::PacketFilterProxy(PacketListModel *source, QObject *parent)
    : QSortFilterProxyModel(parent)
    , _source(source)
{
    setSourceModel(source);
    connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { _forgetRows(first, last); });
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        _searched.clear();
        _keptCharacters = 0;
    });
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
    if (!packet)
        return false;
    if (!_filter.searchesText())
        return _filter.matches(
                PacketFilter::Subject {{}, {}, nullptr, packet->isValid(), packet->hasNotes()});
    const QString rowText = PacketListModel::rowText(*packet);
    return _filter.matches(PacketFilter::Subject {&packet->rawText(), rowText, &_searchText(packet),
                                                  packet->isValid(), packet->hasNotes()});
}

const PacketSearchText &
PacketFilterProxy::_searchText(const std::shared_ptr<const Packet> &packet) const
{
    auto found = _searched.find(packet.get());
    if (found != _searched.end() && !found->packet.expired())
        return found->text;
    if (found != _searched.end()) {
        _keptCharacters -= found->text.decoded.size() + found->text.decodedDottedIAsI.size();
        _searched.erase(found);
    }
    PacketSearchText text = PacketSearchText::of(packet->rawText());
    const qsizetype size = text.decoded.size() + text.decodedDottedIAsI.size();
    // Past the budget a decoded text is made for the one search and not kept: a list of large
    // messages beyond ASCII must not hold each of them a second time, in UTF-16.
    if (size > 0 && _keptCharacters + size > keptDecodedCharacters) {
        _unkept = std::move(text);
        return _unkept;
    }
    _keptCharacters += size;
    return _searched.insert(packet.get(), {packet, std::move(text)})->text;
}

void PacketFilterProxy::_forgetRows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        if (const std::shared_ptr<const Packet> packet = _source->packetAt(row)) {
            const auto found = _searched.constFind(packet.get());
            if (found == _searched.cend())
                continue;
            _keptCharacters -= found->text.decoded.size() + found->text.decodedDottedIAsI.size();
            _searched.erase(found);
        }
    }
}
