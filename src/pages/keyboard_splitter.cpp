/*
 * Makes a splitter whose handles take Tab focus and move along the splitter's orientation by
 * keyStep pixels for each back or forward arrow key. Other keys go to the base handle. Each focus
 * change repaints the handle, so paintEvent can switch between the highlight fill and the thin
 * dividing line.
 */
#include "pages/keyboard_splitter.h"

#include <QKeyEvent>
#include <QPainter>

KeyboardSplitter::KeyboardSplitter(Qt::Orientation orientation, QWidget *parent)
    : QSplitter(orientation, parent)
{ }

QSplitterHandle *KeyboardSplitter::createHandle()
{
    return new KeyboardSplitterHandle(orientation(), this);
}

KeyboardSplitterHandle::KeyboardSplitterHandle(Qt::Orientation orientation, QSplitter *parent)
    : QSplitterHandle(orientation, parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void KeyboardSplitterHandle::keyPressEvent(QKeyEvent *event)
{
    const bool horizontal = orientation() == Qt::Horizontal;
    // This is the handle's offset inside the splitter, the same frame moveSplitter uses. For
    // example, a horizontal handle at x=200 gets 180 when Left is pressed.
    const int position = horizontal ? x() : y();
    const int back = horizontal ? Qt::Key_Left : Qt::Key_Up;
    const int forward = horizontal ? Qt::Key_Right : Qt::Key_Down;
    if (event->key() == back) {
        moveSplitter(position - KeyboardSplitter::keyStep);
    } else if (event->key() == forward) {
        moveSplitter(position + KeyboardSplitter::keyStep);
    } else {
        // Returns before the accept, so any other key keeps the base class's handling.
        QSplitterHandle::keyPressEvent(event);
        return;
    }
    event->accept();
}

void KeyboardSplitterHandle::paintEvent(QPaintEvent *)
{
    // A thin line like the page's dividers; the whole handle in the highlight colour while it
    // has the focus, so the keyboard user sees where the arrows act.
    QPainter painter(this);
    if (hasFocus()) {
        painter.fillRect(rect(), palette().color(QPalette::Highlight));
        return;
    }
    const QColor line = palette().color(QPalette::Mid);
    if (orientation() == Qt::Horizontal)
        painter.fillRect(QRect(width() / 2, 0, 1, height()), line);
    else
        painter.fillRect(QRect(0, height() / 2, width(), 1), line);
}

void KeyboardSplitterHandle::focusInEvent(QFocusEvent *event)
{
    QSplitterHandle::focusInEvent(event);
    // paintEvent depends on hasFocus, so without this repaint the highlight would lag behind the
    // focus.
    update();
}

void KeyboardSplitterHandle::focusOutEvent(QFocusEvent *event)
{
    QSplitterHandle::focusOutEvent(event);
    update();
}
