/*
 * Mirrors an EventLog, newest first, as a copy held in _rows. catchUp brings that copy up to date
 * by comparing the log's running totalCount with the total last shown.
 */
#include "pages/event_list_model.h"

#include <algorithm>

EventListModel::EventListModel(const EventLog *log, QObject *parent)
    : QAbstractListModel(parent)
    , _log(log)
{
    catchUp();
}

int EventListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant EventListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const EventLog::Event &event = _rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return EventLog::lineOf(event);
    case Qt::ToolTipRole:
        // The whole line, with the date, wrapped by the tooltip.
        return event.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('\n') +
                event.text;
    default:
        return {};
    }
}

bool EventListModel::isBehind() const
{
    // A different total means new events even when the log's size stays at its capacity.
    return _shownTotal != _log->totalCount();
}

void EventListModel::catchUp()
{
    if (!isBehind())
        return;
    // New events since the last catch-up, capped at what the log still holds. For example, with
    // size 100, 250 shown and a total of 260, fresh is 10 and kept is 90: rows 90 to 99 go and 10
    // rows arrive at the top.
    const int fresh = int(std::min<qint64>(_log->totalCount() - _shownTotal, _log->size()));
    const int kept = _log->size() - fresh;
    if (kept < _rows.size()) {
        beginRemoveRows(QModelIndex(), kept, int(_rows.size()) - 1);
        _rows.resize(kept);
        endRemoveRows();
    }
    if (fresh > 0) {
        beginInsertRows(QModelIndex(), 0, fresh - 1);
        QList<EventLog::Event> added;
        added.reserve(fresh);
        for (int row = 0; row < fresh; ++row)
            added.append(_log->at(row));
        // The new events are read from the front of the log and placed above the rows already
        // shown.
        _rows = added + _rows;
        endInsertRows();
    }
    _shownTotal = _log->totalCount();
}
