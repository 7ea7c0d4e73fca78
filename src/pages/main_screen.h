#pragma once

#include "models/packet.h"
#include "models/protocol.h"
#include "pages/title_bar.h"

#include <QWidget>

#include <functional>
#include <memory>

class AboutPage;
class AppServices;
class HomePage;
class QStackedWidget;
class Reception;
class SettingsPage;
class SettingsService;

// The content of the main window: the title bar over the stack of the three pages. It reads
// address, port, protocol and language from the settings at start and whenever the home or
// settings button is pressed, and hands the first three to the home page for its next Start. What
// its pages ask of the window (a detail page, a short message) it passes on as its own signals.
class MainScreen final : public QWidget
{
    Q_OBJECT
public:
    using LocaleChange = std::function<void(const QString &locale)>;

    // `services` and `reception` must outlive the screen.
    MainScreen(AppServices &services, Reception &reception, LocaleChange onLocaleChange,
               QWidget *parent = nullptr);

    MainPage currentPage() const { return _currentPage; }
    // Where the home page's next Start listens.
    const QString &ip() const;
    qint64 port() const;
    Protocol protocol() const;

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
    SettingsService &_settingsService;
    MainPage _currentPage = MainPage::Home;

    TitleBar *_titleBar = nullptr;
    QStackedWidget *_pages = nullptr;
    HomePage *_homePage = nullptr;
    SettingsPage *_settingsPage = nullptr;
    AboutPage *_aboutPage = nullptr;
};
