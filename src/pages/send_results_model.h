#pragma once

#include <QAbstractTableModel>

#include <functional>

class SendResults;

// The rows of the Send page's results table: one per result of a run, read on demand from the
// packed SendResults (no item is kept per row). It shows the results it has caught up with:
// catchUp() inserts those added since, in one batch, so that a fast run inserts its rows once per
// frame rather than once per message.
class SendResultsModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        Number,    // from 1
        ControlId, // MSH-10 as sent
        Code,      // MSA-1, or "—" without an answer
        Mismatch,  // "≠" when MSA-2 is not the control ID sent
        Latency,   // in ms, or empty
        Outcome,   // the outcome's name, with the reason for a failed connection
        ColumnCount,
    };

    // `results` must outlive the model.
    explicit SendResultsModel(const SendResults &results, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Inserts the rows of the results added since the last call.
    void catchUp();
    // Runs `change`, which may clear the results or add to them, as a reset of the model.
    void reset(const std::function<void()> &change);
    // The texts are said anew in the interface language.
    void retranslate();

private:
    const SendResults &_results;
    int _rows = 0;
};
