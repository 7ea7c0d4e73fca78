#pragma once

#include "models/message_compare.h"

#include <QAbstractTableModel>

// The rows of a comparison of two messages as a table: position, name, left value, right value.
// A side without the segment shows "(none)"; ignored rows (listed when every field is shown) are
// drawn dimmed, and rows that differ carry `DiffersRole`.
class CompareModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { PositionColumn, NameColumn, LeftColumn, RightColumn, ColumnCount };
    enum Role {
        // True for a row that differs and is not ignored.
        DiffersRole = Qt::UserRole + 1,
    };

    explicit CompareModel(QObject *parent = nullptr);

    void setComparison(MessageComparison comparison);
    const MessageComparison &comparison() const { return _comparison; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Says the column titles again in the interface language.
    void retranslate();

private:
    MessageComparison _comparison;
};
