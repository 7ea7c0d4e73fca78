/*
 * Lays `page` out as the shared frame: a margin-free, gapless vertical layout with a 22 px bold
 * title above a frameless scroll area that never scrolls sideways. The caller gets both widgets
 * back to fill.
 */
#include "pages/page_frame.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>

PageFrame makePageFrame(QWidget *page, const QString &titleName)
{
    auto *root = new QVBoxLayout(page);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    PageFrame frame;
    frame.title = new QLabel;
    frame.title->setObjectName(titleName);
    QFont titleFont = frame.title->font();
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    frame.title->setFont(titleFont);
    frame.title->setContentsMargins(16, 16, 16, 0);
    root->addWidget(frame.title);

    frame.scroll = new QScrollArea;
    frame.scroll->setWidgetResizable(true);
    frame.scroll->setFrameShape(QFrame::NoFrame);
    frame.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Stretch 1 gives the scroll area all the height the title leaves.
    root->addWidget(frame.scroll, 1);
    return frame;
}
