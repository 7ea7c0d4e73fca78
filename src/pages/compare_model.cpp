/*
 * A flat table model over a MessageComparison, replaced as a whole by setComparison under a model
 * reset. data reads one CompareRow per row. Display, tooltip and accessible text share one cell
 * text, so a value cut in the cell appears in full in its tooltip. Rows that differ and are not
 * ignored are bold and answer true to DiffersRole; ignored rows take the palette's placeholder
 * colour.
 */
#include "pages/compare_model.h"

#include "l10n/app_localizations.h"

#include <QBrush>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>

CompareModel::CompareModel(QObject *parent)
    : QAbstractTableModel(parent)
{ }

void CompareModel::setComparison(MessageComparison comparison)
{
    beginResetModel();
    _comparison = std::move(comparison);
    endResetModel();
}

int CompareModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_comparison.rows.size());
}

int CompareModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CompareModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CompareRow &row = _comparison.rows.at(index.row());
    // An ignored row never counts as differing, even when its values differ.
    const bool differs = row.kind != CompareKind::Same && !row.ignored;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case PositionColumn:
            return row.position;
        case NameColumn:
            return row.name;
        case LeftColumn:
            // The side without the segment shows the localized "missing" text; values are decoded
            // as Latin-1, one character per byte.
            return row.kind == CompareKind::OnlyRight ? l10n::text("compareMissing")
                                                      : QString::fromLatin1(row.left);
        case RightColumn:
            return row.kind == CompareKind::OnlyLeft ? l10n::text("compareMissing")
                                                     : QString::fromLatin1(row.right);
        default:
            return {};
        }
    case Qt::FontRole:
        if (differs) {
            // Only bold is set, so the view's monospace font supplies everything else.
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ForegroundRole:
        if (row.ignored)
            return QGuiApplication::palette().brush(QPalette::PlaceholderText);
        return {};
    case DiffersRole:
        return differs;
    default:
        return {};
    }
}

QVariant CompareModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case PositionColumn:
        return l10n::text("position");
    case NameColumn:
        return l10n::text("name");
    case LeftColumn:
        return l10n::text("compareLeft");
    case RightColumn:
        return l10n::text("compareRight");
    default:
        return {};
    }
}

void CompareModel::retranslate()
{
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    // Skipped for an empty comparison, since index(-1, …) would be invalid.
    if (!_comparison.rows.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}
