/*
 * Shows a history search as a table that fills page by page: setQuery empties the rows and asks
 * the store for a count and a first page, and each fetchMore asks for the next page from the
 * cursor the last one returned. Each request carries the current query's cancellation flag, and a
 * callback that captured an older flag returns without touching the model. canFetchMore keeps at
 * most one page in flight, and the store's cleared signal reruns the query.
 */
#include "models/history_model.h"

HistoryModel::HistoryModel(HistoryStore &store, QObject *parent)
    : QAbstractTableModel(parent)
    , _store(store)
{
    connect(&_store, &HistoryStore::cleared, this, &HistoryModel::refresh);
}

void HistoryModel::setQuery(const HistoryQuery &query)
{
    // Raising the old flag lets the store drop reads still queued for the previous query; the flag
    // is null before the first query.
    if (_cancellation)
        _cancellation->store(true);
    _cancellation = std::make_shared<std::atomic<bool>>(false);
    // Clearing _fetching inside the reset lets the new first page start even while a page of the
    // old query is still on its way.
    beginResetModel();
    _query = query;
    _started = true;
    _rows.clear();
    _cursor.reset();
    _complete = false;
    _fetching = false;
    _total = -1;
    endResetModel();
    Q_EMIT totalCountChanged(_total);
    _store.count(_query, _cancellation, this,
                 [this, cancellation = _cancellation](const Outcome<qint64> &counted) {
                     // Compares pointers: if a later setQuery has replaced _cancellation, this
                     // count belongs to an older query and is dropped.
                     if (cancellation != _cancellation)
                         return;
                     if (!counted.ok()) {
                         Q_EMIT searchFailed(counted.error());
                         return;
                     }
                     _total = counted.value();
                     Q_EMIT totalCountChanged(_total);
                 });
    // Asked for here rather than left to a view: _started is set and _complete and _fetching are
    // cleared, so canFetchMore passes.
    fetchMore(QModelIndex());
}

void HistoryModel::refresh()
{
    // Before the first setQuery there is no search to repeat.
    if (_started)
        setQuery(_query);
}

void HistoryModel::loadRecords(const QList<int> &rows, QObject *context,
                               Completion<QList<HistoryRecord>> done)
{
    QList<qint64> ids;
    // Rows out of range are skipped, so done may receive fewer records than rows were asked for.
    for (const int row : rows) {
        if (row >= 0 && row < _rows.size())
            ids.append(_rows.at(row).id);
    }
    _store.loadRecords(ids, context, std::move(done));
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

int HistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const HistoryRow &row = _rows.at(index.row());
    if (role == IdRole)
        return row.id;
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (Column(index.column())) {
    case Time:
        return row.timestamp;
    case Protocol:
        return row.protocol;
    case Source:
        return row.source;
    case MessageType:
        return row.messageType;
    case ControlId:
        return row.controlId;
    case Patient:
        return row.patientName.isEmpty() ? row.patientId : row.patientName;
    case Status:
        return row.valid ? QString() : row.error;
    case ColumnCount:
        break;
    }
    return {};
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < ColumnCount && !_titles.at(section).isEmpty())
        return _titles.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool HistoryModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                                 int role)
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount ||
        (role != Qt::EditRole && role != Qt::DisplayRole))
        return false;
    _titles[section] = value.toString();
    Q_EMIT headerDataChanged(orientation, section, section);
    return true;
}

bool HistoryModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && _started && !_complete && !_fetching;
}

void HistoryModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    // Set before asking, so a view calling fetchMore again while it waits does not request the
    // same page twice.
    _fetching = true;
    _store.findPage(_query, _cursor, pageSize, _cancellation, this,
                    [this, cancellation = _cancellation](const Outcome<HistoryPage> &page) {
                        if (cancellation != _cancellation)
                            return;
                        _fetching = false;
                        if (!page.ok()) {
                            // A failed page ends the search; nothing more is fetched until the
                            // next setQuery.
                            _complete = true;
                            Q_EMIT searchFailed(page.error());
                            return;
                        }
                        const HistoryPage &next = page.value();
                        _cursor = next.cursor;
                        _complete = next.complete;
                        if (!next.rows.isEmpty()) {
                            // With 200 rows shown and a page of 200, rows 200 to 399 are inserted;
                            // an empty page inserts nothing.
                            beginInsertRows(QModelIndex(), int(_rows.size()),
                                            int(_rows.size() + next.rows.size()) - 1);
                            _rows += next.rows;
                            endInsertRows();
                        }
                    });
}
