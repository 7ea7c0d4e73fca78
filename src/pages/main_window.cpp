#include "pages/main_window.h"

#include "pages/hl7_detail_page.h"
#include "pages/packet_detail_pane.h"

#include <QStackedWidget>
#include <QStatusBar>

MainWindow::MainWindow(AppServices &services, MainScreen::LocaleChange onLocaleChange,
                       QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quillon"));
    _stack = new QStackedWidget(this);
    _stack->setObjectName(QStringLiteral("windowStack"));
    _mainScreen = new MainScreen(services, std::move(onLocaleChange), _stack);
    _stack->addWidget(_mainScreen);
    setCentralWidget(_stack);
    _detailPane = _mainScreen->findChild<PacketDetailPane *>(QStringLiteral("detailPane"));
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
