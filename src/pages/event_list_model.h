#pragma once

#include <QAbstractListModel>
#include <QList>

#include "services/event_log.h"

// Presents an `EventLog` to a view, newest first: one row per event, its time and text. Like the
// packet list it catches up with the log when asked (once per frame), the new rows inserted at the
// top as one range and those gone past the log's capacity removed from the bottom.
class EventListModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit EventListModel(const EventLog *log, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void catchUp();
    bool isBehind() const;

private:
    const EventLog *_log = nullptr;
    QList<EventLog::Event> _rows; // as last shown, newest first
    qint64 _shownTotal = 0;
};
