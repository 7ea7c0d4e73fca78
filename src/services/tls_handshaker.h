#pragma once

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
class TlsHandshaker final : public QObject
{
    Q_OBJECT
public:
    // A peer must not hold a connection open without speaking.
    static constexpr int defaultHandshakeTimeoutMs = 10000;
    // Handshakes in progress at once; a connection past it is closed at once (a flood of silent
    // connections must not pile up until their timeouts).
    static constexpr qsizetype defaultMaxHandshakes = 256;

    TlsHandshaker(const QSslConfiguration &configuration, Diagnostics &diagnostics,
                  QObject *parent = nullptr);
    ~TlsHandshaker() override;

    void setHandshakeTimeout(int milliseconds) { _timeoutMs = milliseconds; }
    int handshakeTimeout() const { return _timeoutMs; }
    void setMaxHandshakes(qsizetype count) { _maxHandshakes = count; }

    // Takes over an accepted connection's descriptor and starts the handshake. `peerAddress` is
    // the text used in the diagnostic and handed on with `encrypted`; empty: read from the socket.
    // False when the descriptor cannot be taken over; it is then still the caller's to close.
    bool handshake(qintptr socketDescriptor, const QString &peerAddress = {});

    // Handshakes started and neither finished nor failed yet.
    qsizetype pendingCount() const { return _pending.size(); }
    // Drops every handshake in progress without a diagnostic (the listener is stopping).
    void abortAll();

Q_SIGNALS:
    // The handshake has finished. Emitted from within the socket's own signal, so that bytes the
    // peer sent right behind its last handshake message come as readyRead after the receiver has
    // connected (or are already waiting: check bytesAvailable()). The socket is still a child of
    // the handshaker: the receiver takes it over with setParent.
    void encrypted(QSslSocket *socket, const QString &peerAddress);

private:
    void _fail(QSslSocket *socket, const QString &reason);
    void _finish(QSslSocket *socket);

    struct Pending
    {
        QString peerAddress;
        QTimer *timer = nullptr; // a child of the socket
    };

    QSslConfiguration _configuration;
    Diagnostics &_diagnostics;
    QHash<QSslSocket *, Pending> _pending;
    int _timeoutMs = defaultHandshakeTimeoutMs;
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
