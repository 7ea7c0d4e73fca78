#pragma once

#include "models/hl7_structure.h"
#include "models/message_lines.h"

#include <QAbstractItemModel>
#include <QHash>

#include <memory>
#include <vector>

// A message's fields as a tree: its segments at the top, under each its fields, under a field its
// repetitions (when it has more than one) and components, under a component its subcomponents.
// The columns are the position ("PID-5.1"), the dictionary's name and the value. A segment is
// read into its fields the first time a view looks inside it, so a view that shows a screenful
// of a message of any size reads a screenful.
class FieldsModel final : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Column { PositionColumn, NameColumn, ValueColumn, ColumnCount };

    // `segments`: the message's segment lines, as the views show them.
    explicit FieldsModel(MessageLines segments, QObject *parent = nullptr);
    ~FieldsModel() override;

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // How many segments have been read into their fields so far.
    qsizetype segmentsRead() const { return _read.size(); }
    // The column titles are read in the interface language anew.
    void retranslate();

private:
    // A row below the segments: a field, repetition, component or subcomponent.
    struct Node
    {
        Node *parent = nullptr; // null for a segment's own node
        int row = 0;
        QString position;
        QString name;
        QString value;
        std::vector<std::unique_ptr<Node>> children;
    };

    Node *_segment(int row) const;
    Node *_node(const QModelIndex &index) const;

    MessageLines _segments;
    HL7Separators _separators;
    mutable QHash<int, std::shared_ptr<Node>> _read; // the segments read so far, by row
};
