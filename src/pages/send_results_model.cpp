/*
 * Serves a read-only table over a SendResults collection, reading each cell straight from the
 * result at the row's index instead of keeping a copy per row. The row count the views see,
 * `_rows`, lags behind the collection. catchUp announces the results appended since its last call
 * as one insertion, and reset wraps a change such as clearing in a model reset, so views never see
 * rows change silently. retranslate asks views to fetch the headers and the language-dependent
 * cells again after the interface language changes.
 */
#include "pages/send_results_model.h"

#include "l10n/app_localizations.h"
#include "models/send_results.h"

#include <algorithm>
#include <limits>

namespace {

// Shown in the Code column when a result carries no code.
const QString sendResultsNoCode = QStringLiteral("—");
const QString sendResultsMismatchMark = QStringLiteral("≠");

} // namespace

SendResultsModel::SendResultsModel(const SendResults &results, QObject *parent)
    : QAbstractTableModel(parent)
    , _results(results)
{ }

int SendResultsModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has children, and it has as many as the model has
    // caught up with, not as many as the results hold.
    return parent.isValid() ? 0 : _rows;
}

int SendResultsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SendResultsModel::data(const QModelIndex &index, int role) const
{
    // The second test covers a row still counted in `_rows` after the results shrank, before
    // catchUp or reset has run.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        index.row() >= _results.size())
        return QVariant();
    if (role == Qt::TextAlignmentRole) {
        // Numbers and latencies are right-aligned so their digits line up; the text columns read
        // from the left.
        const bool number = index.column() == Number || index.column() == Latency;
        return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole)
        return QVariant();

    const SendResult result = _results.at(index.row());
    const bool answered = result.outcome == SendOutcome::Answered;
    // A mismatch is judged only for an answered result; any other outcome leaves the column empty.
    const bool mismatch = answered && !result.controlIdMatches;
    switch (index.column()) {
    case Number:
        // The number is derived from the row: row 0 shows "1".
        return QString::number(index.row() + 1);
    case ControlId:
        return QString::fromLatin1(result.controlId);
    case Code:
        return result.code.isEmpty() ? sendResultsNoCode : QString::fromLatin1(result.code);
    case Mismatch:
        // A screen reader and a tooltip say what the mark means.
        if (!mismatch)
            return QString();
        // The visible cell gets the bare mark, while the tooltip and the accessible text get the
        // translated word for it.
        return role == Qt::DisplayRole ? sendResultsMismatchMark : l10n::text("sendMismatch");
    case Latency:
        // A negative latency means none was measured, and the cell stays empty.
        return result.latencyUs >= 0 ? sendLatencyText(result.latencyUs) : QString();
    case Outcome: {
        const QString outcome = l10n::text(sendOutcomeKey(result.outcome));
        // The detail, when present, follows the translated outcome after ": ".
        return result.detail.isEmpty() ? outcome : outcome + QStringLiteral(": ") + result.detail;
    }
    default:
        return QVariant();
    }
}

QVariant SendResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole)
        return QVariant();
    static const char *const keys[ColumnCount] = {"sendColumnNumber",  "controlId",
                                                  "sendColumnCode",    "sendColumnMismatch",
                                                  "sendColumnLatency", "sendColumnOutcome"};
    // The number column's header is "#": said in words to a screen reader.
    if (section == Number && role != Qt::DisplayRole)
        return l10n::text("sendColumnNumberName");
    return l10n::text(keys[section]);
}

void SendResultsModel::catchUp()
{
    // Qt counts rows in int while the results count in qsizetype, so the count is clamped to the
    // int maximum.
    const int available =
            int(std::min<qsizetype>(_results.size(), std::numeric_limits<int>::max()));
    // Fewer results than rows means the results were cleared without going through reset.
    if (available < _rows) {
        // Cleared behind the model's back: start again.
        reset([] {});
        return;
    }
    if (available == _rows)
        return;
    // The range is inclusive: with 3 rows shown and 5 results, rows 3 and 4 are inserted.
    beginInsertRows(QModelIndex(), _rows, available - 1);
    _rows = available;
    endInsertRows();
}

void SendResultsModel::reset(const std::function<void()> &change)
{
    beginResetModel();
    if (change)
        change();
    // The count is set between begin and end, so views read the new count when the reset ends; the
    // same clamp as in catchUp applies.
    _rows = int(std::min<qsizetype>(_results.size(), std::numeric_limits<int>::max()));
    endResetModel();
}

void SendResultsModel::retranslate()
{
    // Views fetch every header again in the new language.
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    // Only Code through Outcome are refreshed: Number and ControlId hold no translated text. With
    // no rows there is nothing to refresh.
    if (_rows > 0)
        Q_EMIT dataChanged(index(0, Code), index(_rows - 1, Outcome));
}
