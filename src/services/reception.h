#pragma once

#include "models/packet_log.h"
#include "models/protocol.h"
#include "services/ack_builder.h"
#include "services/file_service.h"
#include "services/outcome.h"
#include "services/tls_settings.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class AppServices;
class ListenerService;
class Packet;
class PacketStream;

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
};

// The receiving side of the program: the one listener, the list of what it received (the
// `PacketLog`), the auto-log and the status of the last start or stop, with the configuration in
// force. A face (the window, a command line, a test) makes requests and follows the signals; it
// never configures a socket itself. Results come back as signals and state, never as return
// values, so that the listener may later run on a thread of its own.
//
// Every packet the listener publishes is taken into the log and, while the auto-log is on,
// appended to the auto-log file, in the order it arrived.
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
    // sisters) and `startFinished`.
    void start(const ReceptionConfig &configuration);
    // A configuration that could not be made fails the start: its error becomes the status and
    // nothing listens; the configuration in force stays as it was.
    void start(const Outcome<ReceptionConfig> &configuration);
    // Stops accepting and reading at once; the status becomes the "stopped" text in the language
    // in force now (kept as it is when the language changes).
    void stop();
    // Empties the log and sets its counts to zero; listening goes on.
    void clear();
    // Whether each packet from now on is appended to the auto-log file. Not stored: keeping the
    // choice is the face's business.
    void setAutoLog(bool on);
    // Whether TCP messages are answered, from now on and at the next starts (until a start's
    // configuration says otherwise).
    void setAutoAck(bool on);

    // The configuration of the last start, with Auto ACK as last set.
    const ReceptionConfig &configuration() const { return _configuration; }
    bool isRunning() const;
    // True while the running TCP listener speaks TLS.
    bool isTlsRunning() const;
    // The port the running listener is bound to (useful after starting on port 0); 0 when none.
    quint16 boundPort() const;
    // The result of the last start, or the stopped text; empty before either.
    const QString &statusText() const { return _statusText; }
    bool autoLogEnabled() const { return _autoLog; }
    // What was received since the last clear, newest first.
    const PacketLog &log() const { return _log; }
    // The stream the listener publishes every packet on, before this object logs it. Another
    // subscriber may follow it; a test may publish on it as the listener does.
    PacketStream *packetStream();

Q_SIGNALS:
    // The status text changed (a start completed, or a stop).
    void statusChanged(const QString &status);
    // A start completed: `listening` is false when it failed (the status says why).
    void startFinished(bool listening);
    void autoLogChanged(bool on);
    // A packet was taken into the log (and, with the auto-log on, queued for its file).
    void packetReceived(const std::shared_ptr<const Packet> &packet);

private:
    void _onPacket(const std::shared_ptr<const Packet> &packet);
    void _setStatus(const QString &status);

    std::unique_ptr<ListenerService> _listener;
    FileService _files;
    PacketLog _log;
    ReceptionConfig _configuration;
    QString _statusText;
    bool _autoLog = false;
};
