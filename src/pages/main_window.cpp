#include "pages/main_window.h"

#include "l10n/app_localizations.h"
#include "pages/hl7_detail_page.h"
#include "pages/home_page.h"
#include "pages/packet_detail_pane.h"
#include "pages/settings_page.h"
#include "services/app_services.h"
#include "services/preferences_store.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

MainWindow::MainWindow(AppServices &services, MainScreen::LocaleChange onLocaleChange,
                       QWidget *parent)
    : QMainWindow(parent)
    , _reception(services)
    , _events(services.events())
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
    // The history's stop stays on show until another message comes: receiving goes on without it.
    connect(&_reception, &Reception::historyFailed, this, [this](const QString &reason) {
        _showMessage(l10n::text("historyStopped") + QStringLiteral(": ") + reason, 0);
    });

    // A Clear can be undone for a while: said at the left of the status bar, with its button.
    _undoBar = new QWidget(statusBar());
    _undoBar->setObjectName(QStringLiteral("undoBar"));
    auto *undoLayout = new QHBoxLayout(_undoBar);
    undoLayout->setContentsMargins(0, 0, 0, 0);
    undoLayout->setSpacing(8);
    auto *cleared = new QLabel(_undoBar);
    cleared->setObjectName(QStringLiteral("clearedLabel"));
    undoLayout->addWidget(cleared);
    auto *undo = new QToolButton(_undoBar);
    undo->setObjectName(QStringLiteral("undoButton"));
    undoLayout->addWidget(undo);
    statusBar()->addWidget(_undoBar);
    _undoBar->hide();
    connect(undo, &QToolButton::clicked, &_reception, &Reception::undoClear);
    auto *undoShortcut = new QShortcut(QKeySequence::Undo, this);
    connect(undoShortcut, &QShortcut::activated, &_reception, &Reception::undoClear);
    connect(&_reception, &Reception::undoClearChanged, this, &MainWindow::_showUndoClear);

    // The last diagnostic line, at the right; the events beside the list hold the others.
    _lastEvent = new QLabel(statusBar());
    _lastEvent->setObjectName(QStringLiteral("lastEvent"));
    _lastEvent->setTextFormat(Qt::PlainText);
    _lastEvent->setMaximumWidth(480);
    _lastEvent->setForegroundRole(QPalette::PlaceholderText);
    statusBar()->addPermanentWidget(_lastEvent);
    _lastEventTimer = new QTimer(this);
    _lastEventTimer->setSingleShot(true);
    _lastEventTimer->setInterval(HomePage::frameIntervalMs);
    connect(_lastEventTimer, &QTimer::timeout, this, &MainWindow::_showLastEvent);
    connect(&_events, &EventLog::added, _lastEventTimer, [this] {
        if (!_lastEventTimer->isActive())
            _lastEventTimer->start();
    });
    _showLastEvent();
    _retranslate();
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QMainWindow::changeEvent(event);
}

void MainWindow::_retranslate()
{
    auto *cleared = _undoBar->findChild<QLabel *>(QStringLiteral("clearedLabel"));
    cleared->setText(l10n::text("listCleared"));
    auto *undo = _undoBar->findChild<QToolButton *>(QStringLiteral("undoButton"));
    undo->setText(l10n::text("undo"));
    undo->setAccessibleName(l10n::text("undo"));
    undo->setToolTip(l10n::text("undo") + QStringLiteral(" (") +
                     QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText) +
                     QLatin1Char(')'));
}

void MainWindow::_showUndoClear(bool available)
{
    // A short message would hide the offer: the offer takes the message's place.
    if (available)
        statusBar()->clearMessage();
    _undoBar->setVisible(available);
}

void MainWindow::_showLastEvent()
{
    if (_events.isEmpty()) {
        _lastEvent->clear();
        return;
    }
    const QString line = EventLog::lineOf(_events.at(0));
    _lastEvent->setText(
            _lastEvent->fontMetrics().elidedText(line, Qt::ElideRight, _lastEvent->maximumWidth()));
    _lastEvent->setToolTip(line);
    _lastEvent->setAccessibleName(line);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (_closeAsked || !_mainScreen->settingsPage()->hasUnsavedEdits()) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    _mainScreen->whenSettingsMayBeLeft([this] {
        _closeAsked = true;
        close();
    });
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
    page->setByteNotes(packet->notes());
    // The page shows the packet as the pane does, and a choice made on it holds there too.
    if (_detailPane) {
        page->setTextEncoding(_detailPane->textEncoding());
        page->setMaskCopies(_detailPane->maskCopies());
        connect(page, &HL7DetailPage::textEncodingChosen, _detailPane,
                &PacketDetailPane::setTextEncoding);
    }
    page->setObjectName(QStringLiteral("detailPage"));
    // Back on the main screen the keyboard returns to the packet's row.
    connect(page, &HL7DetailPage::backRequested, this, [this, page, packet] {
        _pop(page);
        if (_stack->currentWidget() == _mainScreen)
            _mainScreen->homePage()->focusPacket(packet);
    });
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
