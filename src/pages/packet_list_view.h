#pragma once

#include <QListView>

// The packet list's view. Its selection model is the one record of which packet is selected; a
// selection is only removed by a clear or by its packet leaving the list, so clicking the selected
// row again (or with Ctrl) keeps it.
class PacketListView final : public QListView
{
    Q_OBJECT
public:
    explicit PacketListView(QWidget *parent = nullptr);

protected:
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event) const override;
};
