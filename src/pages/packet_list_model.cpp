#include "pages/packet_list_model.h"

#include "pages/colors.h"
#include "l10n/app_localizations.h"
#include "models/hl7_structure.h"
#include "models/message_lines.h"
#include "models/packet.h"
#include "models/packet_log.h"

#include <QBrush>
#include <QColor>

PacketListModel::PacketListModel(const PacketLog *log, CatchUp mode, QObject *parent)
    : QAbstractListModel(parent)
    , _log(log)
{
    connect(_log, &PacketLog::cleared, this, &PacketListModel::_reset);
    if (mode == CatchUp::Immediately)
        connect(_log, &PacketLog::appended, this, &PacketListModel::catchUp);
    catchUp();
}

int PacketListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant PacketListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const std::shared_ptr<const Packet> &packet = _rows.at(index.row());
    const qint64 number = _shownTotal - index.row();
    switch (role) {
    case Qt::DisplayRole:
        return rowText(*packet);
    case NumberRole:
        return QStringLiteral("#") + QString::number(number);
    case Qt::AccessibleTextRole:
        return QStringLiteral("#") + QString::number(number) + QLatin1Char(' ') + rowText(*packet);
    case Qt::ForegroundRole:
        if (!packet->isValid())
            return QBrush(errorRed);
        return {};
    case Qt::ToolTipRole:
        return toolTip(*packet);
    case IsValidRole:
        return packet->isValid();
    case PacketRole:
        return QVariant::fromValue(packet);
    default:
        return {};
    }
}

QHash<int, QByteArray> PacketListModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(NumberRole, "number");
    names.insert(IsValidRole, "isValid");
    names.insert(PacketRole, "packet");
    return names;
}

bool PacketListModel::isBehind() const
{
    return _shownTotal != _log->totalCount();
}

void PacketListModel::catchUp()
{
    if (!isBehind())
        return;
    // The log's rows 0..fresh-1 are new; the rest are the rows shown now, in the same order,
    // less those dropped past the cap at the bottom.
    const int fresh = int(std::min<qint64>(_log->totalCount() - _shownTotal, _log->size()));
    const int kept = _log->size() - fresh;
    if (kept < _rows.size()) {
        beginRemoveRows(QModelIndex(), kept, int(_rows.size()) - 1);
        _rows.resize(kept);
        endRemoveRows();
    }
    if (fresh > 0) {
        beginInsertRows(QModelIndex(), 0, fresh - 1);
        _rows = _log->packets();
        _shownTotal = _log->totalCount();
        endInsertRows();
    }
    _shownTotal = _log->totalCount();
}

std::shared_ptr<const Packet> PacketListModel::packetAt(int row) const
{
    return row >= 0 && row < _rows.size() ? _rows.at(row) : nullptr;
}

int PacketListModel::rowOf(const Packet *packet) const
{
    for (int row = 0; row < _rows.size(); ++row) {
        if (_rows.at(row).get() == packet)
            return row;
    }
    return -1;
}

void PacketListModel::_reset()
{
    beginResetModel();
    _rows = _log->packets();
    _shownTotal = _log->totalCount();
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

QString PacketListModel::toolTip(const Packet &packet)
{
    QStringList lines;
    // Read when the tooltip is asked for, never for every row that arrives, and only as far as
    // the header.
    const MessageLines segments(packet.rawText(), TextEncoding::Latin1,
                                MessageLines::Breaks::Segments);
    const HL7Separators separators = segments.separators();
    for (qsizetype n = 0; n < segments.count(); ++n) {
        const QString line = segments.line(n);
        const qsizetype idEnd = line.indexOf(separators.field);
        if (QStringView(line).first(idEnd < 0 ? line.size() : idEnd) != u"MSH")
            continue;
        const HL7Segment segment = hl7Segment(line, separators);
        const auto value = [&segment](int number) {
            return number <= segment.fields.size() ? segment.fields.at(number - 1).value
                                                   : QString();
        };
        if (const QString type = value(9); !type.isEmpty())
            lines << l10n::text("messageType") + QStringLiteral(": ") + type;
        if (const QString controlId = value(10); !controlId.isEmpty())
            lines << l10n::text("controlId") + QStringLiteral(": ") + controlId;
        break;
    }
    if (!packet.isValid())
        lines << packet.errorMessage().value_or(QString());
    return lines.join(QLatin1Char('\n'));
}
