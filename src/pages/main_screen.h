#pragma once

#include "services/diagnostics.h"
#include "services/settings_service.h"

#include <QMainWindow>
#include <QWidget>

#include <functional>

class AboutPage;
class HomePage;
class ListenerService;
class QStackedWidget;
class SettingsPage;
class TitleBar;

// The content of the main window: the title bar over the stack of the three pages. It owns the
// program's one listener from start to end and reads address, port, protocol and language from
// the settings at start and whenever the home or settings button is pressed.
class MainScreen final : public QWidget
{
    Q_OBJECT
public:
    using LocaleChange = std::function<void(const QString &locale)>;

    explicit MainScreen(LocaleChange onLocaleChange, QWidget *parent = nullptr);
    // Disposes of the listener, which also ends its packet stream, before the pages go.
    ~MainScreen() override;

    int currentIndex() const { return _currentIndex; }
    const QString &ip() const { return _ip; }
    qint64 port() const { return _port; }
    const QString &protocol() const { return _protocol; }

    ListenerService *listener() const { return _listenerService; }
    HomePage *homePage() const { return _homePage; }
    SettingsPage *settingsPage() const { return _settingsPage; }
    AboutPage *aboutPage() const { return _aboutPage; }

Q_SIGNALS:
    // A settings load completed and its values were applied.
    void settingsLoaded();
    // Every settings load ends with this, applied or not (after settingsLoaded when applied).
    void settingsLoadFinished(bool applied);

private:
    void _showPage(int index);
    void _loadSettings();

    LocaleChange _onLocaleChange;
    SettingsService _settingsService;
    // The listener's lines, until the application owns its services.
    Diagnostics _diagnostics;
    ListenerService *_listenerService = nullptr;
    int _currentIndex = 0;
    QString _ip = QStringLiteral("0.0.0.0");
    qint64 _port = 2575;
    QString _protocol = QStringLiteral("TCP");

    TitleBar *_titleBar = nullptr;
    QStackedWidget *_pages = nullptr;
    HomePage *_homePage = nullptr;
    SettingsPage *_settingsPage = nullptr;
    AboutPage *_aboutPage = nullptr;
};

// The program's window: the main screen, full-window pages opened over it, and the status bar
// that carries the short messages.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(MainScreen::LocaleChange onLocaleChange, QWidget *parent = nullptr);
    ~MainWindow() override;

    MainScreen *mainScreen() const { return _mainScreen; }
    // The page shown over the main screen, or null while the main screen is in front.
    QWidget *openPage() const;

    // Opens the message detail page for `rawText` over the main screen of the window that holds
    // `from`; the page closes again when it asks to go back. Without such a window the page
    // opens as a window of its own.
    static void openDetailPage(QWidget *from, const QString &rawText);

private:
    void _push(QWidget *page);
    void _pop(QWidget *page);

    QStackedWidget *_stack = nullptr;
    MainScreen *_mainScreen = nullptr;
};
