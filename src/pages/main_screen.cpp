#include "pages/main_screen.h"

#include "pages/about_page.h"
#include "pages/hl7_detail_page.h"
#include "pages/home_page.h"
#include "pages/settings_page.h"
#include "pages/title_bar.h"
#include "services/listener_service.h"

#include <QPointer>
#include <QStackedWidget>
#include <QStatusBar>
#include <QVBoxLayout>

MainScreen::MainScreen(LocaleChange onLocaleChange, QWidget *parent)
    : QWidget(parent)
    , _onLocaleChange(std::move(onLocaleChange))
{
    setObjectName(QStringLiteral("mainScreen"));
    _listenerService = new ListenerService(_diagnostics, this);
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
    _pages->setCurrentIndex(_currentIndex);
    layout->addWidget(_pages, 1);

    connect(_titleBar, &TitleBar::pageRequested, this, &MainScreen::_showPage);
}

MainScreen::~MainScreen()
{
    _listenerService->dispose();
}

void MainScreen::_showPage(int index)
{
    _currentIndex = index;
    _titleBar->setCurrentIndex(index);
    _pages->setCurrentIndex(index);
    if (index != 2)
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
        _protocol = stored.protocol.value();
        _homePage->setConfiguration(_ip, _port, _protocol);
        if (_onLocaleChange)
            _onLocaleChange(stored.language.value());
        Q_EMIT settingsLoaded();
        Q_EMIT settingsLoadFinished(true);
    });
}

MainWindow::MainWindow(MainScreen::LocaleChange onLocaleChange, QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quillon"));
    _stack = new QStackedWidget(this);
    _stack->setObjectName(QStringLiteral("windowStack"));
    _mainScreen = new MainScreen(std::move(onLocaleChange), _stack);
    _stack->addWidget(_mainScreen);
    setCentralWidget(_stack);
    statusBar()->setSizeGripEnabled(false);
}

MainWindow::~MainWindow()
{
    // Pages opened over the main screen go first: the main screen disposes of the listener.
    while (_stack->count() > 1) {
        QWidget *page = _stack->widget(_stack->count() - 1);
        _stack->removeWidget(page);
        delete page;
    }
}

QWidget *MainWindow::openPage() const
{
    return _stack->count() > 1 ? _stack->widget(_stack->count() - 1) : nullptr;
}

void MainWindow::_push(QWidget *page)
{
    _stack->addWidget(page);
    _stack->setCurrentWidget(page);
}

void MainWindow::_pop(QWidget *page)
{
    _stack->removeWidget(page);
    page->deleteLater();
    _stack->setCurrentIndex(_stack->count() - 1);
}

void MainWindow::openDetailPage(QWidget *from, const QString &rawText)
{
    MainWindow *window = nullptr;
    for (QWidget *w = from; w && !window; w = w->parentWidget())
        window = qobject_cast<MainWindow *>(w);
    auto *page = new HL7DetailPage(rawText);
    page->setObjectName(QStringLiteral("detailPage"));
    if (window) {
        QPointer<MainWindow> owner(window);
        connect(page, &HL7DetailPage::backRequested, window, [owner, page] {
            if (owner)
                owner->_pop(page);
        });
        window->_push(page);
        // The keyboard follows the operator to the page, so that its keys work at once.
        page->setFocus();
        return;
    }
    page->setAttribute(Qt::WA_DeleteOnClose);
    connect(page, &HL7DetailPage::backRequested, page, &QWidget::close);
    page->show();
}
