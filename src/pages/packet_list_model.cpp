#include "pages/packet_list_model.h"

#include "models/packet.h"

#include <QBrush>
#include <QColor>

namespace {
const QColor errorRed(0xd3, 0x2f, 0x2f);
}

PacketListModel::PacketListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

int PacketListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_packets.size());
}

QVariant PacketListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Packet &packet = *_packets.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return rowText(packet);
    case NumberRole:
        return QStringLiteral("#") + QString::number(_totalCount - index.row());
    case Qt::AccessibleTextRole:
        return QStringLiteral("#") + QString::number(_totalCount - index.row()) + QLatin1Char(' ') +
                rowText(packet);
    case Qt::ForegroundRole:
        if (!packet.isValid())
            return QBrush(errorRed);
        return {};
    case IsValidRole:
        return packet.isValid();
    default:
        return {};
    }
}

QHash<int, QByteArray> PacketListModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(NumberRole, "number");
    names.insert(IsValidRole, "isValid");
    return names;
}

void PacketListModel::insertNewest(const std::shared_ptr<Packet> &packet, qint64 totalCount)
{
    beginInsertRows(QModelIndex(), 0, 0);
    _packets.prepend(packet);
    _totalCount = totalCount;
    endInsertRows();
}

void PacketListModel::removeOldest()
{
    if (_packets.isEmpty())
        return;
    const int last = int(_packets.size()) - 1;
    beginRemoveRows(QModelIndex(), last, last);
    _packets.removeLast();
    endRemoveRows();
}

void PacketListModel::clear()
{
    beginResetModel();
    _packets.clear();
    _totalCount = 0;
    endResetModel();
}

QString PacketListModel::rowText(const Packet &packet)
{
    QString text = packet.protocol() + QStringLiteral(" - ") + packet.sourceIp() +
            QStringLiteral(" - ") + packet.timestamp().mid(11, 8) + QStringLiteral(" - ") +
            packet.version().value_or(QString());
    if (!packet.isValid())
        text += QStringLiteral(" \u26a0\ufe0f ") + packet.errorMessage().value_or(QString());
    return text;
}
