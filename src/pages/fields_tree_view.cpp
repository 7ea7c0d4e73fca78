#include "pages/fields_tree_view.h"

FieldsTreeView::FieldsTreeView(QWidget *parent)
    : QTreeView(parent)
{
    setUniformRowHeights(true);
}

void FieldsTreeView::setModel(QAbstractItemModel *model)
{
    _opened.clear();
    QTreeView::setModel(model);
    if (model)
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            _opened.clear();
            _openSegmentsInView();
        });
    _openSegmentsInView();
}

void FieldsTreeView::showEvent(QShowEvent *event)
{
    QTreeView::showEvent(event);
    _openSegmentsInView();
}

void FieldsTreeView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    _openSegmentsInView();
}

void FieldsTreeView::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    if (dy != 0)
        _openSegmentsInView();
}

void FieldsTreeView::_openSegmentsInView()
{
    if (_opening || !model() || !isVisible())
        return;
    _opening = true;
    // Opening a segment pushes those below it down: look again until a pass opens none.
    for (int pass = 0; pass < 8; ++pass) {
        bool opened = false;
        const int bottom = viewport()->height();
        // The middle of the row: the left edge of a child row is its indentation.
        const QModelIndex first = indexAt(QPoint(viewport()->width() / 2, 0));
        for (QModelIndex index = first.siblingAtColumn(0); index.isValid();
             index = indexBelow(index)) {
            if (visualRect(index).top() > bottom)
                break;
            const QModelIndex segment = index.parent().isValid() ? QModelIndex() : index;
            if (!segment.isValid() || _opened.contains(segment.row()))
                continue;
            _opened.insert(segment.row());
            if (!model()->hasChildren(segment))
                continue;
            expand(segment);
            opened = true;
        }
        if (!opened)
            break;
    }
    _opening = false;
}
