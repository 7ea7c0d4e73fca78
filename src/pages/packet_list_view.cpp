#include "pages/packet_list_view.h"

PacketListView::PacketListView(QWidget *parent)
    : QListView(parent)
{ }

QItemSelectionModel::SelectionFlags PacketListView::selectionCommand(const QModelIndex &index,
                                                                     const QEvent *event) const
{
    const QItemSelectionModel::SelectionFlags flags = QListView::selectionCommand(index, event);
    if (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
        return QItemSelectionModel::NoUpdate;
    return flags;
}

void PacketListView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // The base view moves the current row, and with it a single selection, to a neighbour of
    // rows that go; here the selection leaves with its packet, and no other packet is selected.
    QItemSelectionModel *selection = selectionModel();
    const QModelIndex current = currentIndex();
    if (!parent.isValid() && current.isValid() && current.row() >= start && current.row() <= end) {
        if (selection->isSelected(current))
            selection->clear();
        else
            selection->clearCurrentIndex();
    }
    QListView::rowsAboutToBeRemoved(parent, start, end);
}
