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
