#pragma once

#include "models/packet_log.h"
#include "models/protocol.h"
#include "services/file_service.h"
#include "services/reception.h"

#include <QElapsedTimer>
#include <QWidget>

#include <memory>
#include <optional>

class AppServices;
class Diagnostics;
class EventListModel;
class EventLog;
class KeyboardSplitter;
class Packet;
class PacketDetailPane;
class PacketFilterProxy;
class PacketListModel;
class PacketListView;
class QAction;
class QCheckBox;
class QFrame;
class QListView;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class QVBoxLayout;
class SettingsService;

// The page the operator works in: starts and stops the reception, lists the received packets
// newest first with their total and error counts, shows the selected one in the detail pane,
// clears the list, switches the auto-log, exports the list, and copies or opens the log path.
// Beside the list, collapsed until opened, the recent diagnostic lines ("Events").
//
// A thin view and controller over the `Reception`: the list, its cap, numbers and counts live in
// its `PacketLog`, the status and the auto-log switch in the reception itself, the selection in
// the list view's selection model (one or several packets; the pane shows the current one). The
// page makes the reception's requests: Start with the
// address, port and protocol the shell gives and the rest as stored, Stop, Clear, and the auto-log
// switch, which it also keeps in the settings. Every state change is applied at once and
// exactly; the list's rows, the counters and the status catch up at most once per frame, so a
// steady stream of packets does not repaint and relayout the page per packet. The first change
// after a quiet frame shows in the same turn of the event loop. What the page cannot do itself
// (open a page over the window, show a short message) it asks for with a signal.
class HomePage final : public QWidget
{
    Q_OBJECT
public:
    // The list never holds more packets than this; the total count goes on counting.
    static constexpr int maxPackets = PacketLog::capacity;

    // `services` and `reception` must outlive the page.
    HomePage(AppServices &services, Reception &reception, QWidget *parent = nullptr);
    ~HomePage() override;

    // Address, port and protocol for the next start of listening; a running listener is left
    // as it is.
    void setConfiguration(const QString &ip, qint64 port, Protocol protocol);
    const QString &ip() const { return _ip; }
    qint64 port() const { return _port; }
    Protocol protocol() const { return _protocol; }

    const PacketLog &log() const { return _reception.log(); }
    const QList<std::shared_ptr<const Packet>> &packets() const { return log().packets(); }
    // The current packet, the one the pane shows and Enter, Detail and Copy act on, and its row:
    // the list's current row while it is selected, else the newest selected packet.
    std::shared_ptr<const Packet> selectedPacket() const;
    std::optional<int> selectedIndex() const;
    // Every selected packet, in list order (newest first).
    QList<std::shared_ptr<const Packet>> selectedPackets() const;

    // Offers `action` in the list's context menu and as a button in the pane, enabled while the
    // number of selected packets is between `minimumSelected` and `maximumSelected`; its handler
    // reads `selectedPackets()`. The page does not take ownership.
    void addPacketAction(QAction *action, int minimumSelected = 1,
                         int maximumSelected = maxPackets);

    // Opens the compare view over `left` and `right` with the fields to ignore kept for the run;
    // the "Compare" action (two packets selected) opens it with the older on the left.
    void comparePackets(std::shared_ptr<const Packet> left, std::shared_ptr<const Packet> right);
    // The fields the compare view ignores, as last edited in it (MSH-7 and MSH-10 at first).
    const QStringList &compareIgnored() const { return _compareIgnored; }
    QAction *compareAction() const { return _compareAction; }
    qint64 totalCount() const { return log().totalCount(); }
    qint64 errorCount() const { return log().errorCount(); }
    const QString &statusText() const { return _reception.statusText(); }
    bool autoLogEnabled() const { return _reception.autoLogEnabled(); }
    const QString &logFilePath() const { return _logFilePath; }
    // Every listed packet; the list view shows those of `shownModel()`, which pass the filter.
    PacketListModel *model() const { return _model; }
    PacketFilterProxy *shownModel() const { return _proxy; }
    // Whether exports and Copy write masked copies ("Mask patient data"); off at each start.
    bool maskPatientData() const;
    // The pane that shows the selected packet (the detail page takes its Show as choice).
    PacketDetailPane *detailPane() const { return _detailPane; }
    // The shortest time between two redraws.
    static constexpr int frameIntervalMs = 16;

    // True between a change of state and the redraw that shows it.
    bool redrawPending() const { return _redrawScheduled; }

    // Selects the packet at `index` of `packets()`, as a click on its row does; a packet the
    // filter hides is not selected.
    void selectPacket(int index);
    // Gives the list the keyboard focus on `packet`'s row (it becomes the current row, the
    // selection staying as it is), or on the list alone when the packet is no longer listed.
    void focusPacket(const std::shared_ptr<const Packet> &packet);
    // Opens or closes the events beside the list (closed at first).
    void setEventsShown(bool shown);
    bool eventsShown() const;

Q_SIGNALS:
    // Emitted after the widgets were brought up to date with the state.
    void redrawn();
    // The operator asked for the message detail page of `packet`.
    void detailRequested(std::shared_ptr<const Packet> packet);
    // A short message for the window's status bar, shown for `milliseconds`.
    void statusMessage(const QString &text, int milliseconds);
    // The selected packets changed (or which one is current).
    void packetSelectionChanged();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _buildLayout();
    void _retranslate();
    void _nameCounters();

    void _loadStoredSwitches();
    void _loadLogPath();

    void _start();
    void _toggleAutoLog();
    void _exportTxt();
    void _exportJson();
    void _showSavedTo(const Outcome<QString> &outcome);
    void _copyLogPath();
    void _openLogFolder();

    void _scheduleRedraw();
    void _redraw();
    void _showStatus();
    void _showListening(bool running);
    void _showEventsTitle();
    void _buildPacketDetail();
    void _buildEvents(QWidget *packetColumn, QVBoxLayout *packetLayout);
    void _showContextMenu(const QPoint &position);
    void _copySelected();
    void _openCurrentDetail();
    void _updatePacketActions();
    void _applyFilter();
    void _showShownOf();

    Reception &_reception;
    FileService _fileService;
    SettingsService &_settingsService;
    Diagnostics &_diagnostics; // where a folder no opener took is noted
    // Where the next Start listens, as the shell last loaded it (the defaults until then).
    QString _ip;
    qint64 _port = 0;
    Protocol _protocol = Protocol::Tcp;

    PacketListModel *_model = nullptr;   // presents the reception's log
    PacketFilterProxy *_proxy = nullptr; // the rows of `_model` that pass the filter
    EventLog &_events;
    EventListModel *_eventModel = nullptr;
    QString _logFilePath;
    // The actions offered on the selected packets, with how many each needs.
    struct PacketAction
    {
        QAction *action = nullptr;
        int minimumSelected = 1;
        int maximumSelected = 1;
    };
    QList<PacketAction> _packetActions;
    QAction *_detailAction = nullptr;
    QAction *_copyAction = nullptr;
    QAction *_selectAllAction = nullptr;
    QAction *_compareAction = nullptr;
    QStringList _compareIgnored;

    bool _redrawScheduled = false;
    QTimer *_frameTimer = nullptr;
    QElapsedTimer _sinceRedraw; // started at the last redraw
    // What the widgets show now, so that a redraw sets only what changed.
    qint64 _shownTotal = -1;
    qint64 _shownErrors = -1;
    QString _shownStatus;
    bool _shownStatusSet = false;
    QString _shownOfText;
    qint64 _shownEvents = -1;

    QToolButton *_startButton = nullptr;
    QToolButton *_stopButton = nullptr;
    QToolButton *_clearButton = nullptr;
    QToolButton *_autoLogButton = nullptr;
    QToolButton *_exportTxtButton = nullptr;
    QToolButton *_exportJsonButton = nullptr;
    QToolButton *_maskButton = nullptr; // "Mask patient data", for the exports and Copy
    QToolButton *_copyPathButton = nullptr;
    QToolButton *_openFolderButton = nullptr;
    QLabel *_totalNumber = nullptr;
    QLabel *_totalLabel = nullptr;
    QLabel *_errorNumber = nullptr;
    QLabel *_errorLabel = nullptr;
    QFrame *_statusBand = nullptr;
    QLabel *_statusLine = nullptr;
    QLineEdit *_filterField = nullptr;
    QCheckBox *_errorsOnlyToggle = nullptr;
    QCheckBox *_withNotesToggle = nullptr;
    QLabel *_shownOf = nullptr;
    KeyboardSplitter *_splitter = nullptr;
    PacketListView *_list = nullptr;
    QLabel *_noPackets = nullptr;
    QToolButton *_eventsToggle = nullptr;
    QListView *_eventsList = nullptr;
    PacketDetailPane *_detailPane = nullptr;
};
