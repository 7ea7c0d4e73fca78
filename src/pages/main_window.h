#pragma once

#include "pages/main_screen.h"
#include "services/reception.h"

#include <QMainWindow>

#include <memory>

class EventLog;
class PacketDetailPane;
class QLabel;
class QStackedWidget;
class QTimer;
class QToolButton;

// The program's window: the main screen, full-window pages opened over it, and the status bar
// that carries the short messages the pages ask for, the offer to undo a Clear and, at its right,
// the last diagnostic line. It makes the program's `Reception` with the application's services
// and hands it to the main screen; the reception ends with the window, after the pages.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
public:
    // `services` must outlive the window.
    MainWindow(AppServices &services, MainScreen::LocaleChange onLocaleChange,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    MainScreen *mainScreen() const { return _mainScreen; }
    Reception &reception() { return _reception; }
    // The page shown over the main screen, or null while the main screen is in front.
    QWidget *openPage() const;

    // Opens the message detail page for `packet` over the main screen; the page closes again when
    // it asks to go back.
    void openDetailPage(const std::shared_ptr<const Packet> &packet);

protected:
    // With unsaved settings, asks before the window closes.
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _push(QWidget *page);
    void _showUndoClear(bool available);
    void _showLastEvent();
    void _retranslate();
    void _pop(QWidget *page);
    void _showMessage(const QString &text, int milliseconds);

    Reception _reception;
    QStackedWidget *_stack = nullptr;
    MainScreen *_mainScreen = nullptr;
    // The home page's pane: its "Show as" choice is the detail page's, for the run.
    PacketDetailPane *_detailPane = nullptr;
    EventLog &_events;
    // "List cleared" with its Undo button, while a Clear can be undone.
    QWidget *_undoBar = nullptr;
    QLabel *_lastEvent = nullptr;
    QTimer *_lastEventTimer = nullptr; // shows a flood of lines once per frame
    bool _closeAsked = false;
};
