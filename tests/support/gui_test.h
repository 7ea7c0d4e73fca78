#pragma once

// What the widget tests share: finding widgets by objectName, catching the URLs the program hands
// to the desktop, routing the pages' short messages to a window's status bar, and MLLP frames.

#include "support/frames.h"

#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QStatusBar>
#include <QString>
#include <QUrl>

// The child of `parent` named `name`; a test that looks for a widget that is not there stops.
template<typename T>
T *findNamed(const QObject *parent, const QString &name)
{
    T *found = parent->findChild<T *>(name);
    if (!found)
        qFatal("no child named %s", qPrintable(name));
    return found;
}

template<typename T>
T *findNamed(const QObject *parent, const char *name)
{
    return findNamed<T>(parent, QString::fromLatin1(name));
}

// Collects the URLs the program hands to the desktop instead of opening them; register it with
// `QDesktopServices::setUrlHandler(scheme, &catcher, "open")`.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

// Shows the short messages `page` asks for in `window`'s status bar, as the program's window does.
template<typename Page>
void showStatusMessagesIn(Page *page, QMainWindow *window)
{
    QObject::connect(page, &Page::statusMessage, window->statusBar(), &QStatusBar::showMessage);
}
