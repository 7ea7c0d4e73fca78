#pragma once

#include <QCache>
#include <QFont>
#include <QStyledItemDelegate>

#include <memory>

class Packet;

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
    // A row's text as last drawn at a width, cut to it; kept while the packet is alive.
    struct ElidedRow
    {
        std::shared_ptr<const Packet> packet;
        int width = 0;
        QString text;
    };
    void _updateFonts(const QFont &base) const;
    QString _elidedText(const QModelIndex &index, int width) const;

    QIcon _errorIcon;
    // Built once per base font, not per row.
    mutable QFont _baseFont;
    mutable QFont _numberFont;
    mutable QFont _textFont;
    mutable bool _fontsReady = false;
    // Rows are redrawn far more often than they change: their text is shaped once.
    mutable QCache<const Packet *, ElidedRow> _elided {256};
};
