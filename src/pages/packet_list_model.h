#pragma once

#include <QAbstractListModel>
#include <QList>

#include <memory>

class Packet;

// The home page's packet list, newest first. The page changes it one packet at a time so that a
// view only lays out the rows that changed; rows are produced on demand for the visible part.
class PacketListModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        // "#" followed by the packet's number: the total count minus the row.
        NumberRole = Qt::UserRole + 1,
        IsValidRole,
    };

    explicit PacketListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Inserts `packet` at row 0; `totalCount` is the count including it, so that every older row
    // keeps its number.
    void insertNewest(const std::shared_ptr<Packet> &packet, qint64 totalCount);
    void removeOldest();
    void clear();

    const QList<std::shared_ptr<Packet>> &packets() const { return _packets; }
    qint64 totalCount() const { return _totalCount; }

    // The one-line text of a row: protocol, source, time of day, version and, for an invalid
    // packet, the warning sign and its error.
    static QString rowText(const Packet &packet);

private:
    QList<std::shared_ptr<Packet>> _packets;
    qint64 _totalCount = 0;
};
