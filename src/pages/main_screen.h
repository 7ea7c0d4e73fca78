#pragma once

#include "models/packet.h"
#include "models/protocol.h"
#include "pages/title_bar.h"

#include <QWidget>

#include <functional>
#include <memory>

class AboutPage;
class AppServices;
class HistorySearchPage;
class HomePage;
class QAction;
class QStackedWidget;
class Reception;
class SendPage;
class SettingsPage;
class SettingsService;

// The content of the main window: the title bar over the stack of the pages. It reads
// address, port, protocol and language from the settings at start and whenever the home or
// settings button is pressed, and hands the first three to the home page for its next Start. What
// its pages ask of the window (a detail page, a short message) it passes on as its own signals.
// Leaving the settings page while it shows unsaved edits asks first: save, leave, or stay.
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
    SendPage *sendPage() const { return _sendPage; }
    SettingsPage *settingsPage() const { return _settingsPage; }
    AboutPage *aboutPage() const { return _aboutPage; }
    HistorySearchPage *historyPage() const { return _historyPage; }

    // Runs `leave` at once, or, while the settings page holds unsaved edits, after asking the
    // operator (without blocking the event loop): Save runs it once the fields are saved, Leave
    // runs it, Stay does not. The question is the window-modal box named "unsavedQuestion".
    void whenSettingsMayBeLeft(std::function<void()> leave);
    // Loads `packets`, as the home page lists them (newest first), into the Send page in the
    // order they were received, and shows it: a run then sends them with their exact bytes. The
    // home page asks for it with one connection (its "Send…" on the selected packets); Replay
    // does the same with their received spacing.
    void sendPackets(const QList<std::shared_ptr<const Packet>> &newestFirst);
    void replayPackets(const QList<std::shared_ptr<const Packet>> &newestFirst);

Q_SIGNALS:
    // A settings load completed and its values were applied.
    void settingsLoaded();
    // Passed on from the pages.
    void detailRequested(std::shared_ptr<const Packet> packet);
    void statusMessage(const QString &text, int milliseconds);
    // Every settings load ends with this, applied or not (after settingsLoaded when applied).
    void settingsLoadFinished(bool applied);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();
    void _showPage(MainPage page);
    void _switchTo(MainPage page);
    void _loadSettings();

    LocaleChange _onLocaleChange;
    SettingsService &_settingsService;
    MainPage _currentPage = MainPage::Home;

    TitleBar *_titleBar = nullptr;
    QStackedWidget *_pages = nullptr;
    HomePage *_homePage = nullptr;
    SendPage *_sendPage = nullptr;
    SettingsPage *_settingsPage = nullptr;
    AboutPage *_aboutPage = nullptr;
    HistorySearchPage *_historyPage = nullptr;
    QAction *_sendSelectedAction = nullptr;
    QAction *_replaySelectedAction = nullptr;
};
