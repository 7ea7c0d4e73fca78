/*
 * Shows `text` in the status bar of the nearest QMainWindow above `from`; with no such window, or
 * a null `from`, nothing shows.
 */
#include "pages/short_message.h"

#include <QMainWindow>
#include <QStatusBar>
#include <QWidget>

void showShortMessage(QWidget *from, const QString &text, int milliseconds)
{
    if (!from)
        return;
    for (QWidget *w = from; w; w = w->parentWidget()) {
        if (auto *window = qobject_cast<QMainWindow *>(w)) {
            window->statusBar()->showMessage(text, milliseconds);
            return;
        }
    }
}
