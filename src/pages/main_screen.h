#pragma once

#include "models/packet.h"
#include "models/protocol.h"
#include "pages/title_bar.h"
#include "services/settings_service.h"

#include <QWidget>

#include <functional>
#include <memory>

class AboutPage;
class AppServices;
class HomePage;
class ListenerService;
class QStackedWidget;
class SettingsPage;

// The content of the main window: the title bar over the stack of the three pages. It owns the
// program's one listener from start to end and reads address, port, protocol and language from
// the settings at start and whenever the home or settings button is pressed. What its pages ask
// of the window (a detail page, a short message) it passes on as its own signals.
class MainScreen final : public QWidget
{
    Q_OBJECT
public:
    using LocaleChange = std::function<void(const QString &locale)>;

    // `services` must outlive the screen.
    MainScreen(AppServices &services, LocaleChange onLocaleChange, QWidget *parent = nullptr);
    // Disposes of the listener, which also ends its packet stream, before the pages go.
    ~MainScreen() override;

    MainPage currentPage() const { return _currentPage; }
    const QString &ip() const { return _ip; }
    qint64 port() const { return _port; }
    Protocol protocol() const { return _protocol; }

    ListenerService *listener() const { return _listenerService; }
    HomePage *homePage() const { return _homePage; }
    SettingsPage *settingsPage() const { return _settingsPage; }
    AboutPage *aboutPage() const { return _aboutPage; }

Q_SIGNALS:
    // A settings load completed and its values were applied.
    void settingsLoaded();
    // Passed on from the pages.
    void detailRequested(std::shared_ptr<const Packet> packet);
    void statusMessage(const QString &text, int milliseconds);
    // Every settings load ends with this, applied or not (after settingsLoaded when applied).
    void settingsLoadFinished(bool applied);

private:
    void _showPage(MainPage page);
    void _loadSettings();

    LocaleChange _onLocaleChange;
    SettingsService _settingsService;
    ListenerService *_listenerService = nullptr;
    MainPage _currentPage = MainPage::Home;
    QString _ip = QStringLiteral("0.0.0.0");
    qint64 _port = 2575;
    Protocol _protocol = Protocol::Tcp;

    TitleBar *_titleBar = nullptr;
    QStackedWidget *_pages = nullptr;
    HomePage *_homePage = nullptr;
    SettingsPage *_settingsPage = nullptr;
    AboutPage *_aboutPage = nullptr;
};
