#pragma once

class QLabel;
class QScrollArea;
class QString;
class QWidget;

// What the settings and about pages share: a large bold title over a scroll area that fills the
// rest of the page and scrolls only up and down, when the window is smaller than the body.
struct PageFrame
{
    QLabel *title = nullptr;
    QScrollArea *scroll = nullptr; // the caller gives it its body with setWidget
};

// Lays `page` out as the frame; the title gets `titleName` as its objectName.
PageFrame makePageFrame(QWidget *page, const QString &titleName);
