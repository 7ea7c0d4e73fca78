#include "pages/packet_list_view.h"

#include "l10n/app_localizations.h"

#include <QEvent>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>

PacketListView::PacketListView(QWidget *parent)
    : QListView(parent)
    // Over the view, not in its viewport, whose children scroll with the rows.
    , _newRowsButton(new QToolButton(this))
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // By the pixel, so that a row stays exactly where it was as rows come in above it.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    _newRowsButton->setObjectName(QStringLiteral("newPacketsButton"));
    _newRowsButton->setCursor(Qt::PointingHandCursor);
    _newRowsButton->setFocusPolicy(Qt::TabFocus);
    _newRowsButton->setStyleSheet(QStringLiteral(
            "QToolButton { background: palette(highlight); color: palette(highlighted-text);"
            " border: 2px solid transparent; border-radius: 10px; padding: 2px 10px; }"
            "QToolButton:focus { border-color: palette(text); }"));
    _newRowsButton->hide();
    connect(_newRowsButton, &QToolButton::clicked, this, &PacketListView::showNewest);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        _noteWhatIsInView();
        _showNewRows();
    });
}

void PacketListView::setModel(QAbstractItemModel *model)
{
    QListView::setModel(model);
    if (!model)
        return;
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex &parent) {
                if (!parent.isValid())
                    _rememberPlace();
            });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        _newestSeen = QPersistentModelIndex();
        _seenAny = false;
        _showNewRows();
    });
}

bool PacketListView::holdsItsPlace() const
{
    return (selectionModel() && selectionModel()->hasSelection()) ||
            verticalScrollBar()->value() > 0;
}

QModelIndex PacketListView::_topRow() const
{
    return indexAt(QPoint(1, 0));
}

void PacketListView::_rememberPlace()
{
    _anchor = QPersistentModelIndex();
    if (!holdsItsPlace())
        return;
    const QModelIndex top = _topRow();
    if (!top.isValid())
        return;
    _anchor = top;
    _anchorOffset = visualRect(top).top();
}

void PacketListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QListView::rowsInserted(parent, start, end);
    if (_anchor.isValid()) {
        // Lay the rows out now, so that the scroll range covers the new ones, and put the row
        // that was at the top back where it was.
        executeDelayedItemsLayout();
        QScrollBar *bar = verticalScrollBar();
        bar->setValue(bar->value() + visualRect(_anchor).top() - _anchorOffset);
        _anchor = QPersistentModelIndex();
    }
    _noteWhatIsInView();
    _showNewRows();
}

void PacketListView::_noteWhatIsInView()
{
    const QModelIndex top = _topRow();
    if (!top.isValid())
        return;
    // A newest row seen that has gone past the cap stays gone: every row above the view is new.
    const bool newer = _newestSeen.isValid() ? top.row() < _newestSeen.row() : !_seenAny;
    if (newer || verticalScrollBar()->value() == 0) {
        _newestSeen = top;
        _seenAny = true;
    }
}

int PacketListView::newRowsAbove() const
{
    if (verticalScrollBar()->value() == 0)
        return 0;
    const QModelIndex top = _topRow();
    const int above = top.isValid() ? top.row() : 0;
    return _newestSeen.isValid() ? std::min(_newestSeen.row(), above) : above;
}

void PacketListView::_showNewRows()
{
    const int count = newRowsAbove();
    if (count <= 0) {
        _newRowsButton->hide();
        return;
    }
    const QString text = l10n::text("newPackets").arg(count);
    if (_newRowsButton->text() != text) {
        _newRowsButton->setText(QStringLiteral("\u2191 ") + text);
        _newRowsButton->setAccessibleName(l10n::text("newPacketsName").arg(count));
        _newRowsButton->adjustSize();
    }
    const QRect rows = viewport()->geometry();
    _newRowsButton->move(rows.left() + (rows.width() - _newRowsButton->width()) / 2,
                         rows.top() + 4);
    _newRowsButton->show();
    _newRowsButton->raise();
}

void PacketListView::showNewest()
{
    verticalScrollBar()->setValue(0);
}

void PacketListView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    _showNewRows();
}

void PacketListView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        _newRowsButton->setText(QString());
        _showNewRows();
        // The rows' error reasons are drawn in the new language.
        viewport()->update();
    }
    QListView::changeEvent(event);
}

QItemSelectionModel::SelectionFlags PacketListView::selectionCommand(const QModelIndex &index,
                                                                     const QEvent *event) const
{
    const QItemSelectionModel::SelectionFlags flags = QListView::selectionCommand(index, event);
    // A click beside the rows selects nothing and keeps what is selected.
    if (!index.isValid())
        return QItemSelectionModel::NoUpdate;
    // Ctrl takes a row out of several selected ones, never the last one.
    if ((flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)) &&
        selectionModel()->isSelected(index) && selectionModel()->selectedRows().size() <= 1)
        return QItemSelectionModel::NoUpdate;
    return flags;
}

void PacketListView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // The current row leaves with its packet; no other row becomes current in its place (the
    // selection of the rows that go goes with them).
    const QModelIndex current = currentIndex();
    if (!parent.isValid() && current.isValid() && current.row() >= start && current.row() <= end)
        selectionModel()->clearCurrentIndex();
    QListView::rowsAboutToBeRemoved(parent, start, end);
}
