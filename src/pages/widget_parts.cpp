#include "pages/widget_parts.h"

#include <QLabel>

QLabel *makePlainLabel(const QString &objectName, QWidget *parent, int pixelSize, bool bold)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    QFont font = label->font();
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}
