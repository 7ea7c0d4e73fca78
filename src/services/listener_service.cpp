#include "services/listener_service.h"

#include "models/packet.h"
#include "services/allocator_tuning.h"
#include "services/diagnostics.h"
#include "services/direct_send.h"
#include "services/environment.h"
#include "services/mllp_framer.h"
#include "services/tls_handshaker.h"

#include <QBasicTimer>
#include <QHostInfo>
#include <QMetaMethod>
#include <QScopeGuard>
#include <QNetworkDatagram>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTimerEvent>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <deque>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

constexpr int idleFlushMs = 300;
// Qt's own read buffer is bounded too, so that a flood cannot pile up ahead of the framer, and
// so that one read hands the framer a few hundred messages at most: the interface loop then gets
// its turn between two reads even while a sender floods the connection.
constexpr qint64 socketReadBufferSize = qint64(64) * 1024;
// A connection closed by stop() gets this long to hand over its queued acknowledgements.
constexpr int closeGraceMs = 5000;
// While accepting is paused for lack of descriptors it is tried again after this long at the
// latest, or as soon as a connection is released.
constexpr int acceptRetryMs = 1000;
// Connections taken per turn of the event loop; more waiting ones are taken on the next turn.
constexpr int acceptsPerTurn = 64;
// Fewer with TLS, where each connection also costs a handshake object and, under a flood of
// stalling peers, one dropped to make room: a real client's next step waits less behind them.
constexpr int tlsAcceptsPerTurn = 16;
// Datagrams read per turn of the event loop, so that a burst leaves the window its turns.
constexpr int datagramsPerTurn = 256;
// A connection that already has answers waiting, or any while the answers of all connections
// together are past their share of the total bound, is read this much at a time: one read of
// empty frames is answered thirty-fold, and the answers of a whole 64 KiB read would run
// megabytes past the bound before the next check.
constexpr qint64 carefulReadSize = qint64(4) * 1024;
// Answers handed to a TLS connection's encryption at once: a little under 16 KiB, so that each
// becomes one record that, encrypted, still fits twice into a 32 KiB block of the socket's write
// buffer (16 KiB exactly would take a block of its own, half empty).
constexpr qsizetype tlsWriteSlice = 16 * 1024 - 64;
// Once this much memory has been released (answers drained, connections ended), the heap's free
// pages go back to the system a little later, in one go for a whole wave of closes.
constexpr qint64 releaseAfterBytes = qint64(32) * 1024 * 1024;
constexpr int releaseDelayMs = 500;

// Dotted decimal for IPv4, also when the socket reports an IPv4-mapped IPv6 address.
QString addressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

#if defined(Q_OS_UNIX)
struct NativeAccept
{
    enum Result { Accepted, NoneWaiting, OutOfDescriptors, Failed } result;
    int descriptor = -1;
    QHostAddress peer;
};

// Takes one waiting connection off the listening socket, keeping the peer's address as the
// accept call returned it.
NativeAccept acceptNative(qintptr listening)
{
    for (;;) {
        sockaddr_storage storage {};
        socklen_t length = sizeof storage;
        const int descriptor =
                ::accept(int(listening), reinterpret_cast<sockaddr *>(&storage), &length);
        if (descriptor >= 0) {
            ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
            return {NativeAccept::Accepted, descriptor,
                    QHostAddress(reinterpret_cast<const sockaddr *>(&storage))};
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED: // the peer gave up while waiting: take the next one
        case EPROTO:
        case EPERM:
            continue;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return {NativeAccept::NoneWaiting, -1, {}};
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return {NativeAccept::OutOfDescriptors, -1, {}};
        default:
            return {NativeAccept::Failed, -1, {}};
        }
    }
}

void closeNative(int descriptor)
{
    ::close(descriptor);
}
#endif

} // namespace

struct ListenerService::Connection final : QObject
{
    Connection(ListenerService *service, QTcpSocket *socket, qsizetype cap)
        : QObject(service)
        , service(service)
        , socket(socket)
        , framer(cap)
    {
        socket->setParent(this);
        idleTimer.setSingleShot(true);
        // Never earlier than the idle time: a coarse timer may fire up to 5% early.
        idleTimer.setTimerType(Qt::PreciseTimer);
        idleTimer.setInterval(idleFlushMs);
    }

    ~Connection() override
    {
        heldTimer.stop();
        // The socket dies with this object; its last signals must not reach a half-destroyed one.
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        service->_forget(this);
    }

    // One write of a held answer (AnswerPlan::Step) waiting for its time.
    struct HeldWrite
    {
        qint64 dueMs = 0; // on the service's clock
        QByteArray bytes;
        bool close = false;
        // On an answer's last write, while someone follows answerWritten: the packet and every
        // byte written for it.
        std::shared_ptr<const Packet> packet;
        QByteArray whole;
        qint64 cost = 0;
    };

    void timerEvent(QTimerEvent *event) override
    {
        if (event->timerId() == heldTimer.timerId())
            service->_writeHeld(this);
        else
            QObject::timerEvent(event);
    }

    void dropHeld()
    {
        held.clear();
        heldBytes = 0;
        heldTimer.stop();
    }

    void cancelSubscription()
    {
        for (const QMetaObject::Connection &handle : std::as_const(subscription))
            QObject::disconnect(handle);
        subscription.clear();
    }

    ListenerService *service;
    QTcpSocket *socket;
    QString clientIp;
    // Accepted with TLS: its bytes go through the socket's encryption, never straight to the
    // descriptor, and its packets say so.
    bool overTls = false;
    MllpFramer framer;
    QTimer idleTimer;
    QList<QMetaObject::Connection> subscription;
    // Reading: bytes are read as they come. Paused: a read found too many unsent answers, so
    // nothing is read until they have drained below the bound (a read already under way still
    // goes on). Flushing: stop() ended reading but an idle flush of unframed text is pending.
    // Closing: released for good; queued answers still go out before the socket is deleted.
    enum class State { Reading, Paused, Flushing, Closing };
    State state = State::Reading;
    // What this connection adds to the service's totals, as last looked at.
    qint64 countedUnsent = 0;
    qsizetype countedInput = 0;
    // The most its framer has held, all freed when the connection goes.
    qsizetype peakInput = 0;
    // Inside _processBuffer.
    bool processing = false;
    // Answers held back by answer faults, in the order they go out, and what they cost.
    std::deque<HeldWrite> held;
    qint64 heldBytes = 0;
    QBasicTimer heldTimer;
    // The close fault was met: nothing more is read or answered, and the connection ends once
    // what is held before the close has gone out.
    bool answersEnded = false;

    bool isRead() const { return state == State::Reading || state == State::Paused; }
    // Answer bytes not yet handed to the system, the held ones among them. Over TLS they wait
    // in two places: the plain text not yet encrypted, and the encrypted bytes not yet written.
    qint64 unsent() const
    {
        qint64 bytes = socket->bytesToWrite() + heldBytes;
        if (overTls)
            bytes += static_cast<const QSslSocket *>(socket)->encryptedBytesToWrite();
        return bytes;
    }
};

ListenerService::ListenerService(Diagnostics &diagnostics, QObject *parent)
    : ListenerService(diagnostics, Environment {}, parent)
{ }

ListenerService::ListenerService(Diagnostics &diagnostics, const Environment &environment,
                                 QObject *parent)
    : QObject(parent)
    , _diagnostics(diagnostics)
    , _tlsHandshakeTimeoutMs(environment.tlsHandshakeTimeoutMs)
    , _acceptRetry(new QTimer(this))
    , _releaseTimer(new QTimer(this))
{
    if (environment.listenerHandOffBytes > 0)
        _handOffLimit = environment.listenerHandOffBytes;
    _acceptRetry->setSingleShot(true);
    _acceptRetry->setInterval(acceptRetryMs);
    connect(_acceptRetry, &QTimer::timeout, this, &ListenerService::_resumeAccepting);
    _releaseTimer->setSingleShot(true);
    _releaseTimer->setInterval(releaseDelayMs);
    connect(_releaseTimer, &QTimer::timeout, this, [this] {
        _releasedBytes = 0;
        releaseFreedMemory();
    });
    _clock.start();
}

ListenerService::~ListenerService()
{
    ++_startGeneration;
    for (const QMetaObject::Connection &handle : std::as_const(_subscriptions))
        disconnect(handle);
    const QList<Connection *> connections = _connections;
    for (Connection *connection : connections) {
        connection->cancelSubscription();
        delete connection;
    }
    delete _acceptNotifier;
    // Goes with its owner (this object, or the TLS server): handshakes still running end
    // without a line.
    if (_handshaker)
        _handshaker->abortAll();
    delete _serverSocket;
    delete _udpSocket;
}

void ListenerService::_diagnostic(const QString &line) const
{
    _diagnostics.write(line);
}

qsizetype ListenerService::bufferedBytes() const
{
    qsizetype total = 0;
    for (const Connection *connection : _connections)
        total += connection->framer.size();
    return total;
}

void ListenerService::setConnectionBufferCap(qsizetype cap)
{
    _connectionBufferCap = cap > 0 ? cap : maxConnectionBuffer;
}

void ListenerService::setTotalBufferCap(qsizetype cap)
{
    _totalBufferCap = cap > 0 ? cap : maxTotalBuffer;
}

qint64 ListenerService::unsentAnswerBytes() const
{
    qint64 total = 0;
    for (const Connection *connection : _connections)
        total += connection->unsent();
    return total;
}

qsizetype ListenerService::pendingHandshakes() const
{
    return _handshaker ? _handshaker->pendingCount() : 0;
}

// ---------------------------------------------------------------------------------------------
// Starting

void ListenerService::startTCP(const QString &ip, qint64 port,
                               std::function<void(const QString &)> done)
{
    _start(QStringLiteral("TCP"), ip, port, std::move(done), &ListenerService::_listenTCP);
}

void ListenerService::startUDP(const QString &ip, qint64 port,
                               std::function<void(const QString &)> done)
{
    _start(QStringLiteral("UDP"), ip, port, std::move(done), &ListenerService::_bindUDP);
}

void ListenerService::_start(const QString &protocol, const QString &ip, qint64 port,
                             std::function<void(const QString &)> done, OpenSocket open)
{
    auto complete = [this, done = std::move(done)](const QString &text) {
        // Always on the event loop, never inside the start call itself.
        QMetaObject::invokeMethod(
                this,
                [done, text] {
                    if (done)
                        done(text);
                },
                Qt::QueuedConnection);
    };
    if (_isRunning || _starting) {
        complete(protocol + QStringLiteral(" Error: Already listening"));
        return;
    }
    if (port < 0 || port > 65535) {
        complete(QStringLiteral("%1 Error: Port %2 is out of range (0 to 65535)")
                         .arg(protocol)
                         .arg(port));
        return;
    }
    _starting = true;
    const quint64 generation = _startGeneration;
    _resolve(ip,
             [this, protocol, ip, port, complete, open, generation](const QHostAddress &address,
                                                                    const QString &error) {
                 // A stop() meanwhile has already ended this start.
                 if (generation == _startGeneration)
                     _starting = false;
                 if (!error.isEmpty()) {
                     complete(protocol + QStringLiteral(" Error: ") + error);
                     return;
                 }
                 (this->*open)(ip, address, quint16(port), complete);
             });
}

void ListenerService::_resolve(const QString &ip,
                               std::function<void(const QHostAddress &, const QString &)> then)
{
    if (ip == QLatin1String("0.0.0.0")) {
        then(QHostAddress(QHostAddress::AnyIPv4), {});
        return;
    }
    QHostAddress numeric;
    if (numeric.setAddress(ip)) {
        // The IPv6 any-address listens on both families, so that IPv4 senders reach it too.
        if (numeric == QHostAddress(QHostAddress::AnyIPv6))
            numeric = QHostAddress(QHostAddress::Any);
        then(numeric, {});
        return;
    }
    const quint64 generation = _startGeneration;
    QHostInfo::lookupHost(ip, this, [this, ip, generation, then](const QHostInfo &info) {
        if (generation != _startGeneration) {
            then({}, QStringLiteral("Stopped before %1 was resolved").arg(ip));
            return;
        }
        if (info.error() != QHostInfo::NoError) {
            then({}, info.errorString());
            return;
        }
        const QList<QHostAddress> addresses = info.addresses();
        for (const QHostAddress &address : addresses) {
            if (!address.isNull()) {
                then(address, {});
                return;
            }
        }
        then({}, QStringLiteral("No address found for %1").arg(ip));
    });
}

void ListenerService::_listenTCP(const QString &ip, const QHostAddress &address, quint16 port,
                                 const std::function<void(const QString &)> &done)
{
    // The files are read at each start, so that a renewed certificate is taken without a restart
    // of the program; any of them being unusable is the start's failure, never plain TCP.
    std::optional<QSslConfiguration> tls;
    if (_tls) {
        Outcome<QSslConfiguration> loaded = _tls->load();
        if (!loaded.ok()) {
            done(QStringLiteral("TCP Error: ") + loaded.error());
            return;
        }
        tls = loaded.value();
    }
#if defined(Q_OS_UNIX)
    auto *server = new QTcpServer(this);
#else
    // Without the native accept the server runs the handshakes itself and hands on only
    // encrypted connections.
    auto *server = tls ? new TlsServer(*tls, _diagnostics, this) : new QTcpServer(this);
#endif
    server->setListenBacklogSize(listenBacklog);
    if (!server->listen(address, port)) {
        const QString why = server->errorString();
        delete server;
        done(QStringLiteral("TCP Error: ") + why);
        return;
    }
    _serverSocket = server;
    _boundPort = server->serverPort();
    _isRunning = true;
    _faultCount = 0;
    if (tls) {
#if defined(Q_OS_UNIX)
        _handshaker = new TlsHandshaker(*tls, _diagnostics, this);
        _subscriptions.append(connect(_handshaker, &TlsHandshaker::encrypted, this,
                                      &ListenerService::_adoptEncrypted));
#else
        _handshaker = static_cast<TlsServer *>(server)->handshaker();
#endif
        _handshaker->setHandshakeTimeout(_tlsHandshakeTimeoutMs);
        _tlsRunning = true;
    }
#if defined(Q_OS_UNIX)
    // Accepted here rather than by the server, which would ask for the peer's address only
    // after accepting and spin while descriptors run out.
    server->pauseAccepting();
    _acceptNotifier = new QSocketNotifier(server->socketDescriptor(), QSocketNotifier::Read);
    connect(_acceptNotifier, &QSocketNotifier::activated, this, &ListenerService::_accept);
    _acceptPaused = false;
#else
    _subscriptions.append(
            connect(server, &QTcpServer::newConnection, this, &ListenerService::_accept));
#endif
    // Concatenated, so that the address shows exactly as given even when it holds "%1".
    done(QStringLiteral("TCP listening on ") + ip + QLatin1Char(':') + QString::number(port) +
         (tls ? QStringLiteral(" with TLS") : QString()));
}

void ListenerService::_bindUDP(const QString &ip, const QHostAddress &address, quint16 port,
                               const std::function<void(const QString &)> &done)
{
    auto *socket = new QUdpSocket(this);
    if (!socket->bind(address, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        const QString why = socket->errorString();
        delete socket;
        done(QStringLiteral("UDP Error: ") + why);
        return;
    }
    // Room for a burst while the window has its turn; the system may grant less than asked.
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, udpReceiveBuffer);
    _udpReceiveBufferGranted =
            socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    _udpSocket = socket;
    _boundPort = socket->localPort();
    _isRunning = true;
    _subscriptions.append(
            connect(socket, &QUdpSocket::readyRead, this, &ListenerService::_readDatagrams));
    _subscriptions.append(connect(socket, &QUdpSocket::errorOccurred, this, [this, socket] {
        _diagnostic(QStringLiteral("UDP socket error: ") + socket->errorString());
    }));
    done(QStringLiteral("UDP listening on ") + ip + QLatin1Char(':') + QString::number(port));
}

// ---------------------------------------------------------------------------------------------
// Stopping

void ListenerService::stop()
{
    ++_startGeneration;
    for (const QMetaObject::Connection &handle : std::as_const(_subscriptions))
        disconnect(handle);
    const QList<Connection *> connections = _connections;
    for (Connection *connection : connections) {
        if (!connection->isRead())
            continue;
        connection->cancelSubscription();
        connection->state = Connection::State::Flushing;
        if (connection->idleTimer.isActive() || !connection->held.empty()) {
            // Kept open for its pending flush, which still publishes and answers, and for its
            // held answers, which still go out when due; Qt stops reading from the system once
            // this little is buffered.
            connection->socket->setReadBufferSize(4096);
        } else {
            _release(connection);
        }
    }
    _subscriptions.clear();
    delete _acceptNotifier;
    _acceptNotifier = nullptr;
    _acceptRetry->stop();
    _acceptPaused = false;
    _starting = false;
    _udpReceiveBufferGranted = 0;
    if (_handshaker) {
        // Connections still in their handshake were never taken in: they just go.
        _handshaker->abortAll();
#if defined(Q_OS_UNIX)
        _handshaker->deleteLater();
#endif
        _handshaker = nullptr;
    }
    if (_serverSocket) {
        _serverSocket->close();
        _serverSocket->deleteLater();
    }
    if (_udpSocket) {
        _udpSocket->close();
        _udpSocket->deleteLater();
    }
    _serverSocket = nullptr;
    _udpSocket = nullptr;
    _isRunning = false;
    _tlsRunning = false;
    _boundPort = 0;
}

void ListenerService::dispose()
{
    stop();
    _controller.close();
}

// ---------------------------------------------------------------------------------------------
// TCP reception

void ListenerService::_accept()
{
    if (!_serverSocket)
        return;
#if defined(Q_OS_UNIX)
    const int perTurn = _handshaker ? tlsAcceptsPerTurn : acceptsPerTurn;
    for (int taken = 0; taken < perTurn && _acceptNotifier; ++taken) {
        const NativeAccept accepted = acceptNative(_serverSocket->socketDescriptor());
        switch (accepted.result) {
        case NativeAccept::Accepted: {
            _acceptPaused = false;
            if (_handshaker) {
                // Read only once the handshake has finished (_adoptEncrypted).
                if (!_handshaker->handshake(accepted.descriptor, addressText(accepted.peer))) {
                    _diagnostic(QStringLiteral("TCP socket error (will reconnect): ") +
                                QStringLiteral("Cannot take over the accepted connection"));
                    closeNative(accepted.descriptor);
                }
                continue;
            }
            auto *socket = new QTcpSocket;
            if (!socket->setSocketDescriptor(accepted.descriptor)) {
                _diagnostic(QStringLiteral("TCP socket error (will reconnect): ") +
                            socket->errorString());
                delete socket;
                closeNative(accepted.descriptor);
                continue;
            }
            _adopt(socket, addressText(accepted.peer), false);
            break;
        }
        case NativeAccept::NoneWaiting:
            return;
        case NativeAccept::OutOfDescriptors:
            _pauseAccepting(true);
            return;
        case NativeAccept::Failed:
            // Tried again later rather than at once: a lasting failure must not spin the loop.
            _pauseAccepting(false);
            return;
        }
    }
#else
    while (QTcpSocket *socket = _serverSocket->nextPendingConnection())
        _adopt(socket, addressText(socket->peerAddress()), _handshaker != nullptr);
#endif
}

void ListenerService::_pauseAccepting(bool outOfDescriptors)
{
    if (!_acceptNotifier)
        return;
    // One line per episode: it ends when a connection is accepted again.
    if (outOfDescriptors && !_acceptPaused) {
        _acceptPaused = true;
        _diagnostic(QStringLiteral("Out of descriptors, accepting paused: ") +
                    QString::number(_connections.size()));
    }
    _acceptNotifier->setEnabled(false);
    _acceptRetry->start();
}

void ListenerService::_resumeAccepting()
{
    if (!_acceptNotifier || _acceptNotifier->isEnabled())
        return;
    _acceptRetry->stop();
    _acceptNotifier->setEnabled(true);
}

void ListenerService::_adoptEncrypted(QSslSocket *socket, const QString &clientIp)
{
    _adopt(socket, clientIp, true);
}

void ListenerService::_adopt(QTcpSocket *socket, const QString &clientIp, bool overTls)
{
    auto *connection = new Connection(this, socket, _connectionBufferCap);
    _connections.append(connection);
    _connectionCount = _connections.size();
    connection->clientIp = clientIp;
    connection->overTls = overTls;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setReadBufferSize(socketReadBufferSize);

    connect(&connection->idleTimer, &QTimer::timeout, connection,
            [this, connection] { _flushNonMllp(connection); });
    // Bookkeeping that outlives the subscription: a connection no longer read is freed once
    // it has closed and has no flush pending.
    connect(socket, &QTcpSocket::disconnected, connection, [connection] {
        if (!connection->isRead() && !connection->idleTimer.isActive())
            connection->service->_release(connection);
    });

    connection->subscription.append(connect(socket, &QTcpSocket::readyRead, connection,
                                            [this, connection] { _processBuffer(connection); }));
    const auto resumeWhenDrained = [this, connection] {
        _account(connection);
        if (connection->state == Connection::State::Paused &&
            connection->unsent() <= _unsentLimit()) {
            connection->state = Connection::State::Reading;
            _processBuffer(connection);
        }
    };
    connection->subscription.append(
            connect(socket, &QTcpSocket::bytesWritten, connection, resumeWhenDrained));
    // Over TLS the system takes the encrypted bytes, reported by a signal of their own.
    if (overTls)
        connection->subscription.append(connect(static_cast<QSslSocket *>(socket),
                                                &QSslSocket::encryptedBytesWritten, connection,
                                                resumeWhenDrained));
    connection->subscription.append(connect(socket, &QTcpSocket::errorOccurred, connection,
                                            [this, connection](QAbstractSocket::SocketError error) {
                                                // The peer closing is an ordinary end, reported by
                                                // disconnected.
                                                if (error != QAbstractSocket::RemoteHostClosedError)
                                                    _onError(connection);
                                            }));
    connection->subscription.append(connect(socket, &QTcpSocket::disconnected, connection,
                                            [this, connection] { _onEnd(connection); }));
    // Bytes that arrived together with the connection are not announced again.
    if (socket->bytesAvailable() > 0)
        _processBuffer(connection);
}

void ListenerService::_processBuffer(Connection *connection)
{
    // Over TLS, writing the answers can announce newly decrypted bytes on the spot: they are
    // read by the loop below, not by a call nested inside it, which would read past the checks.
    if (!connection->isRead() || connection->processing)
        return;
    connection->processing = true;
    const auto done = qScopeGuard([connection] { connection->processing = false; });
    QTcpSocket *socket = connection->socket;
    bool readSome = false;
    MllpFramer::Outcome outcome = MllpFramer::Outcome::Idle;
    for (;;) {
        // Nor while the packets handed over wait for the interface to take them.
        if (isReadingHeld())
            break;
        // A peer that does not read its answers is not read either, until they have drained;
        // Qt then stops reading from the system and TCP holds the sender back.
        if (connection->unsent() > _unsentLimit()) {
            connection->state = Connection::State::Paused;
            break;
        }
        const bool careful = connection->countedUnsent > 0 || _unsentUnderPressure();
        const QByteArray chunk = careful ? socket->read(carefulReadSize) : socket->readAll();
        if (chunk.isEmpty())
            break;
        readSome = true;
        QByteArray answers;
        outcome = connection->framer.feed(
                chunk, [this, connection, &answers](const QByteArray &message) {
                    const auto packet = _addPacket(*connection, message);
                    _tapPacket(packet, _sendAck(connection, packet, &answers));
                });
        // Hand the answers of this chunk to the system now, in one write, rather than on a
        // later turn of the event loop: a sender waiting for each answer gets it sooner.
        _writeAnswers(connection, answers);
        // Held answers (answer faults) go after them, those that are due at once.
        if (!connection->held.empty())
            _writeHeld(connection);
        if (socket->bytesToWrite() > 0)
            socket->flush();
        // Writing can report an error on the spot, and the error handler ends the connection; a
        // close fault due at once has ended it too.
        if (connection->state == Connection::State::Closing)
            return;
        if (connection->answersEnded) {
            // Closed after the message it met, once the answers held before it have gone out.
            connection->cancelSubscription();
            connection->state = Connection::State::Flushing;
            socket->setReadBufferSize(4096);
            _account(connection);
            break;
        }
        _account(connection);
        // The bound over all connections together: the one whose input passed it goes.
        if (outcome != MllpFramer::Outcome::Overflow && connection->framer.size() > 0 &&
            _inputTotal + _unsentTotal > _totalBufferCap) {
            connection->framer.clear();
            outcome = MllpFramer::Outcome::Overflow;
        }
        if (outcome == MllpFramer::Outcome::Overflow) {
            _diagnostic(QStringLiteral("Connection buffer limit exceeded, closing: ") +
                        connection->clientIp);
            connection->idleTimer.stop();
            connection->cancelSubscription();
            socket->abort();
            _release(connection);
            return;
        }
    }
    // A wake-up without bytes must not re-arm the idle flush of waiting unframed text.
    if (readSome && outcome == MllpFramer::Outcome::UnframedText)
        connection->idleTimer.start();
}

void ListenerService::_flushNonMllp(Connection *connection)
{
    // While reading waits for the interface, bytes not yet read may go on with this text: the
    // flush waits for them rather than cut a message in two.
    if (isReadingHeld() && connection->isRead() && connection->socket->bytesAvailable() > 0) {
        connection->idleTimer.start();
        return;
    }
    connection->idleTimer.stop();
    if (!connection->framer.isEmpty()) {
        const auto packet = _addPacket(*connection, connection->framer.takeAll());
        _tapPacket(packet, _sendAck(connection, packet));
    }
    if (!connection->held.empty())
        _writeHeld(connection);
    if (connection->state == Connection::State::Closing)
        return;
    _account(connection);
    if (!connection->isRead() && connection->held.empty())
        _release(connection);
}

void ListenerService::_onEnd(Connection *connection)
{
    _diagnostic(QStringLiteral("Client disconnected: ") + connection->clientIp);
    connection->idleTimer.stop();
    connection->framer.clear();
    connection->cancelSubscription();
    _release(connection);
}

void ListenerService::_onError(Connection *connection)
{
    _diagnostic(QStringLiteral("TCP socket error (will reconnect): ") +
                connection->socket->errorString());
    connection->idleTimer.stop();
    connection->framer.clear();
    // Destroyed here; its end is not reported a second time.
    connection->cancelSubscription();
    connection->socket->abort();
    _release(connection);
}

// Ends a connection for good: whatever is queued for writing still goes out, then the socket and
// its state are deleted.
void ListenerService::_release(Connection *connection)
{
    if (connection->state == Connection::State::Closing)
        return;
    connection->state = Connection::State::Closing;
    connection->idleTimer.stop();
    connection->cancelSubscription();
    // Held answers that were not yet due go with the connection.
    connection->dropHeld();
    _account(connection);
    QTcpSocket *socket = connection->socket;
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        connection->deleteLater();
        return;
    }
    connect(socket, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
    QTimer::singleShot(closeGraceMs, connection, [connection] {
        connection->socket->abort();
        connection->deleteLater();
    });
    socket->disconnectFromHost();
}

void ListenerService::_forget(Connection *connection)
{
    _unsentTotal -= connection->countedUnsent;
    _inputTotal -= connection->countedInput;
    _noteReleased(connection->countedUnsent + connection->peakInput);
    _connections.removeOne(connection);
    _connectionCount = _connections.size();
    // Its descriptor is about to be freed: accepting may go on.
    _resumeAccepting();
}

void ListenerService::_account(Connection *connection)
{
    const qint64 unsent = connection->unsent();
    const qsizetype input = connection->framer.size();
    // Only a backlog that built up counts: ordinary answers pass through Qt's buffer at once.
    if (unsent < connection->countedUnsent && connection->countedUnsent > unsentShareUnderPressure)
        _noteReleased(connection->countedUnsent - unsent);
    _unsentTotal += unsent - connection->countedUnsent;
    _inputTotal += input - connection->countedInput;
    connection->countedUnsent = unsent;
    connection->countedInput = input;
    connection->peakInput = std::max(connection->peakInput, input);
}

bool ListenerService::_unsentUnderPressure() const
{
    return _unsentTotal > _totalBufferCap / 2;
}

qint64 ListenerService::_unsentLimit() const
{
    return _unsentUnderPressure() ? unsentShareUnderPressure : maxUnsentAnswers;
}

void ListenerService::_noteReleased(qint64 bytes)
{
    _releasedBytes += bytes;
    if (_releasedBytes >= releaseAfterBytes && !_releaseTimer->isActive())
        _releaseTimer->start();
}

std::shared_ptr<const Packet> ListenerService::_addPacket(const Connection &connection,
                                                          const QByteArray &message)
{
    // Which fault its answer gets is known before the packet is shared, so that its row can say.
    AppliedFault applied;
    if (_autoAck && _answerFaults.isOn())
        applied = _answerFaults.appliedTo(++_faultCount);
    // Over TLS too the protocol stays "TCP": the exports do not change. The framer's notes are
    // those of the message just cut or taken.
    auto packet = Packet::receivedBytes(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                        connection.clientIp, message, connection.overTls,
                                        connection.framer.notes(), applied);
    _controller.publish(packet);
    _handedOver(*packet);
    return packet;
}

QByteArray ListenerService::_answerFor(const Packet &packet) const
{
    return AckBuilder::frame(_ackMode, packet, std::chrono::system_clock::now());
}

QByteArray ListenerService::_sendAck(Connection *connection,
                                     const std::shared_ptr<const Packet> &packet,
                                     QByteArray *gathered)
{
    if (!_autoAck)
        return {};
    QTcpSocket *socket = connection->socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState || !socket->isWritable()) {
        _diagnostic(QStringLiteral("ACK send error: Socket is not connected"));
        return {};
    }
    // Answers behind a held one wait behind it, faults or not: the order stays.
    if (_answerFaults.isOn() || !connection->held.empty()) {
        return _sendFaulted(connection, packet, gathered);
    }
    QByteArray frame = _answerFor(*packet);
    Q_EMIT answerWritten(packet, frame);
    if (gathered) {
        gathered->append(frame);
        return frame;
    }
    if (socket->write(frame) < 0) {
        _diagnostic(QStringLiteral("ACK send error: ") + socket->errorString());
        return {};
    }
    return frame;
}

QByteArray ListenerService::_sendFaulted(Connection *connection,
                                         const std::shared_ptr<const Packet> &packet,
                                         QByteArray *gathered)
{
    if (connection->answersEnded)
        return {};
    const AppliedFault &applied = packet->answerFault();
    const bool writes =
            applied.fault != AnswerFault::NoAnswer && applied.fault != AnswerFault::Close;
    const QList<AnswerPlan::Step> steps = AnswerPlan::steps(
            applied, writes ? _answerFor(*packet) : QByteArray(), packet->rawData());
    if (applied.fault == AnswerFault::Close)
        connection->answersEnded = true;
    QByteArray whole;
    for (const AnswerPlan::Step &step : steps)
        whole += step.bytes;
    // A held packet counts with its text: a peer must not keep packets alive past the bound.
    const bool keepPacket =
            isSignalConnected(QMetaMethod::fromSignal(&ListenerService::answerWritten));
    const qint64 now = _clock.elapsed();
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const AnswerPlan::Step &step = steps.at(i);
        const bool last = i + 1 == steps.size();
        if (connection->held.empty() && step.atMs <= 0 && !step.close) {
            if (gathered)
                gathered->append(step.bytes);
            else
                _writeAnswers(connection, step.bytes);
            if (last)
                Q_EMIT answerWritten(packet, whole);
            continue;
        }
        Connection::HeldWrite held;
        held.dueMs = now + step.atMs;
        held.bytes = step.bytes;
        held.close = step.close;
        held.cost = heldAnswerOverhead + held.bytes.size();
        if (last && !step.close) {
            held.whole = whole;
            held.cost += whole.size();
            if (keepPacket) {
                held.packet = packet;
                held.cost += packet->rawText().size() * qint64(sizeof(QChar));
            }
        }
        connection->heldBytes += held.cost;
        connection->held.push_back(std::move(held));
    }
    return whole;
}

void ListenerService::_writeHeld(Connection *connection)
{
    connection->heldTimer.stop();
    const qint64 now = _clock.elapsed();
    while (!connection->held.empty() && connection->held.front().dueMs <= now) {
        Connection::HeldWrite step = std::move(connection->held.front());
        connection->held.pop_front();
        connection->heldBytes -= step.cost;
        if (step.close) {
            // Nothing is answered after a close; what was queued before it still goes out.
            _release(connection);
            return;
        }
        _writeAnswers(connection, step.bytes);
        if (connection->state == Connection::State::Closing)
            return;
        if (step.packet)
            Q_EMIT answerWritten(step.packet, step.whole);
    }
    if (!connection->held.empty()) {
        const qint64 wait = std::max<qint64>(0, connection->held.front().dueMs - now);
        connection->heldTimer.start(
                int(std::min<qint64>(wait, qint64(AnswerFaults::maxDelayMs) * 2)), Qt::PreciseTimer,
                connection);
    }
    _account(connection);
    if (connection->state == Connection::State::Paused && connection->unsent() <= _unsentLimit()) {
        connection->state = Connection::State::Reading;
        _processBuffer(connection);
    } else if (connection->state == Connection::State::Flushing && connection->held.empty() &&
               !connection->idleTimer.isActive()) {
        _release(connection);
    }
}

void ListenerService::_handedOver(const Packet &packet)
{
    if (!_handOffConsumer)
        return;
    _handedBytes += packet.rawText().size() * qint64(sizeof(QChar)) + handOffOverhead;
    if (_handedBytes > _handOffLimit)
        _handOffHolding = true;
    _checkHandOff();
}

void ListenerService::_checkHandOff()
{
    // Asked at half the bound, so that a consumer that keeps up answers before reading waits.
    if (_checkpointPosted || _handedBytes <= _handOffLimit / 2)
        return;
    _checkpointPosted = true;
    const qint64 handed = _handedBytes;
    // Queued behind the packets handed over so far: once it runs there, they have been taken.
    QMetaObject::invokeMethod(
            _handOffConsumer,
            [this, handed] {
                if (_handOffTakeFirst)
                    _handOffTakeFirst();
                QMetaObject::invokeMethod(
                        this,
                        [this, handed] {
                            _handedBytes -= handed;
                            _checkpointPosted = false;
                            if (_handOffHolding && _handedBytes <= _handOffLimit) {
                                _handOffHolding = false;
                                _releaseIfFree();
                            }
                            _checkHandOff();
                        },
                        Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
}

void ListenerService::_resumeReading()
{
    const QList<Connection *> connections = _connections;
    for (Connection *connection : connections) {
        if (isReadingHeld())
            return;
        if (connection->state == Connection::State::Reading)
            _processBuffer(connection);
    }
    if (!isReadingHeld() && _udpSocket)
        _readDatagrams();
}

void ListenerService::_tapPacket(const std::shared_ptr<const Packet> &packet,
                                 const QByteArray &answer)
{
    if (_tap && _tap(packet, answer))
        _tapHolding = true;
}

void ListenerService::setPacketTap(PacketTap tap)
{
    _tap = std::move(tap);
    tapHasRoom();
}

void ListenerService::tapHasRoom()
{
    if (!_tapHolding)
        return;
    _tapHolding = false;
    _releaseIfFree();
}

void ListenerService::_releaseIfFree()
{
    if (!isReadingHeld())
        _resumeReading();
}

void ListenerService::_writeAnswers(Connection *connection, const QByteArray &answers)
{
    if (answers.isEmpty())
        return;
    QTcpSocket *socket = connection->socket;
    qint64 sent = 0;
    // Straight to the system when nothing waits before them, so the order stays; only what it
    // does not take now goes through the socket's buffer and its write notifier. Never over
    // TLS: the descriptor carries encrypted records only.
    if (!connection->overTls && socket->bytesToWrite() == 0) {
        sent = sendWithoutWaiting(socket->socketDescriptor(), answers.constData(), answers.size());
        if (sent < 0)
            sent = 0;
    }
    if (!connection->overTls) {
        if (sent < answers.size() &&
            socket->write(answers.constData() + sent, answers.size() - sent) < 0)
            _diagnostic(QStringLiteral("ACK send error: ") + socket->errorString());
        return;
    }
    // Encrypted a slice at a time: the encryption gathers all it is given in a buffer of its own
    // before the socket takes it, and that buffer keeps its largest size for the connection's
    // life, uncounted among the unsent answers.
    for (qsizetype from = 0; from < answers.size(); from += tlsWriteSlice) {
        if (socket->write(answers.constData() + from,
                          std::min(tlsWriteSlice, answers.size() - from)) < 0) {
            _diagnostic(QStringLiteral("ACK send error: ") + socket->errorString());
            return;
        }
        socket->flush();
    }
}

// ---------------------------------------------------------------------------------------------
// UDP reception

void ListenerService::_readDatagrams()
{
    for (int read = 0; read < datagramsPerTurn; ++read) {
        if (isReadingHeld() || !_udpSocket || !_udpSocket->hasPendingDatagrams())
            return;
        const QNetworkDatagram datagram = _udpSocket->receiveDatagram();
        if (!datagram.isValid())
            break;
        const QByteArray payload = datagram.data();
        const auto packet = Packet::receivedBytes(Packet::currentTimestamp(), QStringLiteral("UDP"),
                                                  addressText(datagram.senderAddress()), payload,
                                                  false, datagramNotes(payload));
        _controller.publish(packet);
        _handedOver(*packet);
        _tapPacket(packet, {});
    }
    // The rest of a burst on a later turn, after the window has had its own.
    if (_udpSocket && _udpSocket->hasPendingDatagrams() && !_udpReadPosted) {
        _udpReadPosted = true;
        QMetaObject::invokeMethod(
                this,
                [this] {
                    _udpReadPosted = false;
                    _readDatagrams();
                },
                Qt::QueuedConnection);
    }
}
