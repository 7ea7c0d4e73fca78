#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>

#include <memory>
#include <vector>

// Connections that begin a TLS handshake and stall it, as a script holding a server's handshake
// table would: silent, or with half a ClientHello. Each one the server closes is opened again at
// once, from the same source address, until stop().
class StalledPeers final : public QObject
{
public:
    enum class Kind { Silent, HalfHello };

    // The start of a ClientHello record of 256 bytes, cut short.
    static QByteArray halfClientHello()
    {
        return QByteArray::fromHex("1603010100010000fc0303") + QByteArray(24, '\x5a');
    }

    StalledPeers(quint16 port, Kind kind, int count,
                 const QHostAddress &source = QHostAddress(QHostAddress::LocalHost))
        : _port(port)
        , _kind(kind)
        , _source(source)
    {
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QTcpSocket *peer = socket.get();
            connect(peer, &QTcpSocket::connected, this, [this, peer] {
                ++_connects;
                if (_kind == Kind::HalfHello)
                    peer->write(halfClientHello());
            });
            // Queued: the socket has not finished its own handling of the close yet.
            connect(
                    peer, &QTcpSocket::disconnected, this,
                    [this, peer] {
                        if (_reopen)
                            open(peer);
                    },
                    Qt::QueuedConnection);
            connect(peer, &QTcpSocket::errorOccurred, this, [this, peer] {
                if (_reopen && peer->state() == QAbstractSocket::UnconnectedState)
                    QMetaObject::invokeMethod(
                            this, [this, peer] { open(peer); }, Qt::QueuedConnection);
            });
            _sockets.push_back(std::move(socket));
            open(peer);
        }
    }

    // False when a socket could not be bound to the source address (a system without it).
    bool isBound() const { return _bound; }
    // Connections made so far, the first ones and those opened again.
    qint64 connects() const { return _connects; }
    qsizetype size() const { return qsizetype(_sockets.size()); }
    void stop()
    {
        _reopen = false;
        for (const auto &socket : _sockets)
            socket->abort();
    }

private:
    void open(QTcpSocket *peer)
    {
        if (peer->state() != QAbstractSocket::UnconnectedState)
            return;
        if (_source != QHostAddress(QHostAddress::LocalHost) && !peer->bind(_source, 0)) {
            _bound = false;
            return;
        }
        peer->connectToHost(QHostAddress(QHostAddress::LocalHost), _port);
    }

    quint16 _port;
    Kind _kind;
    QHostAddress _source;
    bool _reopen = true;
    bool _bound = true;
    qint64 _connects = 0;
    std::vector<std::unique_ptr<QTcpSocket>> _sockets;
};
