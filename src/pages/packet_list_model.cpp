/*
 * Mirrors a packet log for list views, newest first. It keeps a snapshot of the log's packets and
 * the log's total count at the last catch-up. `catchUp` turns the difference into one bottom
 * removal and one top insertion, so views keep their selections and scroll position. The static
 * helpers build a row's text, second line and tooltip; the delegate and the filter proxy call them
 * without going through `data`.
 */
#include "pages/packet_list_model.h"

#include "pages/colors.h"
#include "l10n/app_localizations.h"
#include "models/hl7_structure.h"
#include "models/message_lines.h"
#include "models/packet.h"
#include "models/packet_log.h"
#include "models/packet_row.h"

#include <QBrush>
#include <QColor>

PacketListModel::PacketListModel(const PacketLog *log, CatchUp mode, QObject *parent)
    : QAbstractListModel(parent)
    , _log(log)
{
    // A clear or a restore replaces the whole list, which no insertion or removal range can
    // describe.
    connect(_log, &PacketLog::cleared, this, &PacketListModel::_reset);
    connect(_log, &PacketLog::restored, this, &PacketListModel::_reset);
    // In `OnRequest` mode, appends are seen only when the owner calls `catchUp`.
    if (mode == CatchUp::Immediately)
        connect(_log, &PacketLog::appended, this, &PacketListModel::catchUp);
    // Fills the rows with whatever the log already holds.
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
    // Rows are newest first, so with `_shownTotal` at 100, row 0 is #100 and row 2 is #98.
    const qint64 number = _shownTotal - index.row();
    switch (role) {
    case Qt::DisplayRole:
        return rowText(*packet);
    case NumberRole:
        return QStringLiteral("#") + QString::number(number);
    case Qt::AccessibleTextRole:
        return QStringLiteral("#") + QString::number(number) + QLatin1Char(' ') + rowText(*packet);
    // The row's second line, read after its name.
    case Qt::AccessibleDescriptionRole:
        return headerLine(*packet);
    case Qt::ForegroundRole:
        // An empty variant lets the delegate fall back to the palette's text colour.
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
    // The removal runs first, in the old row numbers, before the insertion at the top shifts them.
    if (kept < _rows.size()) {
        beginRemoveRows(QModelIndex(), kept, int(_rows.size()) - 1);
        _rows.resize(kept);
        endRemoveRows();
    }
    if (fresh > 0) {
        beginInsertRows(QModelIndex(), 0, fresh - 1);
        _rows = _log->packets();
        // Set before `endInsertRows` so that views reading `NumberRole` for the new rows get their
        // new numbers.
        _shownTotal = _log->totalCount();
        endInsertRows();
    }
    // Also brings the total up to date when rows were only removed.
    _shownTotal = _log->totalCount();
}

std::shared_ptr<const Packet> PacketListModel::packetAt(int row) const
{
    // Any row out of range, negative included, gives null.
    return row >= 0 && row < _rows.size() ? _rows.at(row) : nullptr;
}

int PacketListModel::rowOf(const Packet *packet) const
{
    // Compares by address, one row at a time.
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
    // The warning sign and error follow the version, translated into the interface language.
    if (!packet.isValid())
        text += QStringLiteral(" \u26a0\ufe0f ") +
                l10n::shown(packet.errorMessage().value_or(QString()));
    return text;
}

namespace {

// The first MSH line's ninth and tenth fields of `raw`, a QLatin1StringView or a QStringView:
// read where the text is held, never copied whole.
template<typename Text>
QString listHeaderLineOf(Text raw)
{
    const QChar bar(u'|');
    // Lines end at CR or LF; an empty line just moves `start` on by one.
    qsizetype start = 0;
    while (start < raw.size()) {
        qsizetype end = start;
        while (end < raw.size() && raw.at(end).unicode() != u'\r' && raw.at(end).unicode() != u'\n')
            ++end;
        const Text line = raw.sliced(start, end - start);
        if (line.startsWith(QLatin1StringView("MSH"))) {
            Text type;
            Text controlId;
            int piece = 1; // the piece after the n-th "|" is MSH-(n+1)
            qsizetype from = 0;
            // For "MSH|^~\&|S|F|R|F|T|S|ADT^A01|42", piece 8 is "ADT^A01" and piece 9 is "42",
            // giving "ADT^A01 · 42".
            while (piece <= 9) {
                const qsizetype at = line.indexOf(bar, from);
                // A line with fewer separators leaves the missing fields empty.
                if (at < 0)
                    break;
                const qsizetype next = line.indexOf(bar, at + 1);
                const Text text = line.sliced(at + 1, (next < 0 ? line.size() : next) - at - 1);
                if (piece == 8)
                    type = text;
                else if (piece == 9)
                    controlId = text;
                ++piece;
                from = at + 1;
            }
            // When only one of the two is present it is shown alone; when neither is, the result
            // is "".
            if (type.isEmpty() || controlId.isEmpty())
                return (type.isEmpty() ? controlId : type).toString();
            return type.toString() + QStringLiteral(" \u00b7 ") + controlId.toString();
        }
        // Only the first MSH line is read: the loop returns on it.
        start = end + 1;
    }
    return QString();
}

} // namespace

QString PacketListModel::headerLine(const Packet &packet)
{
    // Only the first MSH line's ninth and tenth fields: read per row once, never the whole tree.
    return packet.rawText().visit([](auto raw) { return listHeaderLineOf(raw); });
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
        // A segment's ID is the text before the first field separator; a line without one is
        // compared whole.
        const qsizetype idEnd = line.indexOf(separators.field);
        if (QStringView(line).first(idEnd < 0 ? line.size() : idEnd) != u"MSH")
            continue;
        const HL7Segment segment = hl7Segment(line, separators);
        // `value(n)` reads `fields[n-1]`; a field past the end gives "".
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
        lines << l10n::shown(packet.errorMessage().value_or(QString()));
    // An answer changed on purpose says so, so that a fault left on is noticed.
    if (const QString fault = appliedFaultText(packet.answerFault()); !fault.isEmpty())
        lines << fault;
    if (packet.hasNotes())
        lines << l10n::text("byteNotesCount").arg(packet.notes().size());
    // With nothing to say the list is empty and the tooltip is "".
    return lines.join(QLatin1Char('\n'));
}
