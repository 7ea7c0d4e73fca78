#pragma once

#include <QListView>
#include <QPersistentModelIndex>

class QToolButton;

// The packet list's view. Its selection model is the one record of which packets are selected,
// one or several (Ctrl and Shift with the mouse or the arrow keys); a selection is only removed by
// a clear or by its packets leaving the list, so clicking the only selected row again (or with
// Ctrl) keeps it.
//
// While a packet is selected or the list is scrolled away from its top, the rows in view stay
// where they are: new rows come in above, out of view, and a "N new" button over the top of the
// list tells how many and scrolls back to the newest. At the top with nothing selected the list
// follows the newest packets.
class PacketListView final : public QListView
{
    Q_OBJECT
public:
    explicit PacketListView(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;

    // True while the rows in view stay put as rows come in.
    bool holdsItsPlace() const;
    // Rows above the view that came in since the newest row was last in view.
    int newRowsAbove() const;
    // Scrolls to the newest row; the selection stays.
    void showNewest();

protected:
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event) const override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _rememberPlace();
    void _noteWhatIsInView();
    void _showNewRows();
    QModelIndex _topRow() const;

    // The row at the top of the view, and how far above the view's top it begins, taken before
    // rows come in while the list holds its place.
    QPersistentModelIndex _anchor;
    int _anchorOffset = 0;
    // The newest row that has been in view.
    QPersistentModelIndex _newestSeen;
    bool _seenAny = false;
    QToolButton *_newRowsButton = nullptr;
};
