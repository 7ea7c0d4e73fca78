#pragma once

#include "harness/tls_fixture.h"
#include "support/completion.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QString>

// A TLS client that trusts the fixture's CA, may present one of the fixture's certificates
// (`identity`, with its EC key), and collects what comes back.
class TlsClient
{
public:
    explicit TlsClient(const TlsFixture &fixture, const QString &identity = {})
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(
                QSslCertificate::fromPath(fixture.certificate(QStringLiteral("ca"))));
        if (!identity.isEmpty()) {
            configuration.setLocalCertificateChain(
                    QSslCertificate::fromPath(fixture.certificate(identity)));
            configuration.setPrivateKey(QSslKey(readAll(fixture.key(identity)), QSsl::Ec));
        }
        socket.setSslConfiguration(configuration);
        QObject::connect(&socket, &QSslSocket::readyRead, &socket,
                         [this] { received += socket.readAll(); });
    }

    void connectTo(quint16 port)
    {
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }
    // Written once the handshake is done (QSslSocket holds it until then).
    void send(const QByteArray &bytes) { socket.write(bytes); }
    // The MLLP frames received so far.
    qsizetype ackCount() const { return received.count("\x1c\r"); }

    QSslSocket socket;
    QByteArray received;
};
