#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>

class Diagnostics;
class QSslSocket;
class QTimer;

// Runs the server side of TLS handshakes on accepted connections and hands on each connection
// whose handshake has finished. A handshake that fails (a plain-TCP client, a refused client
// certificate, an old protocol) or does not finish in time writes one diagnostic line,
// "TLS handshake failed: <peer address>: <reason>", and that connection is closed; the others go
// on. Runs on the event loop of the thread it lives in.
//
// Peers that open connections and never finish their handshake must not lock out the others:
// a new connection is always taken, and when the table of handshakes in progress is full the
// one dropped to make room belongs to the source address that holds the most (an IPv6 source
// counts by its /64 network): of its handshakes, the oldest of those that got least far (silent
// for half a second, then with part of a ClientHello or just connected, then answered). A real
// client sends its whole ClientHello at once and is answered within a round trip; from then on it
// is dropped only after every stalled one of its source. Until its ClientHello is whole a peer also
// has a shorter time limit than the handshake as a whole, and until its first TLS record is whole
// it costs no TLS state.
class TlsHandshaker final : public QObject
{
    Q_OBJECT
public:
    // A peer must not hold a connection open without speaking.
    static constexpr int defaultHandshakeTimeoutMs = 10000;
    // Handshakes in progress at once; a connection past it makes room by dropping a stalled one
    // (a flood of silent connections must not pile up until their timeouts).
    static constexpr qsizetype defaultMaxHandshakes = 256;
    // How long a peer may take to deliver its whole ClientHello (the handshake limit, when that
    // is shorter): a client sends it as soon as it has connected.
    static constexpr int defaultHelloTimeoutMs = 3000;

    TlsHandshaker(const QSslConfiguration &configuration, Diagnostics &diagnostics,
                  QObject *parent = nullptr);
    ~TlsHandshaker() override;

    void setHandshakeTimeout(int milliseconds) { _timeoutMs = milliseconds; }
    int handshakeTimeout() const { return _timeoutMs; }
    void setHelloTimeout(int milliseconds) { _helloTimeoutMs = milliseconds; }
    void setMaxHandshakes(qsizetype count) { _maxHandshakes = count; }

    // Takes over an accepted connection's descriptor and starts the handshake. `peerAddress` is
    // the text used in the diagnostic and handed on with `encrypted`; empty: read from the socket.
    // False when the descriptor cannot be taken over; it is then still the caller's to close.
    bool handshake(qintptr socketDescriptor, const QString &peerAddress = {});

    // Handshakes started and neither finished nor failed yet.
    qsizetype pendingCount() const { return _pending.size(); }
    // Of those, the ones whose peer has not yet delivered a whole ClientHello.
    qsizetype stalledCount() const;
    // Drops every handshake in progress without a diagnostic (the listener is stopping).
    void abortAll();

Q_SIGNALS:
    // The handshake has finished. Emitted from within the socket's own signal, so that bytes the
    // peer sent right behind its last handshake message come as readyRead after the receiver has
    // connected (or are already waiting: check bytesAvailable()). The socket is still a child of
    // the handshaker: the receiver takes it over with setParent.
    void encrypted(QSslSocket *socket, const QString &peerAddress);

private:
    // How far a handshake has got: the peer has sent nothing yet; it has sent bytes but not yet
    // a whole ClientHello; the server has answered its ClientHello.
    enum class Progress { Silent, Speaking, Answered };

    struct Pending
    {
        QString peerAddress;
        // The peer's source address, or its /64 network for IPv6: what the table is shared by.
        QString source;
        QTimer *timer = nullptr; // a child of the socket
        QElapsedTimer started;
        quint64 arrival = 0;
        Progress progress = Progress::Silent;
    };

    // Starts the encryption once the peer has sent its first whole record.
    void _start(QSslSocket *socket);
    // Drops one handshake to make room for a new connection; false when there is none to drop.
    bool _makeRoom();
    void _onTimer(QSslSocket *socket);
    void _fail(QSslSocket *socket, const QString &reason);
    void _finish(QSslSocket *socket);
    void _forget(QHash<QSslSocket *, Pending>::const_iterator found);

    QSslConfiguration _configuration;
    Diagnostics &_diagnostics;
    QHash<QSslSocket *, Pending> _pending;
    // Handshakes in progress by source.
    QHash<QString, qsizetype> _perSource;
    quint64 _arrivals = 0;
    int _timeoutMs = defaultHandshakeTimeoutMs;
    int _helloTimeoutMs = defaultHelloTimeoutMs;
    qsizetype _maxHandshakes = defaultMaxHandshakes;
};

// A TCP server that hands on only connections whose TLS handshake has finished: what
// nextPendingConnection returns is an encrypted QSslSocket, used like any QTcpSocket.
class TlsServer final : public QTcpServer
{
    Q_OBJECT
public:
    TlsServer(const QSslConfiguration &configuration, Diagnostics &diagnostics,
              QObject *parent = nullptr);

    TlsHandshaker *handshaker() { return &_handshaker; }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    TlsHandshaker _handshaker;
};
