#pragma once

#include <QStyledItemDelegate>

// Draws one compact packet row: the number in bold (with an error mark for an invalid packet),
// then the row text in one line cut off with an ellipsis; a selected row gets a light red
// background.
class PacketListDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit PacketListDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    static constexpr int rowHeight = 26;
    static constexpr int numberWidth = 40;
    static constexpr int errorIconSize = 12;

private:
    QIcon _errorIcon;
};
