#pragma once

#include "models/packet_filter.h"

#include <QHash>
#include <QSortFilterProxyModel>

#include <memory>

class Packet;
class PacketListModel;

// The packets of a `PacketListModel` that pass a `PacketFilter`, in the list's order. Rows that
// arrive are filtered as they come in; a new filter hides and shows rows one range at a time, so a
// view's selection leaves with a packet the filter hides and follows one it keeps. Each listed
// packet's decoded text is made the first time a filter searches it and kept until its row goes,
// up to a budget; beyond it, made anew for each search.
class PacketFilterProxy final : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit PacketFilterProxy(PacketListModel *source, QObject *parent = nullptr);

    void setFilter(PacketFilter filter);
    const PacketFilter &filter() const { return _filter; }

    // The packet shown at proxy row `row`, or null.
    std::shared_ptr<const Packet> packetAt(int row) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    struct Searched
    {
        std::weak_ptr<const Packet> packet; // tells a new packet at a freed one's address
        PacketSearchText text;
    };

    const PacketSearchText &_searchText(const std::shared_ptr<const Packet> &packet) const;
    void _forgetRows(int first, int last);

    // The most characters of decoded texts kept between keystrokes (64 MB in UTF-16): every
    // listed packet of an ordinary size, not a second copy of a list of large ones.
    static constexpr qsizetype keptDecodedCharacters = qsizetype(32) * 1024 * 1024;

    PacketListModel *_source = nullptr;
    PacketFilter _filter;
    mutable QHash<const Packet *, Searched> _searched; // at most one per listed packet
    mutable qsizetype _keptCharacters = 0;             // in `_searched`
    mutable PacketSearchText _unkept;                  // the last one made past the budget
};
