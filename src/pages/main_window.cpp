#include "pages/main_window.h"

#include "l10n/app_localizations.h"
#include "pages/hl7_detail_page.h"
#include "pages/home_page.h"
#include "pages/packet_detail_pane.h"
#include "services/app_services.h"
#include "services/preferences_store.h"

#include <QStackedWidget>
#include <QStatusBar>

MainWindow::MainWindow(AppServices &services, MainScreen::LocaleChange onLocaleChange,
                       QWidget *parent)
    : QMainWindow(parent)
    , _reception(services)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quillon"));
    // Before the main screen, whose first settings load is already queued: the program goes on
    // with defaults and leaves the file as it is, and says why until another message comes.
    connect(&services.preferences(), &PreferencesStore::loadFailed, this,
            [this](const QString &reason) {
                _showMessage(l10n::text("settingsNotRead") + QStringLiteral(": ") + reason, 0);
            });
    _stack = new QStackedWidget(this);
    _stack->setObjectName(QStringLiteral("windowStack"));
    _mainScreen = new MainScreen(services, _reception, std::move(onLocaleChange), _stack);
    _stack->addWidget(_mainScreen);
    setCentralWidget(_stack);
    _detailPane = _mainScreen->homePage()->detailPane();
    statusBar()->setSizeGripEnabled(false);

    connect(_mainScreen, &MainScreen::detailRequested, this, &MainWindow::openDetailPage);
    connect(_mainScreen, &MainScreen::statusMessage, this, &MainWindow::_showMessage);
}

MainWindow::~MainWindow()
{
    // Every page goes before the reception it shows, those opened over the main screen first.
    while (_stack->count() > 1) {
        QWidget *page = _stack->widget(_stack->count() - 1);
        _stack->removeWidget(page);
        delete page;
    }
    delete takeCentralWidget();
}

QWidget *MainWindow::openPage() const
{
    return _stack->count() > 1 ? _stack->widget(_stack->count() - 1) : nullptr;
}

void MainWindow::openDetailPage(const std::shared_ptr<const Packet> &packet)
{
    if (!packet)
        return;
    auto *page = new HL7DetailPage(packet->rawText());
    if (!packet->isValid())
        page->setErrorText(packet->errorMessage().value_or(QString()));
    // The page shows the packet as the pane does, and a choice made on it holds there too.
    if (_detailPane) {
        page->setTextEncoding(_detailPane->textEncoding());
        connect(page, &HL7DetailPage::textEncodingChosen, _detailPane,
                &PacketDetailPane::setTextEncoding);
    }
    page->setObjectName(QStringLiteral("detailPage"));
    connect(page, &HL7DetailPage::backRequested, this, [this, page] { _pop(page); });
    connect(page, &HL7DetailPage::statusMessage, this, &MainWindow::_showMessage);
    _push(page);
    // The keyboard follows the operator to the page, so that its keys work at once.
    page->setFocus();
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

void MainWindow::_showMessage(const QString &text, int milliseconds)
{
    statusBar()->showMessage(text, milliseconds);
}
