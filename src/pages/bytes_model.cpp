/*
 * Serves a byte array as a three-column hex dump, building each row's text from the stored bytes
 * whenever a view asks rather than keeping it. setBytes resets the model, stores the bytes and
 * groups the notes by the row that holds their offset. data reads both the bytes and that grouping
 * to produce the display text, accessible text, tooltips, the row tint and the NotedRole offsets.
 * retranslate re-announces the headers and every cell so that views fetch the translated texts
 * again.
 */
#include "pages/bytes_model.h"

#include "l10n/app_localizations.h"

#include <QBrush>
#include <QColor>

namespace {

// Background of every cell in a row that holds at least one note.
const QColor notedTint(0xff, 0xf3, 0xc4);

} // namespace

BytesModel::BytesModel(QObject *parent)
    : QAbstractTableModel(parent)
{ }

void BytesModel::setBytes(QByteArray bytes, const QList<ByteNote> &notes)
{
    // The reset brackets the swap of bytes and notes so that views drop all row indexes and ask
    // for rowCount again.
    beginResetModel();
    _bytes = std::move(bytes);
    _notedRows.clear();
    for (const ByteNote &note : notes) {
        // A note at a negative offset, or at or past the end, is dropped; a note at offset 35 is
        // filed under row 2 (35 / 16).
        if (note.offset >= 0 && note.offset < _bytes.size())
            _notedRows[rowOf(note.offset)].append(note);
    }
    endResetModel();
}

int BytesModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // Rounds up so that a partial last row counts: 33 bytes give (33 + 15) / 16 = 3 rows, and no
    // bytes give 0.
    return int((_bytes.size() + bytesPerRow - 1) / bytesPerRow);
}

int BytesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString BytesModel::_hex(int row) const
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const qsizetype first = qsizetype(row) * bytesPerRow;
    // The last row may be short: with 20 bytes, row 1 starts at 16 and holds min(16, 4) = 4 bytes.
    const qsizetype count = std::min<qsizetype>(bytesPerRow, _bytes.size() - first);
    QString text;
    // Room for two digits and one separator per byte, plus one for the wider gap in the middle.
    text.reserve(bytesPerRow * 3 + 1);
    for (qsizetype i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(_bytes.at(first + i));
        if (i > 0)
            text += i == bytesPerRow / 2 ? QStringLiteral("  ") : QStringLiteral(" ");
        // The high nibble comes first: 0xA7 becomes "A7".
        text += QLatin1Char(digits[byte >> 4]);
        text += QLatin1Char(digits[byte & 0xF]);
    }
    return text;
}

QString BytesModel::_printable(int row) const
{
    const qsizetype first = qsizetype(row) * bytesPerRow;
    const qsizetype count = std::min<qsizetype>(bytesPerRow, _bytes.size() - first);
    // One character per byte, so this column lines up byte for byte with the hex column.
    QString text(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(_bytes.at(first + i));
        // ASCII only: what a byte above 0x7F means depends on the character set.
        text[i] = byte >= 0x20 && byte < 0x7F ? QLatin1Char(char(byte)) : QLatin1Char('.');
    }
    return text;
}

QString BytesModel::_notesText(int row) const
{
    // A row without notes has no entry in the map, so the empty string stands for "no notes".
    const auto noted = _notedRows.constFind(row);
    if (noted == _notedRows.constEnd())
        return {};
    QStringList lines;
    for (const ByteNote &note : *noted)
        lines << l10n::text("byteNoteAt")
                         .arg(note.offset)
                         .arg(byteNoteText(note, AppLocalizations::of()));
    return lines.join(QLatin1Char('\n'));
}

QVariant BytesModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes and indexes with a parent, because the table is flat.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case OffsetColumn:
            // The decimal offset of the row's first byte: row 3 shows 48.
            return QString::number(qsizetype(row) * bytesPerRow);
        case HexColumn:
            return _hex(row);
        case PrintableColumn:
            return _printable(row);
        default:
            return {};
        }
    case Qt::AccessibleTextRole: {
        // A screen reader hears the offset and the bytes, and the notes of a noted row.
        QString text = l10n::text("offset") + QLatin1Char(' ') +
                QString::number(qsizetype(row) * bytesPerRow) + QStringLiteral(": ") + _hex(row);
        if (const QString notes = _notesText(row); !notes.isEmpty())
            text += QStringLiteral(". ") + l10n::text("noteMarked") + QStringLiteral(". ") + notes;
        // Only the offset column speaks the whole row summary; the other columns read out their
        // shown text.
        return index.column() == OffsetColumn ? text : data(index, Qt::DisplayRole);
    }
    case Qt::ToolTipRole: {
        const QString notes = _notesText(row);
        return notes.isEmpty() ? QVariant() : QVariant(notes);
    }
    case Qt::BackgroundRole:
        if (_notedRows.contains(row))
            return QBrush(notedTint);
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == OffsetColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    // Several notes may share one offset; each offset is listed once, in the order first met.
    case NotedRole: {
        QList<qsizetype> offsets;
        const auto noted = _notedRows.constFind(row);
        if (noted != _notedRows.constEnd()) {
            for (const ByteNote &note : *noted) {
                if (!offsets.contains(note.offset))
                    offsets.append(note.offset);
            }
        }
        return QVariant::fromValue(offsets);
    }
    default:
        return {};
    }
}

QVariant BytesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case OffsetColumn:
        return l10n::text("offset");
    case HexColumn:
        return l10n::text("hex");
    case PrintableColumn:
        return l10n::text("printable");
    default:
        return {};
    }
}

void BytesModel::retranslate()
{
    // Both the headers and the note texts come from l10n, so both are flagged as changed.
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    // Skipped when there are no bytes, since index(-1, …) would be invalid.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}
