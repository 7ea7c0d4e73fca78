#include "pages/main_window.h"

#include "l10n/app_localizations.h"
#include "pages/hl7_detail_page.h"
#include "services/app_services.h"
#include "services/preferences_store.h"

#include <QStackedWidget>
#include <QStatusBar>

MainWindow::MainWindow(AppServices &services, MainScreen::LocaleChange onLocaleChange,
                       QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quillon"));
    // Before the main screen, whose first settings load is already queued: the program goes on
    // with defaults and leaves the file as it is, and says why until another message comes.
    connect(&services.preferences(), &PreferencesStore::loadFailed, this,
            [this](const QString &reason) {
                _showMessage(AppLocalizations::of().translate(QStringLiteral("settingsNotRead")) +
                                     QStringLiteral(": ") + reason,
                             0);
            });
    _stack = new QStackedWidget(this);
    _stack->setObjectName(QStringLiteral("windowStack"));
    _mainScreen = new MainScreen(services, std::move(onLocaleChange), _stack);
    _stack->addWidget(_mainScreen);
    setCentralWidget(_stack);
    statusBar()->setSizeGripEnabled(false);

    connect(_mainScreen, &MainScreen::detailRequested, this, &MainWindow::openDetailPage);
    connect(_mainScreen, &MainScreen::statusMessage, this, &MainWindow::_showMessage);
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

void MainWindow::openDetailPage(const std::shared_ptr<const Packet> &packet)
{
    if (!packet)
        return;
    auto *page = new HL7DetailPage(packet->rawData());
    if (!packet->isValid())
        page->setErrorText(packet->errorMessage().value_or(QString()));
    // The encoding chosen on the last detail page holds for the run.
    page->setTextEncoding(_detailEncoding);
    connect(page, &HL7DetailPage::textEncodingChosen, this,
            [this](TextEncoding encoding) { _detailEncoding = encoding; });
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
