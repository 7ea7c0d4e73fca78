#pragma once

#include "pages/home_page.h"
#include "pages/main_screen.h"
#include "pages/main_window.h"
#include "pages/my_app.h"
#include "services/app_services.h"
#include "services/environment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSize>
#include <QString>

#include <memory>

// The program's main window over services of its own (the settings file and the Documents folder
// where the caller says), shown at a fixed size: what the benchmarks and the screenshot tool
// drive as the program would run.
class AppWindow
{
public:
    AppWindow(const QString &settingsFile, const QString &documents, QSize size = {1280, 800})
        : _services(environment(settingsFile, documents))
        , _root(_services)
        , _window(_root.createMainWindow())
    {
        _window->resize(size);
        _window->show();
        QObject::connect(screen(), &MainScreen::settingsLoaded, screen(),
                         [this] { _loaded = true; });
    }

    // Runs the event loop until the stored settings are on the screen and the home page knows
    // its log path; false when that takes longer than `timeoutMs`.
    bool waitUntilLoaded(int timeoutMs = 10000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!_loaded || home()->logFilePath().isEmpty()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    AppServices &services() { return _services; }
    MainWindow *window() const { return _window.get(); }
    MainScreen *screen() const { return _window->mainScreen(); }
    HomePage *home() const { return screen()->homePage(); }

private:
    static Environment environment(const QString &settingsFile, const QString &documents)
    {
        Environment environment;
        environment.settingsFile = settingsFile;
        // Beside the settings: a run of the harness never touches the user's own history.
        environment.historyDirectory = QFileInfo(settingsFile).absolutePath();
        environment.documentsDirectory = [documents] {
            return documents;
        };
        return environment;
    }

    AppServices _services;
    MyApp _root;
    std::unique_ptr<MainWindow> _window;
    bool _loaded = false;
};
