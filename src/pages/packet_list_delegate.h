#pragma once

#include <QCache>
#include <QFont>
#include <QStaticText>
#include <QStyledItemDelegate>

#include <memory>

class Packet;

// Draws one packet row: on its first line the number in bold (with an error mark for an invalid
// packet), then the row text cut off with an ellipsis; on a second line in a smaller font the
// message type and control ID. A selected row gets a light red background, the current row of a
// focused list a frame.
class PacketListDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit PacketListDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    static constexpr int rowHeight = 38;
    static constexpr int numberWidth = 40;
    static constexpr int errorIconSize = 12;

private:
    // A row's two lines as last drawn at a width and in a language, cut to it and laid out
    // once; kept while the packet is alive.
    struct ElidedRow
    {
        std::shared_ptr<const Packet> packet;
        int width = 0;
        QString language;
        QStaticText text;
        QStaticText header;
    };
    void _updateFonts(const QFont &base) const;
    const ElidedRow &_elidedRow(const QModelIndex &index, int width) const;

    QIcon _errorIcon;
    // Built once per base font, not per row.
    mutable QFont _baseFont;
    mutable QFont _numberFont;
    mutable QFont _textFont;
    mutable QFont _headerFont;
    mutable int _textHeight = 0;
    mutable int _headerHeight = 0;
    mutable bool _fontsReady = false;
    // Rows are redrawn far more often than they change: their text is shaped once.
    mutable QCache<const Packet *, ElidedRow> _elided {256};
    mutable ElidedRow _uncached; // a row without a packet
};
