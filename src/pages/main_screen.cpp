#include "pages/main_screen.h"

#include "pages/about_page.h"
#include "pages/home_page.h"
#include "pages/settings_page.h"
#include "services/listener_service.h"

#include <QStackedWidget>
#include <QVBoxLayout>

MainScreen::MainScreen(LocaleChange onLocaleChange, QWidget *parent)
    : QWidget(parent)
    , _onLocaleChange(std::move(onLocaleChange))
{
    setObjectName(QStringLiteral("mainScreen"));
    _listenerService = new ListenerService(this);
    _loadSettings();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _titleBar = new TitleBar(this);
    layout->addWidget(_titleBar);

    // All three pages are made now and live as long as the window, so the list keeps filling
    // and the settings being edited survive while another page is in front.
    _pages = new QStackedWidget(this);
    _pages->setObjectName(QStringLiteral("pageStack"));
    _homePage = new HomePage(_listenerService, _pages);
    _settingsPage = new SettingsPage(
            [this](const QString &locale) {
                if (_onLocaleChange)
                    _onLocaleChange(locale);
            },
            _pages);
    _aboutPage = new AboutPage(_pages);
    _pages->addWidget(_homePage);
    _pages->addWidget(_settingsPage);
    _pages->addWidget(_aboutPage);
    _pages->setCurrentIndex(int(_currentPage));
    layout->addWidget(_pages, 1);

    connect(_titleBar, &TitleBar::pageRequested, this, &MainScreen::_showPage);
    connect(_homePage, &HomePage::detailRequested, this, &MainScreen::detailRequested);
    connect(_homePage, &HomePage::statusMessage, this, &MainScreen::statusMessage);
    connect(_settingsPage, &SettingsPage::statusMessage, this, &MainScreen::statusMessage);
}

MainScreen::~MainScreen()
{
    _listenerService->dispose();
}

void MainScreen::_showPage(MainPage page)
{
    _currentPage = page;
    _titleBar->setCurrentPage(page);
    _pages->setCurrentIndex(int(page));
    if (page != MainPage::About)
        _loadSettings();
}

void MainScreen::_loadSettings()
{
    // Each read waits for the one before; a failed read ends the load and keeps what was there.
    _settingsService.getIp(this, [this](const Outcome<QString> &ip) {
        if (!ip.ok())
            return;
        _settingsService.getPort(this, [this, ip = ip.value()](const Outcome<qint64> &port) {
            if (!port.ok())
                return;
            _settingsService.getProtocol(
                    this, [this, ip, port = port.value()](const Outcome<QString> &protocol) {
                        if (!protocol.ok())
                            return;
                        _settingsService.getLanguage(this,
                                                     [this, ip, port, protocol = protocol.value()](
                                                             const Outcome<QString> &language) {
                                                         if (!language.ok())
                                                             return;
                                                         _ip = ip;
                                                         _port = port;
                                                         _protocol = protocolFromText(protocol);
                                                         _homePage->setConfiguration(_ip, _port,
                                                                                     _protocol);
                                                         if (_onLocaleChange)
                                                             _onLocaleChange(language.value());
                                                         Q_EMIT settingsLoaded();
                                                     });
                    });
        });
    });
}
