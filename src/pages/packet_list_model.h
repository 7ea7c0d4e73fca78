#pragma once

#include <QAbstractListModel>
#include <QList>

#include <memory>

class Packet;
class PacketLog;

// Presents a `PacketLog` to views: one row per listed packet, newest first. The log changes at
// once for every packet; the model holds the rows it last showed and catches up with the log in
// one batch (the new rows inserted at the top as one range, the rows dropped past the cap removed
// from the bottom as one range), either at every change of the log or when asked to. A clear, and
// the undoing of one, reset the model at once. Rows are produced on demand for the visible part.
class PacketListModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        // "#" followed by the packet's number.
        NumberRole = Qt::UserRole + 1,
        IsValidRole,
        // The packet itself, a `std::shared_ptr<const Packet>`: what a selection or a filter
        // holds on to while rows move.
        PacketRole,
    };
    enum class CatchUp {
        // At every change of the log.
        Immediately,
        // Only when `catchUp()` is called, e.g. once per frame.
        OnRequest,
    };

    explicit PacketListModel(const PacketLog *log, CatchUp mode = CatchUp::Immediately,
                             QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Brings the rows up to date with the log; nothing happens when they are.
    void catchUp();
    bool isBehind() const;

    // The packet shown at `row`, or null.
    std::shared_ptr<const Packet> packetAt(int row) const;
    // The row that shows `packet`, or -1.
    int rowOf(const Packet *packet) const;

    // The one-line text of a row: protocol, source, time of day, version and, for an invalid
    // packet, the warning sign and its error (in the interface language).
    static QString rowText(const Packet &packet);
    // A row's second line: the message type (MSH-9) and control ID (MSH-10) of its first MSH
    // line, whichever it has; "" when it has neither.
    static QString headerLine(const Packet &packet);
    // A row's tooltip: the message type (MSH-9) and control ID (MSH-10) when the message has
    // them, an invalid packet's error in full, how many byte notes it has and the answer fault put
    // into its answer; "" when there is nothing to say.
    static QString toolTip(const Packet &packet);

private:
    void _reset();

    const PacketLog *_log = nullptr;
    QList<std::shared_ptr<const Packet>> _rows; // as last shown, newest first
    qint64 _shownTotal = 0;                     // the log's total count when last caught up
};
