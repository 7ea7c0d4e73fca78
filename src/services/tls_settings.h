#pragma once

#include "services/outcome.h"

#include <QSslConfiguration>
#include <QString>

// The files behind the TCP listener's TLS: where they are, and how they become a server
// configuration. The paths are stored settings and every file may be missing, unreadable, huge or
// wrong; loading says which one and why, in a text that reads well after "TCP Error: ".
struct TlsSettings
{
    // PEM: the server certificate first, then any intermediates to send along with it.
    QString certificate;
    // PEM private key, unencrypted (RSA or EC; PKCS#1, SEC 1 or PKCS#8).
    QString key;
    // PEM bundle of the CAs a client certificate must chain to; empty: no client certificate is
    // asked for.
    QString clientCa;

    // Reads the three files now and gives a configuration for the server side of TLS 1.2 or
    // later. With a client CA, a client must present a certificate that chains to one of its
    // certificates (and to nothing else: the system's CAs are not trusted for it); without one,
    // clients are not asked for a certificate.
    //
    // The failures, exactly (<path> is the path as set, <why> the system's reason):
    //   "No certificate file is set"
    //   "Cannot read the certificate file <path>: <why>"
    //   "The certificate file <path> holds no PEM certificate"
    //   "No private key file is set"
    //   "Cannot read the private key file <path>: <why>"
    //   "The private key in <path> is encrypted; an unencrypted key is needed"
    //   "The private key file <path> holds no usable PEM private key"
    //   "The private key <key path> does not match the certificate <certificate path>"
    //   "Cannot read the client CA file <path>: <why>"
    //   "The client CA file <path> holds no PEM certificate"
    // <why> is "Not a regular file" for a folder or device, and "Larger than 1 MiB" past that
    // size (no certificate or key file comes near it).
    Outcome<QSslConfiguration> load() const;

    // Files past this size are refused unread.
    static constexpr qint64 maxFileSize = qint64(1024) * 1024;
};

// The files behind the sender's TLS: whom to trust for the server, and an optional client
// certificate for servers that ask for one (mutual TLS). Read at each start of a run, with the
// failures said the way TlsSettings says them.
struct TlsClientSettings
{
    // PEM bundle of the CAs the server's certificate must chain to, and only those; empty: the
    // system's trusted CAs.
    QString serverCa;
    // PEM: the client certificate first, then any intermediates; empty: none is presented.
    QString certificate;
    // Its PEM private key, unencrypted.
    QString key;

    // A configuration for the client side of TLS 1.2 or later that verifies the server. The
    // server's name is checked by the connection against the host it was asked for.
    //
    // The failures, exactly:
    //   "Cannot read the server CA file <path>: <why>"
    //   "The server CA file <path> holds no PEM certificate"
    //   "No client certificate file is set for the client key <path>"
    //   "Cannot read the client certificate file <path>: <why>"
    //   "The client certificate file <path> holds no PEM certificate"
    //   "No client key file is set"
    //   "Cannot read the client key file <path>: <why>"
    //   "The client key in <path> is encrypted; an unencrypted key is needed"
    //   "The client key file <path> holds no usable PEM private key"
    //   "The client key <key path> does not match the client certificate <certificate path>"
    Outcome<QSslConfiguration> load() const;
};
