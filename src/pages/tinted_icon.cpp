/*
 * Recolours an SVG icon from the resources by painting its rendered pixmaps in one colour while
 * keeping only their shape; a missing file gives an empty icon.
 */
#include "pages/tinted_icon.h"

#include <QPainter>
#include <QPixmap>

QIcon tintedIcon(const QString &name, const QColor &color, int size)
{
    const QIcon source(QStringLiteral(":/icons/") + name + QStringLiteral(".svg"));
    QIcon icon;
    // Two scales so that the icon stays sharp on high-density screens.
    for (const int scale : {1, 2}) {
        const int side = size * scale;
        QPixmap pixmap = source.pixmap(side, side);
        if (pixmap.isNull())
            continue;
        pixmap.setDevicePixelRatio(scale);
        QPainter painter(&pixmap);
        // SourceIn keeps the pixmap's alpha and replaces its colour, so transparent parts stay
        // transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(0, 0, side, side), color);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
