#include "pages/main_screen.h"

#include "pages/about_page.h"
#include "pages/home_page.h"
#include "pages/settings_page.h"
#include "services/app_services.h"
#include "services/settings_service.h"

#include <QStackedWidget>
#include <QVBoxLayout>

MainScreen::MainScreen(AppServices &services, Reception &reception, LocaleChange onLocaleChange,
                       QWidget *parent)
    : QWidget(parent)
    , _onLocaleChange(std::move(onLocaleChange))
    , _settingsService(services.settings())
{
    setObjectName(QStringLiteral("mainScreen"));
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
    _homePage = new HomePage(services, reception, _pages);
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

const QString &MainScreen::ip() const
{
    return _homePage->ip();
}

qint64 MainScreen::port() const
{
    return _homePage->port();
}

Protocol MainScreen::protocol() const
{
    return _homePage->protocol();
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
        _homePage->setConfiguration(stored.ip.value(), stored.port.value(),
                                    protocolFromText(stored.protocol.value()));
        if (_onLocaleChange)
            _onLocaleChange(stored.language.value());
        Q_EMIT settingsLoaded();
        Q_EMIT settingsLoadFinished(true);
    });
}
