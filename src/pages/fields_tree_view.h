#pragma once

#include <QSet>
#include <QTreeView>

// The tree of a message's fields: its segments open as they come into view, their fields closed,
// so that the message reads as a list of named fields, and a segment never shown is never read.
// A segment the operator closes stays closed.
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

    QSet<int> _opened; // the segments this view has opened once
    bool _opening = false;
};
