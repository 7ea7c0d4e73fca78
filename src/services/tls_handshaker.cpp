#include "services/tls_handshaker.h"

#include "services/diagnostics.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTimer>

namespace {

// Dotted decimal for IPv4, also when the socket reports an IPv4-mapped IPv6 address.
QString peerAddressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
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
    if (_pending.size() >= _maxHandshakes) {
        _diagnostics.write(QStringLiteral("TLS handshake failed: ") + peer +
                           QStringLiteral(": Too many handshakes in progress"));
        socket->abort();
        socket->deleteLater();
        return true;
    }
    socket->setSslConfiguration(_configuration);

    auto *timer = new QTimer(socket);
    _pending.insert(socket, Pending {peer, timer});
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, socket] {
        _fail(socket, QStringLiteral("No handshake within %1 ms").arg(_timeoutMs));
    });
    timer->start(_timeoutMs);

    connect(socket, &QSslSocket::encrypted, this, [this, socket] { _finish(socket); });
    // Refused certificates are reported here first and then end the handshake with an error;
    // the error carries the first of them as its description.
    connect(socket, &QSslSocket::errorOccurred, this,
            [this, socket] { _fail(socket, socket->errorString()); });
    connect(socket, &QSslSocket::disconnected, this,
            [this, socket] { _fail(socket, QStringLiteral("The peer closed the connection")); });
    socket->startServerEncryption();
    return true;
}

void TlsHandshaker::abortAll()
{
    const QList<QSslSocket *> sockets = _pending.keys();
    _pending.clear();
    for (QSslSocket *socket : sockets) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
}

void TlsHandshaker::_fail(QSslSocket *socket, const QString &reason)
{
    // One line per connection: the error, the disconnection and the timer may all follow.
    const auto found = _pending.constFind(socket);
    if (found == _pending.cend())
        return;
    _diagnostics.write(QStringLiteral("TLS handshake failed: ") + found->peerAddress +
                       QStringLiteral(": ") + reason);
    _pending.erase(found);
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
    _pending.erase(found);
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
