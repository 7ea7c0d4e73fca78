#pragma once

#include "models/packet.h"

#include <QList>
#include <QObject>

#include <memory>

// The list of received packets as the operator sees it, kept exact at every packet: newest first,
// at most `capacity` packets (the oldest goes), every packet numbered by its place in the count of
// all packets taken in since the last clear, and the counts of all and of invalid packets (which go
// on counting past the cap).
//
// It knows no views. An item model presents it and may catch up with it later and in batches:
// `totalCount` only grows between two clears, so a presenter that remembers the total it last
// showed knows how many rows are new (`totalCount() - shownTotal`, at most `size()`), that they
// stand at rows 0 and up, and that every older row it shows beyond `size()` is gone.
class PacketLog final : public QObject
{
    Q_OBJECT
public:
    static constexpr int capacity = 1000;

    explicit PacketLog(QObject *parent = nullptr);

    // Takes `packet` in at row 0 and drops the oldest past `capacity`. A null packet is ignored.
    void append(std::shared_ptr<const Packet> packet);
    // Empties the list and sets both counts to zero.
    void clear();

    // What a log held: its packets, newest first, and its counts.
    struct Contents
    {
        QList<std::shared_ptr<const Packet>> packets;
        qint64 totalCount = 0;
        qint64 errorCount = 0;
    };
    // Empties the log as `clear` does and hands over what it held.
    Contents takeContents();
    // Puts `older` back beneath what came in since it was taken, as if it had never been taken:
    // the packets stay newest first (the oldest going past `capacity`), the counts add up, and
    // every packet is numbered by its place in all of them.
    void putBack(Contents older);

    int size() const { return int(_packets.size()); }
    bool isEmpty() const { return _packets.isEmpty(); }
    // Row 0 is the newest.
    const std::shared_ptr<const Packet> &at(int row) const { return _packets.at(row); }
    const QList<std::shared_ptr<const Packet>> &packets() const { return _packets; }

    // The number shown for `row` ("#" and this): 1 for the first packet after a clear.
    qint64 numberAt(int row) const { return _totalCount - row; }
    qint64 totalCount() const { return _totalCount; }
    qint64 errorCount() const { return _errorCount; }

Q_SIGNALS:
    // After every append: the packet is in and the oldest, if any, is gone.
    void appended();
    void cleared();
    // After `putBack`: every row and count may have changed.
    void restored();

private:
    QList<std::shared_ptr<const Packet>> _packets; // newest first
    qint64 _totalCount = 0;
    qint64 _errorCount = 0;
};
