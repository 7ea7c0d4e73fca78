#include "pages/fields_tree_view.h"

#include <QGuiApplication>
#include <QHeaderView>

#include <algorithm>

namespace {

// The columns fitted to their contents: Position and Name. Value takes the rest.
constexpr int fittedColumns[] = {0, 1};

} // namespace

FieldsTreeView::FieldsTreeView(QWidget *parent)
    : QTreeView(parent)
{
    setUniformRowHeights(true);
    // A column's contents are measured over the rows in view only.
    header()->setResizeContentsPrecision(0);
    connect(header(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
        // A width the operator drags stays as dragged: fitting no longer changes it.
        if (!_fitting && QGuiApplication::mouseButtons() != Qt::NoButton)
            _sizedByHand.insert(column);
    });
}

void FieldsTreeView::setModel(QAbstractItemModel *model)
{
    _opened.clear();
    _sizedByHand.clear();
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
    _fitColumnsInView();
}

void FieldsTreeView::_fitColumnsInView()
{
    QHeaderView *head = header();
    // Widening only, so that the columns stay put while the view scrolls; at most half the view,
    // so that values stay in sight.
    const int widest = std::max(viewport()->width() / 2, head->minimumSectionSize());
    _fitting = true;
    for (const int column : fittedColumns) {
        if (column >= head->count() || _sizedByHand.contains(column))
            continue;
        const int wanted = std::min(
                std::max(sizeHintForColumn(column), head->sectionSizeHint(column)), widest);
        if (wanted > head->sectionSize(column))
            head->resizeSection(column, wanted);
    }
    _fitting = false;
}
