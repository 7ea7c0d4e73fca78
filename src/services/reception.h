#pragma once

#include "models/packet_log.h"
#include "models/protocol.h"
#include "services/ack_builder.h"
#include "services/answer_faults.h"
#include "services/file_service.h"
#include "services/history_types.h"
#include "services/outcome.h"
#include "services/tls_settings.h"

#include <QObject>
#include <QString>
#include <QElapsedTimer>
#include <QMutex>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppServices;
class HistoryStore;
class ListenerService;
class Packet;
class PacketStream;
class QThread;

// How the receiving side listens and answers: a plain value that `Reception::start` takes. The
// window's Start makes it from the stored settings (reception_settings.h); a command line makes
// it from its options.
struct ReceptionConfig
{
    QString address;
    qint64 port = 0;
    Protocol protocol = Protocol::Tcp;
    // Whether every TCP message is answered, and with which answer.
    bool autoAck = false;
    AckMode ackMode = AckMode::Fixed;
    // TCP with TLS from these files, read anew at each start; none: plain TCP. UDP is never
    // encrypted.
    std::optional<TlsSettings> tls;
    // Faults put into the answers on purpose while Auto ACK is on (TCP only); none by default.
    AnswerFaults answerFaults;
    // Whether every packet, with the answer sent for it, goes into the history, and its limits.
    HistoryConfig history;
};

// The receiving side of the program: the one listener, the list of what it received (the
// `PacketLog`), the auto-log and the status of the last start or stop, with the configuration in
// force. A face (the window, a command line, a test) makes requests and follows the signals; it
// never configures a socket itself. Results come back as signals and state, never as return
// values: the listener (accepting, handshakes, reading, answering) runs on a thread of its own,
// so that the window's work never delays an answer. Its state reads here (`isRunning`,
// `boundPort`, ...) are true by the time a start's signals arrive; `stop` returns once the
// listener has stopped.
//
// Every packet the listener publishes is taken into the log and, while the auto-log is on,
// appended to the auto-log file, in the order it arrived. While the history is on (the start's
// configuration says so) every packet goes into it with the answer sent for it, handed over as the
// listener publishes it; the history writes on a thread of its own, so the listener never waits
// for the disk.
class Reception final : public QObject
{
    Q_OBJECT
public:
    // `services` must outlive this object.
    explicit Reception(AppServices &services, QObject *parent = nullptr);
    // Stops listening and ends the packet stream for good.
    ~Reception() override;

    // Starts listening (while stopped) as `configuration` says. The result comes as
    // `statusChanged` ("TCP listening on <address>:<port>", "TCP Error: <why>", and the UDP
    // sisters) and `startFinished`. While answer faults apply (TCP, Auto ACK on), the listening
    // status says so: "TCP listening on <address>:<port> · " and the "faultsOn" text.
    void start(const ReceptionConfig &configuration);
    // A configuration that could not be made fails the start: its error becomes the status and
    // nothing listens; the configuration in force stays as it was.
    void start(const Outcome<ReceptionConfig> &configuration);
    // Stops accepting and reading at once; the status becomes the "stopped" text in the language
    // in force now (kept as it is when the language changes).
    void stop();
    // Empties the log and sets its counts to zero; listening goes on. For `undoWindowMs` what was
    // cleared can be put back with `undoClear` (an empty log clears to nothing to undo).
    void clear();
    // Puts the cleared packets back beneath those received since, as if the clear had never
    // happened: the counts add up and every packet takes the number it would have had. Nothing
    // happens when there is no clear to undo.
    void undoClear();
    bool canUndoClear() const { return _cleared.has_value(); }
    static constexpr int undoWindowMs = 4000;
    // Whether each packet from now on is appended to the auto-log file. Not stored: keeping the
    // choice is the face's business.
    void setAutoLog(bool on);
    // Whether TCP messages are answered, from now on and at the next starts (until a start's
    // configuration says otherwise).
    void setAutoAck(bool on);
    // Appends each packet from now on to the file at `path`, in the auto-log's format, instead of
    // the auto-log file in the Documents folder (a face's own log, such as the command line's);
    // the auto-log is on. setAutoLog(true) goes back to the Documents folder's file.
    void setAutoLogFile(const QString &path);

    // The configuration of the last start, with Auto ACK as last set.
    const ReceptionConfig &configuration() const { return _configuration; }
    bool isRunning() const;
    // True while the running TCP listener speaks TLS.
    bool isTlsRunning() const;
    // The port the running listener is bound to (useful after starting on port 0); 0 when none.
    quint16 boundPort() const;
    // The result of the last start, or the stopped text; empty before either.
    const QString &statusText() const { return _statusText; }
    // What the status text says.
    enum class Status { None, Listening, Failed, Stopped };
    Status status() const { return _status; }
    bool autoLogEnabled() const { return _autoLog; }
    // What was received since the last clear, newest first.
    const PacketLog &log() const { return _log; }
    // Connections that still exist, also after a stop: those still owed an idle flush or held
    // answers, and those handing over their last answers before they close.
    qsizetype openConnections() const;
    // Waits until every auto-log entry queued so far is on disk (a face that ends its run).
    void waitForAutoLog();
    // The stream the listener publishes every packet on, before this object logs it. Another
    // subscriber may follow it; a test may publish on it as the listener does.
    PacketStream *packetStream();
    // The history the listener's packets go into (searched by the history page, deleted by the
    // settings page). Its configuration is the last start's.
    HistoryStore &history() { return *_history; }

Q_SIGNALS:
    // The status text changed (a start completed, or a stop).
    void statusChanged(const QString &status);
    // A start completed: `listening` is false when it failed (the status says why).
    void startFinished(bool listening);
    void autoLogChanged(bool on);
    // A clear can be undone (after `clear`), or no longer (undone, or its time ran out).
    void undoClearChanged(bool available);
    // A packet was taken into the log (and, with the auto-log on, queued for its file).
    void packetReceived(const std::shared_ptr<const Packet> &packet);
    // An answer went out on its connection: every byte written for `packet`, answer faults
    // included (ListenerService::answerWritten). Delivered queued, after `packetReceived` of the
    // same packet.
    void answerWritten(const std::shared_ptr<const Packet> &packet, const QByteArray &answer);
    // The history stopped recording (the file could not be opened, or the disk is full); its
    // diagnostic line is written. Receiving goes on. Emitted once per stop.
    void historyFailed(const QString &reason);

protected:
    // Follows the listener's answers only while someone follows this object's: an answer costs
    // nothing more when nobody does.
    void connectNotify(const QMetaMethod &signal) override;

private:
    // On the listener's thread, as each packet is published.
    void _handIn(const std::shared_ptr<const Packet> &packet);
    // Takes the packets handed in, now or, when the last take was less than `takeIntervalMs`
    // ago, at the end of that interval.
    void _takeSoon();
    // Takes every packet handed in so far into the log, in order. Called before anything else
    // the listener tells this object, so that its packets come first.
    void _takeHandedIn();
    void _onPacket(const std::shared_ptr<const Packet> &packet);
    void _setStatus(Status kind, const QString &status);
    void _forgetClear();
    // Runs `job` on the listener's thread, after every request made before it.
    void _onListener(std::function<void(ListenerService &)> job);

    std::unique_ptr<HistoryStore> _history;
    std::unique_ptr<QThread> _listenerThread;
    // Lives on `_listenerThread`, which deletes it as it ends.
    ListenerService *_listener;
    FileService _files;
    PacketLog _log;
    ReceptionConfig _configuration;
    QString _statusText;
    Status _status = Status::None;
    // The listener runs, as the interface thread last heard.
    bool _running = false;
    bool _autoLog = false;
    // What the last clear took, while it can be put back.
    std::optional<PacketLog::Contents> _cleared;
    QTimer _undoTimer;
    bool _answersFollowed = false;

    // Packets cross from the listener's thread in runs: a burst wakes this thread about once per
    // interval instead of once per packet, which on one processor cost a thread switch each. The
    // list shows them once per frame anyway, and a packet after a quiet spell goes at once.
    static constexpr int takeIntervalMs = 4;
    struct HandedIn
    {
        QMutex mutex;
        std::vector<std::shared_ptr<const Packet>> packets;
        // A take is on its way: later packets join it without another call.
        bool takePosted = false;
    };
    HandedIn _handedIn;
    QElapsedTimer _sinceTake;
    QTimer _takeTimer;
};
