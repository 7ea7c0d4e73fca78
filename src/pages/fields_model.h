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
// read into its fields the first time a view looks inside it, and the rows under a row are made
// when a view first asks for one of them (as it does on opening it), so a view that shows a
// screenful of a message of any size reads and makes a screenful.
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
    // How many rows below the segments have been made so far.
    qsizetype rowsMade() const { return _rowsMade; }
    // The column titles are read in the interface language anew.
    void retranslate();

private:
    // A row below the segments: a field, repetition, component or subcomponent. The node of a
    // segment stands for its top-level row. What a node's rows are made from is the segment's
    // reading, which outlives the node.
    struct Node
    {
        Node *parent = nullptr; // null for a segment's own node
        int row = 0;
        QString position;
        QString name;
        QString value;
        const HL7Segment *segment = nullptr;       // set on a segment's node
        const HL7Field *field = nullptr;           // set on a field's node
        const HL7Repetition *repetition = nullptr; // on a repetition's, and a field's of one
        const HL7Component *component = nullptr;   // set on a component's node
        bool made = false;                         // whether `children` are made
        std::vector<std::unique_ptr<Node>> children;
    };
    // A segment read into its fields, and the node of its row.
    struct ReadSegment
    {
        HL7Segment segment;
        Node node;
    };

    Node *_segment(int row) const;
    Node *_node(const QModelIndex &index) const;
    // How many rows lie under `node`, known without making them.
    static int _childCount(const Node &node);
    void _makeChildren(Node &node) const;

    MessageLines _segments;
    HL7Separators _separators;
    mutable QHash<int, std::shared_ptr<ReadSegment>> _read; // the segments read so far, by row
    mutable qsizetype _rowsMade = 0;
};
