/*
 * Builds the title bar over a stack of five pages, all created in the constructor, and passes the
 * pages' signals on as its own. Page changes go through _showPage, which routes any departure from
 * Settings through whenSettingsMayBeLeft. _switchTo then updates the title bar and the stack, and
 * reloads settings for Home and Settings. A settings load answers through the service's callback
 * and applies address, port, protocol and language together or not at all. Locale changes from the
 * settings page and from loads both reach _onLocaleChange.
 */
#include "pages/main_screen.h"

#include "l10n/app_localizations.h"
#include "pages/about_page.h"
#include "pages/history_search_page.h"
#include "pages/home_page.h"
#include "pages/send_page.h"
#include "pages/settings_page.h"
#include "services/app_services.h"
#include "services/history_store.h"
#include "services/reception.h"
#include "services/settings_service.h"

#include <QAction>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

MainScreen::MainScreen(AppServices &services, Reception &reception, LocaleChange onLocaleChange,
                       QWidget *parent)
    : QWidget(parent)
    , _onLocaleChange(std::move(onLocaleChange))
    , _settingsService(services.settings())
{
    setObjectName(QStringLiteral("mainScreen"));
    // The load starts before the pages exist, but its callback uses _homePage, so that callback
    // must run only after this constructor has finished.
    _loadSettings();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _titleBar = new TitleBar(this);
    layout->addWidget(_titleBar);

    // All pages are made now and live as long as the window, so the list keeps filling
    // and the settings being edited survive while another page is in front.
    _pages = new QStackedWidget(this);
    _pages->setObjectName(QStringLiteral("pageStack"));
    _homePage = new HomePage(services, reception, _pages);
    _sendPage = new SendPage(services, _pages);
    _settingsPage = new SettingsPage(
            services,
            [this](const QString &locale) {
                // The LocaleChange may be empty, so it is checked on every call rather than once
                // here.
                if (_onLocaleChange)
                    _onLocaleChange(locale);
            },
            _pages);
    // The settings page keeps a pointer to the reception's history, which is why the reception
    // must outlive the screen.
    _settingsPage->setHistory(&reception.history());
    _aboutPage = new AboutPage(_pages);
    // The order of addWidget must match MainPage's values, because the stack index is taken as
    // int(page) both below and in _switchTo.
    _pages->addWidget(_homePage);
    _pages->addWidget(_sendPage);
    _pages->addWidget(_settingsPage);
    _pages->addWidget(_aboutPage);
    _historyPage = new HistorySearchPage(services, reception.history(), _pages);
    _pages->addWidget(_historyPage);
    _pages->setCurrentIndex(int(_currentPage));
    layout->addWidget(_pages, 1);

    connect(_titleBar, &TitleBar::pageRequested, this, &MainScreen::_showPage);
    connect(_homePage, &HomePage::detailRequested, this, &MainScreen::detailRequested);
    connect(_homePage, &HomePage::statusMessage, this, &MainScreen::statusMessage);
    connect(_settingsPage, &SettingsPage::statusMessage, this, &MainScreen::statusMessage);
    connect(_historyPage, &HistorySearchPage::detailRequested, this, &MainScreen::detailRequested);
    connect(_historyPage, &HistorySearchPage::statusMessage, this, &MainScreen::statusMessage);
    connect(_historyPage, &HistorySearchPage::sendRequested, this, &MainScreen::sendPackets);
    connect(_sendPage, &SendPage::statusMessage, this, &MainScreen::statusMessage);

    // The selected packets go to the Send page from the list's context menu and the pane.
    _sendSelectedAction = new QAction(this);
    _sendSelectedAction->setObjectName(QStringLiteral("sendSelectedAction"));
    // The selection is read when the action fires, not when it is made, so it always sends the
    // rows selected at that moment.
    connect(_sendSelectedAction, &QAction::triggered, this,
            [this] { sendPackets(_homePage->selectedPackets()); });
    _replaySelectedAction = new QAction(this);
    _replaySelectedAction->setObjectName(QStringLiteral("replaySelectedAction"));
    connect(_replaySelectedAction, &QAction::triggered, this,
            [this] { replayPackets(_homePage->selectedPackets()); });
    // Sets the texts before the actions are handed to the home page; changeEvent sets them again
    // on each language change.
    _retranslate();
    _homePage->addPacketAction(_sendSelectedAction);
    _homePage->addPacketAction(_replaySelectedAction);
}

void MainScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void MainScreen::_retranslate()
{
    _sendSelectedAction->setText(l10n::text("sendSelected"));
    _replaySelectedAction->setText(l10n::text("sendReplaySelected"));
}

void MainScreen::sendPackets(const QList<std::shared_ptr<const Packet>> &newestFirst)
{
    // Reverses the list into received order. For example, [c, b, a] as listed becomes [a, b, c].
    _sendPage->loadPackets(
            QList<std::shared_ptr<const Packet>>(newestFirst.crbegin(), newestFirst.crend()));
    _showPage(MainPage::Send);
}

void MainScreen::replayPackets(const QList<std::shared_ptr<const Packet>> &newestFirst)
{
    _sendPage->loadPackets(
            QList<std::shared_ptr<const Packet>>(newestFirst.crbegin(), newestFirst.crend()),
            SendPage::Replay::RealTime);
    _showPage(MainPage::Send);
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
    // Only leaving Settings for another page asks first; choosing Settings again while on it
    // switches at once.
    if (_currentPage == MainPage::Settings && page != MainPage::Settings) {
        // page is captured by value: the switch happens when the answer comes, or never if the
        // operator stays.
        whenSettingsMayBeLeft([this, page] { _switchTo(page); });
        return;
    }
    _switchTo(page);
}

void MainScreen::whenSettingsMayBeLeft(std::function<void()> leave)
{
    // With nothing unsaved, leave runs at once, before this returns.
    if (!_settingsPage->hasUnsavedEdits()) {
        leave();
        return;
    }
    // One question at a time: the box is window-modal, but a shortcut may still ask again.
    if (const auto *asking = findChild<QMessageBox *>(QStringLiteral("unsavedQuestion"));
        asking && asking->isVisible())
        return;
    // The box is a child of this screen, so the findChild check above finds it while it is open.
    auto *question = new QMessageBox(QMessageBox::Question, l10n::text("unsavedTitle"),
                                     l10n::text("unsavedText"), QMessageBox::NoButton, this);
    question->setObjectName(QStringLiteral("unsavedQuestion"));
    question->setWindowModality(Qt::WindowModal);
    // open() does not block, so the box deletes itself when closed instead of being freed here.
    question->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *save = question->addButton(l10n::text("save"), QMessageBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveAndLeaveButton"));
    QPushButton *discard =
            question->addButton(l10n::text("leaveWithoutSaving"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("leaveButton"));
    QPushButton *stay = question->addButton(l10n::text("stay"), QMessageBox::RejectRole);
    stay->setObjectName(QStringLiteral("stayButton"));
    // Enter chooses Save and Escape chooses Stay, which runs nothing.
    question->setDefaultButton(save);
    question->setEscapeButton(stay);
    // The lambda owns leave. Because any button closes the box, a failed save closes it without
    // leaving, and a later attempt asks again.
    connect(question, &QMessageBox::buttonClicked, this,
            [this, question, save, discard, leave = std::move(leave)](QAbstractButton *clicked) {
                // Answered: the box goes (later) and is no longer the question.
                question->setObjectName(QString());
                // A Save whose fields are wrong stays, the messages beside them.
                if ((clicked == save && _settingsPage->save()) || clicked == discard)
                    leave();
            });
    question->open();
}

void MainScreen::_switchTo(MainPage page)
{
    // _currentPage changes first, so the next _showPage checks against the page now in front.
    _currentPage = page;
    _titleBar->setCurrentPage(page);
    _pages->setCurrentIndex(int(page));
    // The two pages that show the listener's settings read them again.
    if (page == MainPage::Home || page == MainPage::Settings)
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
        // The stored language is passed on each successful load, even when it has not changed.
        if (_onLocaleChange)
            _onLocaleChange(stored.language.value());
        // settingsLoaded always comes before settingsLoadFinished(true), as the header promises.
        Q_EMIT settingsLoaded();
        Q_EMIT settingsLoadFinished(true);
    });
}
