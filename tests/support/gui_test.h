#pragma once

// What the widget tests share: their base (`GuiTest`), finding widgets by objectName, catching
// the URLs the program hands to the desktop, routing the pages' short messages to a window's
// status bar, and MLLP frames.

#include "pages/home_page.h"
#include "pages/language_switch.h"
#include "support/frames.h"
#include "support/services.h"

#include <QDir>
#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QSize>
#include <QStatusBar>
#include <QString>
#include <QTest>
#include <QUrl>

#include <memory>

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

// The base of the widget tests: the application's services over a temporary folder, made afresh
// for each test function; the window under test, whose status bar shows the short messages of
// the page it holds; finding its widgets by objectName; and waiting for the home page's frame.
// Each test function starts and ends with the interface in English.
template<typename Window = QMainWindow>
class GuiTest : public QObject
{
protected:
    // For init(): fresh services whose Documents folder is `documents` inside the temporary folder
    // (made on disk), or the temporary folder itself.
    void makeServices(const QString &documents = QString())
    {
        switchInterfaceLanguage(QStringLiteral("en"));
        services = std::make_unique<TestServices>(documents);
        QVERIFY(services->isValid());
        if (!documents.isEmpty())
            QVERIFY(QDir(services->path()).mkpath(documents));
    }

    // For cleanup(): the window goes, the services end after their queued writes.
    void endServices()
    {
        window.reset();
        switchInterfaceLanguage(QStringLiteral("en"));
        if (services)
            services->waitForFiles();
        services.reset();
    }

    // `page` as the central widget of a fresh window (of `size`, when given), shown. The event
    // loop has not run yet: what the page does at creation is still to come.
    template<typename Page>
    Page *showInWindow(Page *page, QSize size = QSize())
    {
        window = std::make_unique<Window>();
        window->setCentralWidget(page);
        showStatusMessagesIn(page, window.get());
        if (size.isValid())
            window->resize(size);
        window->show();
        return page;
    }

    template<typename T>
    T *find(const QString &name) const
    {
        return findNamed<T>(window.get(), name);
    }

    // Runs the event loop until `home` shows its last change; false when it never does.
    static bool waitForFrame(const HomePage *home)
    {
        return QTest::qWaitFor([home] { return !home->redrawPending(); });
    }

    std::unique_ptr<TestServices> services;
    std::unique_ptr<Window> window;
};
