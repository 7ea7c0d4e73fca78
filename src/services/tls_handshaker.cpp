#include "services/tls_handshaker.h"

#include "services/diagnostics.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

namespace {

// Dotted decimal for IPv4, also when the socket reports an IPv4-mapped IPv6 address.
QString peerAddressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

// A peer that has said nothing for this long after connecting is taken for silent.
constexpr qint64 silentGraceMs = 500;

// A TLS record: type, version (2 bytes), length (2 bytes), then at most 16 KiB of content (a
// little more when compressed or encrypted, which a first record never is).
constexpr qint64 recordHeaderSize = 5;
constexpr char handshakeRecord = 0x16;
constexpr qint64 maxRecordLength = 16384;

// What handshakes in progress are shared by: the IPv4 address, or the /64 network of an IPv6
// one (a single IPv6 host commonly holds a whole /64).
QString sourceOf(const QString &peerAddress)
{
    const QHostAddress address(peerAddress);
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return peerAddress;
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

} // namespace

TlsHandshaker::TlsHandshaker(const QSslConfiguration &configuration, Diagnostics &diagnostics,
                             QObject *parent)
    : QObject(parent)
    , _configuration(configuration)
    , _diagnostics(diagnostics)
{ }

TlsHandshaker::~TlsHandshaker()
{
    abortAll();
}

bool TlsHandshaker::handshake(qintptr socketDescriptor, const QString &peerAddress)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return false;
    }
    const QString peer =
            peerAddress.isEmpty() ? peerAddressText(socket->peerAddress()) : peerAddress;
    if (_pending.size() >= _maxHandshakes && !_makeRoom()) {
        _diagnostics.write(QStringLiteral("TLS handshake failed: ") + peer +
                           QStringLiteral(": Too many handshakes in progress"));
        socket->abort();
        socket->deleteLater();
        return true;
    }

    auto *timer = new QTimer(socket);
    Pending pending {peer, sourceOf(peer), timer, {}, ++_arrivals, Progress::Silent};
    pending.started.start();
    ++_perSource[pending.source];
    _pending.insert(socket, pending);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, socket] { _onTimer(socket); });
    timer->start(std::min(_helloTimeoutMs, _timeoutMs));

    // Encryption starts once the peer's first record is whole; its bytes wait in the socket
    // meanwhile, and a peer that says nothing costs no TLS state.
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { _start(socket); });
    connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, socket] {
        const auto found = _pending.find(socket);
        if (found != _pending.end())
            found->progress = Progress::Answered;
    });
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { _finish(socket); });
    // Refused certificates are reported here first and then end the handshake with an error;
    // the error carries the first of them as its description.
    connect(socket, &QSslSocket::errorOccurred, this,
            [this, socket] { _fail(socket, socket->errorString()); });
    connect(socket, &QSslSocket::disconnected, this,
            [this, socket] { _fail(socket, QStringLiteral("The peer closed the connection")); });
    return true;
}

void TlsHandshaker::_start(QSslSocket *socket)
{
    const auto found = _pending.find(socket);
    if (found == _pending.end() || found->progress == Progress::Answered)
        return;
    found->progress = Progress::Speaking;
    // Peeked, not read: the bytes stay for the encryption. Until the first record is whole the
    // peer costs no TLS state, so that a flood of half ClientHellos is cheap to hold and to drop.
    // Anything that is not a handshake record goes to the encryption at once, which refuses it.
    const QByteArray header = socket->peek(recordHeaderSize);
    if (header.size() < recordHeaderSize)
        return;
    const qint64 length = (qint64(quint8(header.at(3))) << 8) | quint8(header.at(4));
    if (header.at(0) == handshakeRecord && length <= maxRecordLength &&
        socket->bytesAvailable() < recordHeaderSize + length)
        return;
    disconnect(socket, &QSslSocket::readyRead, this, nullptr);
    socket->setSslConfiguration(_configuration);
    socket->startServerEncryption();
    // The handshake may have ended right here; otherwise an answer waiting to be written means
    // the ClientHello was whole.
    const auto still = _pending.find(socket);
    if (still != _pending.end() && socket->encryptedBytesToWrite() > 0)
        still->progress = Progress::Answered;
}

qsizetype TlsHandshaker::stalledCount() const
{
    return std::count_if(_pending.cbegin(), _pending.cend(), [](const Pending &pending) {
        return pending.progress != Progress::Answered;
    });
}

bool TlsHandshaker::_makeRoom()
{
    QString source;
    qsizetype most = 0;
    for (auto it = _perSource.cbegin(); it != _perSource.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            source = it.key();
        }
    }
    // That source's oldest handshake among those that got least far. A peer that has just
    // connected ranks as one that has begun to speak: its first bytes may not have been read yet.
    const auto rank = [](const Pending &pending) {
        if (pending.progress == Progress::Silent && pending.started.elapsed() >= silentGraceMs)
            return 0;
        return pending.progress == Progress::Answered ? 2 : 1;
    };
    QSslSocket *victim = nullptr;
    int victimRank = 0;
    quint64 victimArrival = 0;
    for (auto it = _pending.cbegin(); it != _pending.cend(); ++it) {
        if (it->source != source)
            continue;
        const int itsRank = rank(*it);
        if (!victim || itsRank < victimRank ||
            (itsRank == victimRank && it->arrival < victimArrival)) {
            victim = it.key();
            victimRank = itsRank;
            victimArrival = it->arrival;
        }
    }
    if (!victim)
        return false;
    _fail(victim,
          QStringLiteral("Too many handshakes in progress: dropped for a newer connection"));
    return true;
}

void TlsHandshaker::_onTimer(QSslSocket *socket)
{
    const auto found = _pending.find(socket);
    if (found == _pending.end())
        return;
    if (found->progress != Progress::Answered) {
        _fail(socket,
              _helloTimeoutMs < _timeoutMs
                      ? QStringLiteral("No whole ClientHello within %1 ms").arg(_helloTimeoutMs)
                      : QStringLiteral("No handshake within %1 ms").arg(_timeoutMs));
        return;
    }
    // Past its ClientHello: the rest of the handshake limit.
    const qint64 left = _timeoutMs - found->started.elapsed();
    if (left > 0) {
        found->timer->start(int(left));
        return;
    }
    _fail(socket, QStringLiteral("No handshake within %1 ms").arg(_timeoutMs));
}

void TlsHandshaker::abortAll()
{
    const QList<QSslSocket *> sockets = _pending.keys();
    _pending.clear();
    _perSource.clear();
    for (QSslSocket *socket : sockets) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
}

void TlsHandshaker::_forget(QHash<QSslSocket *, Pending>::const_iterator found)
{
    const auto source = _perSource.find(found->source);
    if (source != _perSource.end() && --*source <= 0)
        _perSource.erase(source);
    _pending.erase(found);
}

void TlsHandshaker::_fail(QSslSocket *socket, const QString &reason)
{
    // One line per connection: the error, the disconnection and the timer may all follow.
    const auto found = _pending.constFind(socket);
    if (found == _pending.cend())
        return;
    _diagnostics.write(QStringLiteral("TLS handshake failed: ") + found->peerAddress +
                       QStringLiteral(": ") + reason);
    _forget(found);
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void TlsHandshaker::_finish(QSslSocket *socket)
{
    const auto found = _pending.constFind(socket);
    if (found == _pending.cend())
        return;
    const QString peer = found->peerAddress;
    delete found->timer;
    _forget(found);
    disconnect(socket, nullptr, this, nullptr);
    Q_EMIT encrypted(socket, peer);
}

// ---------------------------------------------------------------------------------------------

TlsServer::TlsServer(const QSslConfiguration &configuration, Diagnostics &diagnostics,
                     QObject *parent)
    : QTcpServer(parent)
    , _handshaker(configuration, diagnostics)
{
    connect(&_handshaker, &TlsHandshaker::encrypted, this, [this](QSslSocket *socket) {
        socket->setParent(this);
        addPendingConnection(socket);
        Q_EMIT newConnection();
    });
}

void TlsServer::incomingConnection(qintptr socketDescriptor)
{
    if (!_handshaker.handshake(socketDescriptor)) {
        // Not taken over: a plain socket closes it, as QTcpServer itself would.
        QTcpSocket orphan;
        orphan.setSocketDescriptor(socketDescriptor);
    }
}
