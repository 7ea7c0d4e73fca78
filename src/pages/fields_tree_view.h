#pragma once

#include <QSet>
#include <QTreeView>

// The tree of a message's fields: its segments open as they come into view, their fields closed,
// so that the message reads as a list of named fields, and a segment never shown is never read.
// A segment the operator closes stays closed. The Position and Name columns widen to fit the rows
// in view (never every row of a long message), unless the operator has sized them.
class FieldsTreeView final : public QTreeView
{
    Q_OBJECT
public:
    explicit FieldsTreeView(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void _openSegmentsInView();
    void _fitColumnsInView();

    QSet<int> _opened;      // the segments this view has opened once
    QSet<int> _sizedByHand; // the columns the operator has sized
    bool _opening = false;
    bool _fitting = false;
};
