/*
 * Draws each packet row by hand instead of through the style. The rows' cut and laid-out lines are
 * kept in a cache keyed by packet address. Each entry holds a `shared_ptr` to its packet, so while
 * it is cached no other packet can take that address. `paint` must call `_updateFonts` before
 * `_elidedRow`: the fonts are the ones the lines are laid out in, and a font change empties the
 * cache.
 */
#include "pages/packet_list_delegate.h"

#include "l10n/app_localizations.h"
#include "pages/colors.h"
#include "pages/packet_list_model.h"
#include "pages/tinted_icon.h"

#include <QPainter>

#include <memory>

namespace {
const QColor selectedBackground(0xff, 0xeb, 0xee);
constexpr int horizontalPadding = 8;
constexpr int gap = 4;
constexpr int topPadding = 3;
constexpr int firstLineHeight = 18;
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
    // The first line starts `topPadding` below the row and is 18 pixels tall; the second takes the
    // rest. With a 38-pixel row at top 0, the first runs from 3 to 20 and the second from 21, 13
    // pixels high.
    const QRect firstLine(rect.left(), rect.top() + topPadding, rect.width(), firstLineHeight);

    // Must come before `_elidedRow`: a new base font empties the cache, and the lines are laid out
    // in the fonts set here.
    _updateFonts(option.font);
    painter->setFont(_numberFont);
    painter->setPen(textColor);
    const QString number = index.data(PacketListModel::NumberRole).toString();
    const QRect numberRect(x, firstLine.top(), numberWidth, firstLine.height());
    painter->drawText(numberRect, Qt::AlignLeft | Qt::AlignVCenter, number);
    x += numberWidth;

    // The error mark follows the number; valid rows leave its place empty so the texts line up.
    if (!index.data(PacketListModel::IsValidRole).toBool()) {
        const QRect iconRect(x, firstLine.top() + (firstLine.height() - errorIconSize) / 2,
                             errorIconSize, errorIconSize);
        _errorIcon.paint(painter, iconRect);
    }
    x += errorIconSize + gap;

    // With the row at left 0 and 300 wide, x is 8 + 40 + 12 + 4 = 64 and the text gets 299 − 8 −
    // 64 = 227 pixels.
    const int textWidth = rect.right() - horizontalPadding - x;
    const ElidedRow &row = _elidedRow(index, textWidth);
    painter->setFont(_textFont);
    const QVariant foreground = index.data(Qt::ForegroundRole);
    // The model gives a foreground only for invalid packets; any other row uses the palette's text
    // colour.
    painter->setPen(foreground.isValid() ? foreground.value<QBrush>().color() : textColor);
    painter->drawStaticText(x, firstLine.top() + (firstLine.height() - _textHeight) / 2, row.text);

    painter->setFont(_headerFont);
    painter->setPen(palette.color(QPalette::PlaceholderText));
    const int secondTop = firstLine.bottom() + 1;
    const int secondHeight = rect.bottom() - topPadding - secondTop;
    // Drawn at the same x as the row text, so the second line sits under the first and not under
    // the number.
    painter->drawStaticText(x, secondTop + (secondHeight - _headerHeight) / 2, row.header);

    // Where the keyboard is, among several selected rows.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active)) {
        painter->setPen(QPen(palette.color(QPalette::Highlight), 1, Qt::DotLine));
        painter->drawRect(rect.adjusted(1, 1, -2, -2));
    }
    // Undoes the font, pen and fill changes so that later painting on this painter is unaffected.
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
    _headerFont = base;
    _headerFont.setPixelSize(10);
    _textHeight = QFontMetrics(_textFont).height();
    _headerHeight = QFontMetrics(_headerFont).height();
    _fontsReady = true;
    // Cached lines were shaped in the old fonts and would be measured wrongly, so all of them are
    // laid out again.
    _elided.clear();
}

const PacketListDelegate::ElidedRow &PacketListDelegate::_elidedRow(const QModelIndex &index,
                                                                    int width) const
{
    auto packet = index.data(PacketListModel::PacketRole).value<std::shared_ptr<const Packet>>();
    const QString &language = AppLocalizations::of().locale();
    // A row without a packet has no cache key and is laid out afresh at every paint.
    ElidedRow *row = packet ? _elided.object(packet.get()) : nullptr;
    // A narrower or wider column, or a change of interface language, lays the row out again.
    if (row && row->width == width && row->language == language)
        return *row;
    auto fresh = std::make_unique<ElidedRow>();
    // Each line laid out here, once, not at every paint; cut to the width only when it does not
    // fit, which most rows do.
    const auto line = [width](QString text, const QFont &font) {
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        QStaticText laidOut(text);
        laidOut.setTextFormat(Qt::PlainText);
        laidOut.prepare(QTransform(), font);
        if (laidOut.size().width() > width) {
            laidOut.setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
            laidOut.prepare(QTransform(), font);
        }
        return laidOut;
    };
    fresh->text = line(index.data(Qt::DisplayRole).toString(), _textFont);
    if (packet)
        fresh->header = line(PacketListModel::headerLine(*packet), _headerFont);
    fresh->width = width;
    fresh->language = language;
    // Holding the packet keeps it alive while its entry is cached, so its address stays a valid
    // key.
    fresh->packet = packet;
    if (!packet) {
        // Overwritten by the next row without a packet; the returned reference is good only until
        // then.
        _uncached = std::move(*fresh);
        return _uncached;
    }
    ElidedRow *kept = fresh.get();
    // The cache takes ownership and may evict older entries to stay within 256.
    _elided.insert(packet.get(), fresh.release());
    return *kept;
}

QSize PacketListDelegate::sizeHint(const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    Q_UNUSED(index);
    // Every row has the same height, whatever its content; the width follows the view.
    return QSize(option.rect.width(), rowHeight);
}
