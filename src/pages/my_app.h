#pragma once

#include <QSize>
#include <QString>

#include <memory>

class AppServices;
class QApplication;
class MainWindow;

// The root of the application: title, colour scheme, the requested locale and the main window
// over the services the application owns.
class MyApp
{
public:
    // Prepares the toolkit, shows the main window and runs the event loop.
    static int run(int argc, char *argv[]);

    // Title, style, blue colour scheme and window icon for `app`; shared with the tools that run
    // the real window without `run`.
    static void setUpApplication(QApplication &app);
    // The main window's first size: its preferred size, shrunk to fit a screen's free area.
    static QSize initialWindowSize(const QSize &available);

    // `services` must outlive the application object and every window it made.
    explicit MyApp(AppServices &services);

    // The main window, whose main screen switches the language through `_setLocale`.
    std::unique_ptr<MainWindow> createMainWindow();

    const QString &locale() const { return _locale; }
    // Sets the requested locale and redraws every screen in the language it resolves to.
    void _setLocale(const QString &locale);

private:
    AppServices &_services;
    QString _locale = QStringLiteral("en");
};
