#include "pages/main_screen.h"

#include "pages/about_page.h"
#include "pages/home_page.h"
#include "pages/settings_page.h"
#include "services/app_services.h"
#include "services/listener_service.h"

#include <QStackedWidget>
#include <QVBoxLayout>

MainScreen::MainScreen(AppServices &services, LocaleChange onLocaleChange, QWidget *parent)
    : QWidget(parent)
    , _onLocaleChange(std::move(onLocaleChange))
    , _settingsService(services.preferences())
{
    setObjectName(QStringLiteral("mainScreen"));
    _listenerService = new ListenerService(services.diagnostics(), services.environment(), this);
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
    _homePage = new HomePage(services, _listenerService, _pages);
    _settingsPage = new SettingsPage(
            services,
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
    _settingsService.load(this, [this](const StoredSettings &stored) {
        // Read in this order; a failed read ends the load and keeps what was there.
        if (!stored.ip.ok() || !stored.port.ok() || !stored.protocol.ok() ||
            !stored.language.ok()) {
            Q_EMIT settingsLoadFinished(false);
            return;
        }
        _ip = stored.ip.value();
        _port = stored.port.value();
        _protocol = protocolFromText(stored.protocol.value());
        _homePage->setConfiguration(_ip, _port, _protocol);
        if (_onLocaleChange)
            _onLocaleChange(stored.language.value());
        Q_EMIT settingsLoaded();
        Q_EMIT settingsLoadFinished(true);
    });
}
