#pragma once

#include "services/ack_builder.h"
#include "services/answer_faults.h"
#include "services/packet_stream.h"
#include "services/tls_settings.h"

class Diagnostics;
struct Environment;

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMetaObject>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
class QSslSocket;
class QTcpServer;
class QTcpSocket;
class QTimer;
class QUdpSocket;
class TlsHandshaker;

// The network side: receives HL7 messages on one TCP port (MLLP frames or unframed "MSH" text)
// or one UDP port, turns each into a Packet, publishes it on `packetStream`, and answers TCP
// messages with an acknowledgement while `autoAck` is on (the answer chosen by `ackMode`). Runs on
// the event loop of the thread it lives in; start results are status texts, background failures
// lines written to `diagnostics` (standard output and its signal). Everything but the state
// getters (`isRunning`, `isTlsRunning`, `boundPort`, `connectionCount`), which any thread may
// read, is called on that thread.
class ListenerService final : public QObject
{
    Q_OBJECT
public:
    explicit ListenerService(Diagnostics &diagnostics, QObject *parent = nullptr);
    // Takes from `environment` what it sets for the listener: the TLS handshake time limit.
    ListenerService(Diagnostics &diagnostics, const Environment &environment,
                    QObject *parent = nullptr);
    ~ListenerService() override;

    // Completes on the event loop with "TCP listening on <ip>:<port>" or "TCP Error: <why>";
    // with TLS set, "TCP listening on <ip>:<port> with TLS", or "TCP Error: " and the reason a
    // file could not be used (TlsSettings::load).
    void startTCP(const QString &ip, qint64 port, std::function<void(const QString &)> done);
    // Completes with "UDP listening on <ip>:<port>" or "UDP Error: <why>".
    void startUDP(const QString &ip, qint64 port, std::function<void(const QString &)> done);
    // Stops accepting and reading at once; a pending idle flush of unframed text still delivers.
    void stop();
    // stop(), then ends `packetStream` for good.
    void dispose();

    bool isRunning() const { return _isRunning; }
    bool autoAck() const { return _autoAck; }
    void setAutoAck(bool on) { _autoAck = on; }
    // Which answer auto-ACK writes (AckBuilder); Fixed when the service is made.
    AckMode ackMode() const { return _ackMode; }
    void setAckMode(AckMode mode) { _ackMode = mode; }
    // Faults put into the answers on purpose while `autoAck` is on (none when the service is
    // made). Each TCP start counts the messages for `every` from 1 again. A delayed or split answer
    // waits on its own connection, in order behind that connection's earlier answers; it counts
    // among the connection's unsent answers, so that its bounds hold the held answers too.
    const AnswerFaults &answerFaults() const { return _answerFaults; }
    void setAnswerFaults(const AnswerFaults &faults) { _answerFaults = faults; }

    // With files, the next TCP starts listen with TLS, reading the files anew at each start; a
    // connection is taken into the normal reading once its handshake has finished. None (the
    // default): plain TCP. UDP is never encrypted.
    const std::optional<TlsSettings> &tls() const { return _tls; }
    void setTls(std::optional<TlsSettings> files) { _tls = std::move(files); }
    // How long a TLS client may take over its handshake (from the environment; 10 s by default).
    int tlsHandshakeTimeout() const { return _tlsHandshakeTimeoutMs; }
    // True while the running TCP server speaks TLS.
    bool isTlsRunning() const { return _tlsRunning; }
    // TLS handshakes started and not yet finished or failed.
    qsizetype pendingHandshakes() const;

    PacketStream *packetStream() { return &_controller; }
    // The packets are taken on another thread, that of `consumer` (which must stay alive while
    // this service runs): past `handOffLimit` bytes published and not yet taken there (each
    // packet counting `handOffOverhead` besides its text), nothing is read until that thread has
    // caught up, so that a busy interface holds the peers back through TCP rather than growing
    // the process. None (the default): packets are published without that bound, as when they
    // are taken on this service's own thread. Set before the service runs.
    // `takeFirst`, when given, runs on the consumer's thread before it confirms what it took: a
    // consumer that holds packets back to take them in runs takes them there.
    void setHandOffConsumer(QObject *consumer, std::function<void()> takeFirst = {})
    {
        _handOffConsumer = consumer;
        _handOffTakeFirst = std::move(takeFirst);
    }
    static constexpr qint64 defaultHandOffLimit = qint64(64) * 1024 * 1024;
    static constexpr qint64 handOffOverhead = 1024;
    qint64 handOffLimit() const { return _handOffLimit; }
    // True while reading waits for the packets' consumer or the tap's keeper.
    bool isReadingHeld() const { return _handOffHolding || _tapHolding; }
    // Called for every packet as it is published, on the listener's thread, with the answer
    // written for it (empty: none). A keeper of packets (the history) hears of each packet and its
    // answer together, in the order received; it must return at once. It returns true when it
    // has taken all it can hold for now: nothing more is read until `tapHasRoom` is called, so
    // that a keeper slower than the peers holds them back through TCP rather than losing packets.
    using PacketTap = std::function<bool(const std::shared_ptr<const Packet> &packet,
                                         const QByteArray &answer)>;
    // A new tap (or none) starts with room.
    void setPacketTap(PacketTap tap);
    // The tap's keeper has room again: reading goes on unless the hand-over holds it.
    void tapHasRoom();

    // Past this many buffered bytes a connection is dropped (a start byte never followed by an
    // end byte would otherwise grow its buffer without bound).
    static constexpr qsizetype maxConnectionBuffer = qsizetype(64) * 1024 * 1024;
    // The bound over all connections together, on the bytes they have buffered and their answers
    // not yet sent. Unsent answers may take half of it: past that, a connection holding more than
    // `unsentShareUnderPressure` is not read until its answers drain. When a connection's growing
    // input takes the whole past the bound, that connection is dropped as if past its own cap.
    static constexpr qsizetype maxTotalBuffer = qsizetype(256) * 1024 * 1024;
    // While a connection has more unsent answers than this, it is not read: a peer that sends
    // and never reads is slowed down by TCP instead of growing the process.
    static constexpr qint64 maxUnsentAnswers = qint64(1024) * 1024;
    // The same while the unsent answers of all connections together are past half the total
    // bound: the connections holding the most are paused, and a peer that reads its answers
    // holds next to none and goes on being served.
    static constexpr qint64 unsentShareUnderPressure = qint64(64) * 1024;
    // Pending connections the system keeps for the listener, so that a burst of connects is not
    // left to the peers' SYN retries.
    static constexpr int listenBacklog = 512;
    // Receive buffer asked for on the UDP socket; the system may grant less.
    static constexpr int udpReceiveBuffer = 8 * 1024 * 1024;

    // The port the running TCP server or UDP socket is bound to (useful after starting on port 0).
    quint16 boundPort() const { return _boundPort; }

    // Accepted connections that still exist (reading, or waiting for a last idle flush).
    qsizetype connectionCount() const { return _connectionCount; }
    // Bytes buffered by every existing connection together.
    qsizetype bufferedBytes() const;
    // Lowers the per-connection cap for new connections (tests); values <= 0 restore the default.
    void setConnectionBufferCap(qsizetype cap);
    // Lowers the bound over all connections together (tests); values <= 0 restore the default.
    void setTotalBufferCap(qsizetype cap);
    // Unsent answer bytes of every existing connection together.
    qint64 unsentAnswerBytes() const;
    // The receive buffer the system granted the running UDP socket (0 when none runs).
    int udpReceiveBufferGranted() const { return _udpReceiveBufferGranted; }
    // True while accepting is paused for lack of descriptors.
    bool isAcceptPaused() const { return _acceptPaused; }

    Diagnostics &diagnostics() const { return _diagnostics; }

    // What a held answer costs besides its bytes, in the unsent answers it counts among: its place
    // in the queue and the arrays' own heads.
    static constexpr qint64 heldAnswerOverhead = 128;

Q_SIGNALS:
    // An answer was handed to its connection: `answer` holds every byte written for `packet`,
    // faults included (a split answer once its second half is written). Not emitted when nothing
    // is written: Auto ACK off, the faults noAnswer and close, a connection gone before a held
    // answer was due.
    void answerWritten(const std::shared_ptr<const Packet> &packet, const QByteArray &answer);

private:
    struct Connection;
    std::shared_ptr<const Packet> _addPacket(const Connection &connection,
                                             const QByteArray &message);
    // Writes the answer to `packet`, or, with `gathered`, appends it there to be written with the
    // rest of the chunk's answers. Returns the answer, every byte of it, also when faults hold it
    // back to be written later (empty when there is none).
    QByteArray _sendAck(Connection *connection, const std::shared_ptr<const Packet> &packet,
                        QByteArray *gathered = nullptr);
    // The same under answer faults: what is due now and has nothing held before it goes the
    // ordinary way; the rest waits in the connection's held queue.
    QByteArray _sendFaulted(Connection *connection, const std::shared_ptr<const Packet> &packet,
                            QByteArray *gathered);
    // Writes the held answers that are due, in order, and waits for the next one.
    void _writeHeld(Connection *connection);
    // Hands `packet` and its answer to the tap, when one is set.
    void _tapPacket(const std::shared_ptr<const Packet> &packet, const QByteArray &answer);
    // Reading goes on once neither the hand-over nor the tap holds it.
    void _releaseIfFree();
    void _writeAnswers(Connection *connection, const QByteArray &answers);
    // The framed answer to `packet` in the current mode, from one clock reading.
    QByteArray _answerFor(const Packet &packet) const;

    using OpenSocket = void (ListenerService::*)(const QString &ip, const QHostAddress &address,
                                                 quint16 port,
                                                 const std::function<void(const QString &)> &done);
    void _start(const QString &protocol, const QString &ip, qint64 port,
                std::function<void(const QString &)> done, OpenSocket open);
    void _resolve(const QString &ip,
                  std::function<void(const QHostAddress &, const QString &)> then);
    void _listenTCP(const QString &ip, const QHostAddress &address, quint16 port,
                    const std::function<void(const QString &)> &done);
    void _bindUDP(const QString &ip, const QHostAddress &address, quint16 port,
                  const std::function<void(const QString &)> &done);
    void _accept();
    void _adopt(QTcpSocket *socket, const QString &clientIp, bool overTls);
    // Takes a connection whose TLS handshake has finished into the normal reading.
    void _adoptEncrypted(QSslSocket *socket, const QString &clientIp);
    void _pauseAccepting(bool outOfDescriptors);
    void _resumeAccepting();
    void _readDatagrams();
    void _processBuffer(Connection *connection);
    void _flushNonMllp(Connection *connection);
    void _onEnd(Connection *connection);
    void _onError(Connection *connection);
    void _release(Connection *connection);
    void _forget(Connection *connection);
    // Brings the totals up to date with what `connection` holds now.
    void _account(Connection *connection);
    bool _unsentUnderPressure() const;
    // The unsent answers past which a connection is not read, now.
    qint64 _unsentLimit() const;
    // Counts memory given up; past a threshold, the heap's free pages go back to the system.
    void _noteReleased(qint64 bytes);
    // Counts `packet` as handed to the consumer's thread, and holds reading past the limit.
    void _handedOver(const Packet &packet);
    // Asks the consumer's thread when it has taken what was handed over so far.
    void _checkHandOff();
    void _resumeReading();

    void _diagnostic(const QString &line) const;

    Diagnostics &_diagnostics;
    QTcpServer *_serverSocket = nullptr;
    // The running TCP server's handshakes, while it speaks TLS.
    TlsHandshaker *_handshaker = nullptr;
    std::optional<TlsSettings> _tls;
    int _tlsHandshakeTimeoutMs;
    QUdpSocket *_udpSocket = nullptr;
    PacketStream _controller;
    QList<QMetaObject::Connection> _subscriptions;
    QList<Connection *> _connections;
    qsizetype _connectionBufferCap = maxConnectionBuffer;
    qsizetype _totalBufferCap = maxTotalBuffer;
    // Kept as connections change rather than summed over them at each read.
    qsizetype _inputTotal = 0;
    qint64 _unsentTotal = 0;
    qint64 _releasedBytes = 0;
    // Accepting natively keeps the peer's address as the accept returned it: asking the socket
    // afterwards fails once the peer has reset.
    QSocketNotifier *_acceptNotifier = nullptr;
    QTimer *_acceptRetry = nullptr;
    QTimer *_releaseTimer = nullptr;
    bool _acceptPaused = false;
    int _udpReceiveBufferGranted = 0;
    bool _starting = false;
    bool _udpReadPosted = false;
    // Bumped by stop(): a start still resolving its host name must not open anything afterwards.
    quint64 _startGeneration = 0;
    // Set before a start completes and cleared by stop(), so that another thread reads them true
    // once it hears of the start.
    std::atomic<bool> _isRunning = false;
    std::atomic<bool> _tlsRunning = false;
    std::atomic<quint16> _boundPort = 0;
    std::atomic<qsizetype> _connectionCount = 0;
    bool _autoAck = false;
    AckMode _ackMode = AckMode::Fixed;
    AnswerFaults _answerFaults;
    // Messages taken under answer faults since the last TCP start, for `every`.
    quint64 _faultCount = 0;
    // The time base of the held answers.
    QElapsedTimer _clock;
    PacketTap _tap;
    QObject *_handOffConsumer = nullptr;
    std::function<void()> _handOffTakeFirst;
    qint64 _handOffLimit = defaultHandOffLimit;
    // Handed over and not known to be taken; a checkpoint asks the consumer's thread how far it
    // has come.
    qint64 _handedBytes = 0;
    bool _checkpointPosted = false;
    // Why reading is held: the packets handed over wait for their consumer; the tap's keeper is
    // full.
    bool _handOffHolding = false;
    bool _tapHolding = false;
};
