#pragma once

#include "models/hl7_message.h"
#include "models/message_lines.h"

#include <QAbstractTableModel>
#include <QList>

// The observations of a message for a table: one row per OBX line that reaches OBX-5, in message
// order (what HL7Message::observations() lists), with the columns sequence, code, name, value,
// unit and status. A row is read from its line when a view asks for it; beside the message's
// lines the model holds only which lines its rows are.
class ObservationsModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    // `segments`: the message's segment lines, as the views show them.
    explicit ObservationsModel(MessageLines segments, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The observation of row `row`.
    const Observation &observation(int row) const;
    // The column titles are read in the interface language anew.
    void retranslate();

private:
    MessageLines _segments;
    QList<qsizetype> _lines; // the segment line of each row
    // The row read last: a view asks for its columns one after the other.
    mutable int _readRow = -1;
    mutable Observation _read;
};
