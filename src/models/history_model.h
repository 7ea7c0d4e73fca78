#pragma once

#include "services/history_store.h"
#include "services/history_types.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include <optional>

// The results of a history search as a table, newest first, fetched a page at a time as a view
// scrolls (canFetchMore/fetchMore), never all at once; the number of all results comes apart,
// when the reader has counted them. Reads go to the store's reader thread, so a search never
// holds the interface; a new query drops the pages and the count still on their way.
//
// The model holds each row's summary; the packet itself is loaded when asked for (loadRecords).
// Column titles are the page's: it sets them with setHeaderData in the interface language.
class HistoryModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Time, Protocol, Source, MessageType, ControlId, Patient, Status, ColumnCount };
    enum Role {
        // The row's id in the history (qint64).
        IdRole = Qt::UserRole + 1,
    };
    static constexpr int pageSize = 200;

    // `store` must outlive the model.
    explicit HistoryModel(HistoryStore &store, QObject *parent = nullptr);

    // Starts a search: the rows go, the first page and the count are asked for.
    void setQuery(const HistoryQuery &query);
    const HistoryQuery &query() const { return _query; }
    // The same search again, from the newest row (after the history changed).
    void refresh();

    // All results of the search; -1 until counted.
    qint64 totalCount() const { return _total; }
    // A page is on its way.
    bool isFetching() const { return _fetching; }
    const HistoryRow &rowAt(int row) const { return _rows.at(row); }
    // The stored packets of these rows, whole, in that order.
    void loadRecords(const QList<int> &rows, QObject *context,
                     Completion<QList<HistoryRecord>> done);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

Q_SIGNALS:
    void totalCountChanged(qint64 total);
    // A page or the count could not be read; the search stops there.
    void searchFailed(const QString &reason);

private:
    HistoryStore &_store;
    HistoryQuery _query;
    bool _started = false;
    QList<HistoryRow> _rows;
    std::optional<qint64> _cursor;
    bool _complete = true;
    bool _fetching = false;
    qint64 _total = -1;
    HistoryStore::Cancellation _cancellation;
    QList<QString> _titles = QList<QString>(ColumnCount);
};
