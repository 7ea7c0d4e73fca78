#include "pages/packet_list_delegate.h"

#include "pages/colors.h"
#include "pages/packet_list_model.h"
#include "pages/tinted_icon.h"

#include <QPainter>

#include <memory>

namespace {
const QColor selectedBackground(0xff, 0xeb, 0xee);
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

    _updateFonts(option.font);
    painter->setFont(_numberFont);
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

    painter->setFont(_textFont);
    const QVariant foreground = index.data(Qt::ForegroundRole);
    painter->setPen(foreground.isValid() ? foreground.value<QBrush>().color() : textColor);
    const QRect textRect(x, rect.top(), rect.right() - horizontalPadding - x, rect.height());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      _elidedText(index, textRect.width()));
    painter->restore();
}

void PacketListDelegate::_updateFonts(const QFont &base) const
{
    if (_fontsReady && base == _baseFont)
        return;
    _baseFont = base;
    _numberFont = base;
    _numberFont.setPixelSize(10);
    _numberFont.setBold(true);
    _textFont = base;
    _textFont.setPixelSize(11);
    _fontsReady = true;
    _elided.clear();
}

QString PacketListDelegate::_elidedText(const QModelIndex &index, int width) const
{
    auto packet = index.data(PacketListModel::PacketRole).value<std::shared_ptr<const Packet>>();
    ElidedRow *row = packet ? _elided.object(packet.get()) : nullptr;
    if (row && row->width == width)
        return row->text;
    auto fresh = std::make_unique<ElidedRow>();
    fresh->text = QFontMetrics(_textFont).elidedText(index.data(Qt::DisplayRole).toString(),
                                                     Qt::ElideRight, width);
    fresh->width = width;
    fresh->packet = packet;
    QString text = fresh->text;
    if (packet)
        _elided.insert(packet.get(), fresh.release());
    return text;
}

QSize PacketListDelegate::sizeHint(const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    Q_UNUSED(index);
    return QSize(option.rect.width(), rowHeight);
}
