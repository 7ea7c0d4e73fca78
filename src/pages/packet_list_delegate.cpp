#include "pages/packet_list_delegate.h"

#include "pages/packet_list_model.h"
#include "pages/tinted_icon.h"

#include <QPainter>

namespace {
const QColor selectedBackground(0xff, 0xeb, 0xee);
const QColor errorRed(0xd3, 0x2f, 0x2f);
constexpr int horizontalPadding = 8;
constexpr int gap = 4;
} // namespace

PacketListDelegate::PacketListDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , _errorIcon(tintedIcon(QStringLiteral("error"), errorRed, errorIconSize))
{ }

void PacketListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    painter->save();
    const QRect rect = option.rect;
    if (option.state & QStyle::State_Selected)
        painter->fillRect(rect, selectedBackground);

    int x = rect.left() + horizontalPadding;
    const QPalette &palette = option.palette;
    const QColor textColor = palette.color(QPalette::Text);

    QFont numberFont = option.font;
    numberFont.setPixelSize(10);
    numberFont.setBold(true);
    painter->setFont(numberFont);
    painter->setPen(textColor);
    const QString number = index.data(PacketListModel::NumberRole).toString();
    const QRect numberRect(x, rect.top(), numberWidth, rect.height());
    painter->drawText(numberRect, Qt::AlignLeft | Qt::AlignVCenter, number);
    x += numberWidth;

    // The error mark follows the number; valid rows leave its place empty so the texts line up.
    if (!index.data(PacketListModel::IsValidRole).toBool()) {
        const QRect iconRect(x, rect.top() + (rect.height() - errorIconSize) / 2, errorIconSize,
                             errorIconSize);
        _errorIcon.paint(painter, iconRect);
    }
    x += errorIconSize + gap;

    QFont textFont = option.font;
    textFont.setPixelSize(11);
    painter->setFont(textFont);
    const QVariant foreground = index.data(Qt::ForegroundRole);
    painter->setPen(foreground.isValid() ? foreground.value<QBrush>().color() : textColor);
    const QRect textRect(x, rect.top(), rect.right() - horizontalPadding - x, rect.height());
    const QString text = QFontMetrics(textFont).elidedText(index.data(Qt::DisplayRole).toString(),
                                                           Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
}

QSize PacketListDelegate::sizeHint(const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    Q_UNUSED(index);
    return QSize(option.rect.width(), rowHeight);
}
