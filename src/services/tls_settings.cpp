/*
 * Turns stored file paths into a QSslConfiguration for either side of TLS, reading every file
 * through a size-capped reader and giving back the first failure as text. Certificate and key are
 * read together by loadCertificateAndKey, which also checks that they belong to each other. It
 * does this by walking just enough DER by hand with takeDer: the public values are pulled from the
 * certificate's SubjectPublicKeyInfo and from the key's PKCS#1, SEC 1 or PKCS#8 layout, then
 * compared as bytes. TlsSettings::load builds the server side and TlsClientSettings::load the
 * client side; each stops at its first failure.
 */
#include "services/tls_settings.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <optional>

namespace {

// The file's bytes, or the reason it cannot be read. Only regular files are opened: a path that
// names a pipe or a device would otherwise block or never end.
std::optional<QByteArray> readSmallFile(const QString &path, QString *why)
{
    // A path that does not exist passes this test on purpose, so open() fails on it and the reason
    // given is QFile's own errorString.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        *why = QStringLiteral("Not a regular file");
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return std::nullopt;
    }
    // Reading one byte past the limit tells a file of exactly maxFileSize, which is accepted, from
    // a larger one without reading the rest: a file of 1 MiB plus 5 bytes yields 1048577 bytes
    // here and is refused.
    QByteArray bytes = file.read(TlsSettings::maxFileSize + 1);
    if (bytes.size() > TlsSettings::maxFileSize) {
        *why = QStringLiteral("Larger than 1 MiB");
        return std::nullopt;
    }
    return bytes;
}

// One DER element: its tag and its contents.
struct Der
{
    quint8 tag = 0;
    QByteArrayView content;
};

constexpr quint8 derInteger = 0x02;
constexpr quint8 derBitString = 0x03;
constexpr quint8 derOctetString = 0x04;
constexpr quint8 derOid = 0x06;
constexpr quint8 derSequence = 0x30;
constexpr quint8 derContext1 = 0xa1;

// Takes the element at the front of `in` off it; false when the bytes are not well formed.
bool takeDer(QByteArrayView &in, Der &out)
{
    if (in.size() < 2)
        return false;
    // Short form: the second byte is the length itself. In long form its low seven bits count the
    // length bytes that follow. For example, 30 82 01 0a gives count 2, length 0x010a = 266, and
    // the content starting at pos 4.
    qsizetype pos = 2;
    qsizetype length = quint8(in[1]);
    if (length & 0x80) {
        const int count = length & 0x7f;
        // A count of 0 (indefinite length) is refused, and so is a count above 3, so a length
        // stays below 16 MiB and cannot overflow qsizetype.
        if (count == 0 || count > 3 || in.size() < 2 + count)
            return false;
        length = 0;
        for (int i = 0; i < count; ++i)
            length = (length << 8) | quint8(in[pos++]);
    }
    // Checking against the bytes left, rather than adding pos and length, cannot overflow. A
    // length that runs past the end fails here, and `in` is untouched on every failure.
    if (length > in.size() - pos)
        return false;
    // The content is a view into the caller's bytes and is only valid while they live.
    out = {quint8(in[0]), in.sliced(pos, length)};
    in = in.sliced(pos + length);
    return true;
}

// The element is taken off `in` even when its tag differs; every caller treats false as the end of
// parsing, not as a cue to try another tag.
bool takeDer(QByteArrayView &in, quint8 tag, Der &out)
{
    return takeDer(in, out) && out.tag == tag;
}

// rsaEncryption and id-ecPublicKey, as DER object identifiers.
const QByteArray rsaOid = QByteArray::fromHex("2a864886f70d010101");
const QByteArray ecOid = QByteArray::fromHex("2a8648ce3d0201");

// What a certificate and a private key must agree on: the algorithm and its public values.
struct PublicPart
{
    QByteArray algorithm;
    QByteArray value;
    bool operator==(const PublicPart &) const = default;
};

// RSAPublicKey or RSAPrivateKey: the modulus and the public exponent.
std::optional<PublicPart> rsaPublic(QByteArrayView der, bool isPrivate)
{
    // For a private key the leading INTEGER is the version and is skipped. The value compared is
    // the modulus content and the exponent content as encoded, joined by '/'.
    Der sequence, field, modulus, exponent;
    if (!takeDer(der, derSequence, sequence))
        return std::nullopt;
    QByteArrayView in = sequence.content;
    if (isPrivate && !takeDer(in, derInteger, field))
        return std::nullopt;
    if (!takeDer(in, derInteger, modulus) || !takeDer(in, derInteger, exponent))
        return std::nullopt;
    return PublicPart {rsaOid,
                       modulus.content.toByteArray() + '/' + exponent.content.toByteArray()};
}

// ECPrivateKey: the public point, when the file carries it (OpenSSL always writes it).
std::optional<PublicPart> ecPublicOfPrivate(QByteArrayView der)
{
    Der sequence, element;
    if (!takeDer(der, derSequence, sequence))
        return std::nullopt;
    QByteArrayView in = sequence.content;
    // Elements other than [1] (the version, the private key, [0] parameters) are stepped over. A
    // [1] without a non-empty BIT STRING ends the search with nothing.
    while (takeDer(in, element)) {
        if (element.tag != derContext1)
            continue;
        QByteArrayView inner = element.content;
        Der bits;
        if (!takeDer(inner, derBitString, bits) || bits.content.isEmpty())
            return std::nullopt;
        // The first byte of a BIT STRING's content counts its unused bits; dropping it leaves the
        // point bytes, the same bytes spkiPublic takes from a certificate.
        return PublicPart {ecOid, bits.content.sliced(1).toByteArray()};
    }
    return std::nullopt;
}

// SubjectPublicKeyInfo, as in a certificate.
std::optional<PublicPart> spkiPublic(QByteArrayView der)
{
    Der spki, algorithm, oid, bits;
    if (!takeDer(der, derSequence, spki))
        return std::nullopt;
    QByteArrayView in = spki.content;
    if (!takeDer(in, derSequence, algorithm) || !takeDer(in, derBitString, bits) ||
        bits.content.isEmpty())
        return std::nullopt;
    QByteArrayView algorithmIn = algorithm.content;
    if (!takeDer(algorithmIn, derOid, oid))
        return std::nullopt;
    // In a certificate the RSA BIT STRING wraps an RSAPublicKey, parsed here without the version a
    // private key carries.
    const QByteArrayView key = bits.content.sliced(1);
    if (oid.content == rsaOid)
        return rsaPublic(key, false);
    if (oid.content == ecOid)
        return PublicPart {ecOid, key.toByteArray()};
    return std::nullopt;
}

std::optional<PublicPart> certificatePublic(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    Der whole, tbs, element;
    QByteArrayView in = der;
    if (!takeDer(in, derSequence, whole))
        return std::nullopt;
    QByteArrayView wholeIn = whole.content;
    if (!takeDer(wholeIn, derSequence, tbs))
        return std::nullopt;
    // version (optional, [0]), serial, signature, issuer, validity, subject, then the key.
    QByteArrayView tbsIn = tbs.content;
    // Five elements come before the key, or six when the explicit [0] version (tag 0xa0) leads.
    // The loop leaves SubjectPublicKeyInfo at the front of tbsIn.
    int skip = 5;
    if (!tbsIn.isEmpty() && quint8(tbsIn[0]) == 0xa0)
        ++skip;
    for (int i = 0; i < skip; ++i) {
        if (!takeDer(tbsIn, element))
            return std::nullopt;
    }
    return spkiPublic(tbsIn);
}

// The first PEM block whose label ends with "PRIVATE KEY": its label, its headers' presence and
// its decoded body.
struct PemKey
{
    QByteArray label;
    QByteArray der;
    bool encrypted = false;
};

// Each pass finds a BEGIN line, its label and the matching END line. A block with another label,
// such as a CERTIFICATE in a combined file, is passed over by moving `from` beyond its END. A
// BEGIN without its END ends the search with nothing.
std::optional<PemKey> firstPemKey(const QByteArray &text)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype begin = text.indexOf("-----BEGIN ", from);
        if (begin < 0)
            return std::nullopt;
        // 11 is the length of "-----BEGIN ", and the +5 below skips the dashes that close the
        // BEGIN line.
        const qsizetype labelEnd = text.indexOf("-----", begin + 11);
        if (labelEnd < 0)
            return std::nullopt;
        const QByteArray label = text.mid(begin + 11, labelEnd - begin - 11);
        const QByteArray endLine = "-----END " + label + "-----";
        const qsizetype end = text.indexOf(endLine, labelEnd + 5);
        if (end < 0)
            return std::nullopt;
        from = end + endLine.size();
        if (!label.endsWith("PRIVATE KEY"))
            continue;
        PemKey key;
        key.label = label;
        QByteArray base64;
        const QList<QByteArray> lines = text.mid(labelEnd + 5, end - labelEnd - 5).split('\n');
        for (const QByteArray &line : lines) {
            const QByteArray trimmed = line.trimmed();
            // A line with a colon is a header such as Proc-Type or DEK-Info and not base64. A
            // Proc-Type that says ENCRYPTED marks an old-style encrypted key.
            if (trimmed.contains(':')) {
                if (trimmed.startsWith("Proc-Type:") && trimmed.contains("ENCRYPTED"))
                    key.encrypted = true;
                continue;
            }
            base64 += trimmed;
        }
        // An "ENCRYPTED PRIVATE KEY" block also ends in PRIVATE KEY, so it reaches this point and
        // is flagged here.
        if (label.startsWith("ENCRYPTED"))
            key.encrypted = true;
        const auto decoded =
                QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        // Bad base64 leaves der empty while the key is still returned, so the encrypted flag is
        // still reported. An empty der later gives no public part, and the pair is then compared
        // by algorithm alone.
        if (decoded)
            key.der = *decoded;
        return key;
    }
}

std::optional<PublicPart> keyPublic(const PemKey &key)
{
    if (key.label == "RSA PRIVATE KEY")
        return rsaPublic(key.der, true);
    if (key.label == "EC PRIVATE KEY")
        return ecPublicOfPrivate(key.der);
    if (key.label != "PRIVATE KEY")
        return std::nullopt;
    // PKCS #8: version, algorithm, then the algorithm's own private key form.
    Der whole, version, algorithm, oid, inner;
    QByteArrayView in = key.der;
    if (!takeDer(in, derSequence, whole))
        return std::nullopt;
    QByteArrayView wholeIn = whole.content;
    if (!takeDer(wholeIn, derInteger, version) || !takeDer(wholeIn, derSequence, algorithm) ||
        !takeDer(wholeIn, derOctetString, inner))
        return std::nullopt;
    QByteArrayView algorithmIn = algorithm.content;
    if (!takeDer(algorithmIn, derOid, oid))
        return std::nullopt;
    if (oid.content == rsaOid)
        return rsaPublic(inner.content, true);
    if (oid.content == ecOid)
        return ecPublicOfPrivate(inner.content);
    return std::nullopt;
}

QSslKey parseKey(const QByteArray &pem)
{
    // QSslKey must be told the algorithm up front, so each one is tried in turn; a null key after
    // all three means the file is unusable.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return QSslKey();
}

// A certificate chain and the private key that goes with it, read from two files. The words
// name the files in the failures ("certificate" and "private key" for the server's own, "client
// certificate" and "client key" for the sender's).
struct CertificateAndKey
{
    QList<QSslCertificate> chain;
    QSslKey key;
};

Outcome<CertificateAndKey> loadCertificateAndKey(const QString &certificate, const QString &key,
                                                 const QString &certificateWord,
                                                 const QString &keyWord)
{
    using Result = Outcome<CertificateAndKey>;
    QString why;
    const auto certificateBytes = readSmallFile(certificate, &why);
    if (!certificateBytes)
        return Result::failure(QStringLiteral("Cannot read the %1 file %2: %3")
                                       .arg(certificateWord, certificate, why));
    const QList<QSslCertificate> chain = QSslCertificate::fromData(*certificateBytes, QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull())
        return Result::failure(QStringLiteral("The %1 file %2 holds no PEM certificate")
                                       .arg(certificateWord, certificate));

    // The key path is checked only once the certificate has loaded, so a bad certificate is
    // reported first.
    if (key.trimmed().isEmpty())
        return Result::failure(QStringLiteral("No %1 file is set").arg(keyWord));
    const auto keyBytes = readSmallFile(key, &why);
    if (!keyBytes)
        return Result::failure(
                QStringLiteral("Cannot read the %1 file %2: %3").arg(keyWord, key, why));
    const std::optional<PemKey> pemKey = firstPemKey(*keyBytes);
    // This check comes before Qt parses the key, so an encrypted key gets its own message instead
    // of "no usable PEM private key".
    if (pemKey && pemKey->encrypted)
        return Result::failure(
                QStringLiteral("The %1 in %2 is encrypted; an unencrypted key is needed")
                        .arg(keyWord, key));
    const QSslKey privateKey = parseKey(*keyBytes);
    // Both parses must succeed. A file Qt can read but with no BEGIN … PRIVATE KEY block is
    // refused.
    if (!pemKey || privateKey.isNull())
        return Result::failure(
                QStringLiteral("The %1 file %2 holds no usable PEM private key").arg(keyWord, key));
    // The TLS library would only find a mismatch at the first handshake; a wrong pair is said
    // at once instead. A key whose public half cannot be read from its file is compared by its
    // algorithm alone.
    const std::optional<PublicPart> certificateHalf = certificatePublic(chain.first());
    const std::optional<PublicPart> keyHalf = keyPublic(*pemKey);
    // Example of the fallback: an RSA certificate with an EC key that holds no [1] point has no
    // keyHalf. The algorithms Rsa and Ec then differ, so the pair is a mismatch; two keys of the
    // same algorithm pass this fallback.
    const bool mismatch = certificateHalf && keyHalf
            ? *certificateHalf != *keyHalf
            : chain.first().publicKey().algorithm() != privateKey.algorithm();
    if (mismatch)
        return Result::failure(QStringLiteral("The %1 %2 does not match the %3 %4")
                                       .arg(keyWord, key, certificateWord, certificate));
    return Result::success({chain, privateKey});
}

} // namespace

Outcome<QSslConfiguration> TlsSettings::load() const
{
    using Result = Outcome<QSslConfiguration>;
    QString why;

    // The server needs a certificate. The client side instead treats an empty certificate path as
    // "present none".
    if (certificate.trimmed().isEmpty())
        return Result::failure(QStringLiteral("No certificate file is set"));
    const Outcome<CertificateAndKey> pair = loadCertificateAndKey(
            certificate, key, QStringLiteral("certificate"), QStringLiteral("private key"));
    if (!pair.ok())
        return Result::failure(pair.error());
    const QList<QSslCertificate> &chain = pair.value().chain;
    const QSslKey &privateKey = pair.value().key;

    QList<QSslCertificate> authorities;
    if (!clientCa.trimmed().isEmpty()) {
        const auto caBytes = readSmallFile(clientCa, &why);
        if (!caBytes)
            return Result::failure(
                    QStringLiteral("Cannot read the client CA file %1: %2").arg(clientCa, why));
        authorities = QSslCertificate::fromData(*caBytes, QSsl::Pem);
        if (authorities.isEmpty())
            return Result::failure(
                    QStringLiteral("The client CA file %1 holds no PEM certificate").arg(clientCa));
    }

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Peers that offer only TLS 1.0 or 1.1 fail the handshake.
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(privateKey);
    if (authorities.isEmpty()) {
        // VerifyNone on the server side means no certificate is asked of the client.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    } else {
        // Replaces the system's CAs (and stops Qt loading them on demand).
        configuration.setCaCertificates(authorities);
        // Set after the CA list, so a client's certificate is verified against these authorities
        // only.
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    }
    return Result::success(configuration);
}

Outcome<QSslConfiguration> TlsClientSettings::load() const
{
    using Result = Outcome<QSslConfiguration>;
    QString why;

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // The server is always verified: against the system's CAs unless a server CA file replaces
    // them below.
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!serverCa.trimmed().isEmpty()) {
        const auto caBytes = readSmallFile(serverCa, &why);
        if (!caBytes)
            return Result::failure(
                    QStringLiteral("Cannot read the server CA file %1: %2").arg(serverCa, why));
        const QList<QSslCertificate> authorities = QSslCertificate::fromData(*caBytes, QSsl::Pem);
        if (authorities.isEmpty())
            return Result::failure(
                    QStringLiteral("The server CA file %1 holds no PEM certificate").arg(serverCa));
        // Only these: the system's CAs are not trusted beside them.
        configuration.setCaCertificates(authorities);
    }

    const bool hasCertificate = !certificate.trimmed().isEmpty();
    // A key with no certificate is a failure, while both paths empty means no client certificate
    // is sent.
    if (!hasCertificate && !key.trimmed().isEmpty())
        return Result::failure(QStringLiteral("No client certificate file is set for the client "
                                              "key %1")
                                       .arg(key));
    if (hasCertificate) {
        const Outcome<CertificateAndKey> pair =
                loadCertificateAndKey(certificate, key, QStringLiteral("client certificate"),
                                      QStringLiteral("client key"));
        if (!pair.ok())
            return Result::failure(pair.error());
        configuration.setLocalCertificateChain(pair.value().chain);
        configuration.setPrivateKey(pair.value().key);
    }
    return Result::success(configuration);
}
