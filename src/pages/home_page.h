#pragma once

#include "services/file_service.h"
#include "services/settings_service.h"

#include <QMetaObject>
#include <QWidget>

#include <memory>
#include <optional>

class ListenerService;
class Packet;
class PacketDetailPane;
class PacketListModel;
class QFrame;
class QLabel;
class QListView;
class QToolButton;

// The page the operator works in: starts and stops the listener, lists the received packets
// newest first with their total and error counts, shows the selected one in the detail pane,
// clears the list, switches the auto-log, exports the list, and copies or opens the log path.
//
// Every state change is applied at once and exactly; the widgets are brought up to date once
// per turn of the event loop, so a burst of packets does not redraw the page per packet.
class HomePage final : public QWidget
{
    Q_OBJECT
public:
    // The list never holds more packets than this; the total count goes on counting.
    static constexpr int maxPackets = 1000;

    // `listener` is the shell's; the page subscribes to it but never stops or disposes of it.
    explicit HomePage(ListenerService *listener, QWidget *parent = nullptr);
    ~HomePage() override;

    // Address, port and protocol for the next start of listening; a running listener is left
    // as it is.
    void setConfiguration(const QString &ip, qint64 port, const QString &protocol);
    const QString &ip() const { return _ip; }
    qint64 port() const { return _port; }
    const QString &protocol() const { return _protocol; }

    const QList<std::shared_ptr<Packet>> &packets() const;
    std::optional<int> selectedIndex() const { return _selectedIndex; }
    qint64 totalCount() const { return _totalCount; }
    qint64 errorCount() const { return _errorCount; }
    const QString &statusText() const { return _statusText; }
    bool autoLogEnabled() const { return _autoLogEnabled; }
    const QString &logFilePath() const { return _logFilePath; }
    PacketListModel *model() const { return _model; }
    // True between a change of state and the redraw that shows it.
    bool redrawPending() const { return _redrawScheduled; }

    // Selects the packet at `index`, as a click on its row does.
    void selectPacket(int index);

Q_SIGNALS:
    // Emitted after the widgets were brought up to date with the state.
    void redrawn();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _buildLayout();
    void _retranslate();
    void _nameCounters();

    void _loadAutoLogSetting();
    void _loadAutoAckSetting();
    void _loadLogPath();
    void _onPacket(const std::shared_ptr<Packet> &packet);

    void _start();
    void _startListener();
    void _stop();
    void _clear();
    void _toggleAutoLog();
    void _exportTxt();
    void _exportJson();
    void _showSavedTo(const Outcome<QString> &outcome);
    void _copyLogPath();
    void _openLogFolder();
    void _onViewSelectionChanged();

    void _scheduleRedraw();
    void _redraw();
    void _syncViewSelection();
    void _buildPacketDetail();

    ListenerService *_listener = nullptr;
    FileService _fileService;
    SettingsService _settingsService;
    QString _ip = QStringLiteral("0.0.0.0");
    qint64 _port = 2575;
    QString _protocol = QStringLiteral("TCP");

    PacketListModel *_model = nullptr; // holds `_packets`, newest first
    std::optional<int> _selectedIndex;
    qint64 _totalCount = 0;
    qint64 _errorCount = 0;
    QString _statusText;
    bool _autoLogEnabled = false;
    QString _logFilePath;
    QMetaObject::Connection _subscription;

    bool _redrawScheduled = false;
    bool _changingSelection = false;

    QToolButton *_startButton = nullptr;
    QToolButton *_stopButton = nullptr;
    QToolButton *_clearButton = nullptr;
    QToolButton *_autoLogButton = nullptr;
    QToolButton *_exportTxtButton = nullptr;
    QToolButton *_exportJsonButton = nullptr;
    QToolButton *_copyPathButton = nullptr;
    QToolButton *_openFolderButton = nullptr;
    QLabel *_totalNumber = nullptr;
    QLabel *_totalLabel = nullptr;
    QLabel *_errorNumber = nullptr;
    QLabel *_errorLabel = nullptr;
    QFrame *_statusBand = nullptr;
    QLabel *_statusLine = nullptr;
    QListView *_list = nullptr;
    QLabel *_noPackets = nullptr;
    PacketDetailPane *_detailPane = nullptr;
};
