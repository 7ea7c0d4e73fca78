/*
 * Builds a plain one-line QFrame in the palette's Mid colour, horizontal or vertical as the
 * orientation asks.
 */
#include "pages/divider.h"

#include <QFrame>
#include <QPalette>

QFrame *makeDivider(Qt::Orientation orientation, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}
