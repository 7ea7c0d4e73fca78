/*
 * Builds a throw-away certificate set for TLS tests by running the openssl command inside a
 * temporary folder that lives as long as the object. make() must run first; it stops at the first
 * failing step and returns that step's complaint. certificate(), key() and path() only name files
 * in the folder, so those files exist only after make() succeeds. Each certificate follows one
 * path: newKey writes the key, then makeCa self-signs it, or makeLeaf writes a request and signs
 * it with a CA's key. The extensions for both come from one section of the shared openssl.cnf.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Throw-away certificates made with the openssl command in a temporary folder: a CA, a server
// certificate for 127.0.0.1 and localhost (EC key, PKCS #8), the same server with an RSA key
// (PKCS #1), a client certificate from that CA, and a client certificate from another CA.
class TlsFixture
{
public:
    // Empty on success, else what went wrong.
    QString make()
    {
        // The folder is created with the object, so when that failed nothing below could write a
        // file.
        if (!_dir.isValid())
            return QStringLiteral("no temporary folder");
        // The path is looked up once and kept in _openssl for every later openssl() call; it is
        // empty when no executable of that name is on the search path.
        _openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (_openssl.isEmpty())
            return QStringLiteral("the openssl command is not installed");
        // This must be written before any req or x509 step, since each certificate takes its
        // extensions from one of its sections (ca, server, client). prompt = no keeps req from
        // waiting for input.
        write(QStringLiteral("openssl.cnf"),
              "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n"
              "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
              "[server]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n"
              "subjectAltName = IP:127.0.0.1,DNS:localhost\n"
              "[client]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = clientAuth\n");
        // The CA comes before the leaves, because their signing step reads ca.pem and ca.key.
        const QString error = makeCa(QStringLiteral("ca"), QStringLiteral("Quillon Test CA"));
        if (!error.isEmpty())
            return error;
        // Each row gives key type, file name, common name, signing CA and extensions section, in
        // makeLeaf's argument order.
        for (const QStringList &step : {
                     QStringList {"ec", "server", "127.0.0.1", "ca", "server"},
                     QStringList {"rsa", "server-rsa", "127.0.0.1", "ca", "server"},
                     QStringList {"ec", "client", "Quillon Test Client", "ca", "client"},
             }) {
            const QString why = makeLeaf(step[0], step[1], step[2], step[3], step[4]);
            if (!why.isEmpty())
                return why;
        }
        // A second, unrelated CA, so that one client certificate here does not chain to ca.pem.
        const QString otherError = makeCa(QStringLiteral("other-ca"), QStringLiteral("Other CA"));
        if (!otherError.isEmpty())
            return otherError;
        return makeLeaf(QStringLiteral("ec"), QStringLiteral("other-client"),
                        QStringLiteral("Other Client"), QStringLiteral("other-ca"),
                        QStringLiteral("client"));
    }

    QString path(const QString &name) const { return _dir.filePath(name); }
    // <name>.pem and <name>.key for each of: ca, server, server-rsa, client, other-ca,
    // other-client.
    QString certificate(const QString &name) const { return path(name + ".pem"); }
    QString key(const QString &name) const { return path(name + ".key"); }

    // Writes a file into the folder and gives its path.
    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        // The path is returned whether or not the open and write succeeded; Truncate makes a
        // second write of the same name replace the old content.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
        return file.fileName();
    }

    // Runs openssl with `arguments` in the folder; empty on success, else its complaint.
    QString openssl(const QStringList &arguments) const
    {
        QProcess process;
        // Relative file names in the arguments resolve inside the temporary folder.
        process.setWorkingDirectory(_dir.path());
        // Merged channels make the returned complaint include openssl's standard error as well as
        // its output.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(_openssl, arguments);
        // A run that does not finish within 60 seconds, that crashes or that exits non-zero counts
        // as a failure.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            return QStringLiteral("openssl %1: %2")
                    .arg(arguments.join(' '), QString::fromLocal8Bit(process.readAll()));
        return QString();
    }

private:
    QString newKey(const QString &type, const QString &name) const
    {
        // RSA keys are generated as PKCS #8 and then rewritten with -traditional into name.key as
        // PKCS #1; the intermediate name.pkcs8 stays in the folder.
        if (type == QLatin1String("rsa")) {
            const QString why = openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt",
                                         "rsa_keygen_bits:2048", "-out", name + ".pkcs8"});
            if (!why.isEmpty())
                return why;
            return openssl({"rsa", "-in", name + ".pkcs8", "-traditional", "-out", name + ".key"});
        }
        // Any other type gives a P-256 EC key, written straight to name.key.
        return openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-out", name + ".key"});
    }

    QString makeCa(const QString &name, const QString &commonName) const
    {
        const QString why = newKey(QStringLiteral("ec"), name);
        if (!why.isEmpty())
            return why;
        // Self-signed, valid for two days, with the ca section's CA:TRUE and keyCertSign usage.
        return openssl({"req", "-config", "openssl.cnf", "-new", "-x509", "-key", name + ".key",
                        "-subj", "/CN=" + commonName, "-days", "2", "-extensions", "ca", "-out",
                        name + ".pem"});
    }

    QString makeLeaf(const QString &type, const QString &name, const QString &commonName,
                     const QString &ca, const QString &extensions) const
    {
        // Each step runs only when the one before it succeeded, so the first complaint is the one
        // returned.
        QString why = newKey(type, name);
        if (why.isEmpty())
            why = openssl({"req", "-config", "openssl.cnf", "-new", "-key", name + ".key", "-subj",
                           "/CN=" + commonName, "-out", name + ".csr"});
        // _serial starts at 1 and is incremented before use, so the first leaf gets serial 2, the
        // next 3, and no two leaves from one fixture share a serial.
        if (why.isEmpty())
            why = openssl({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey",
                           ca + ".key", "-set_serial", QString::number(++_serial), "-days", "2",
                           "-extfile", "openssl.cnf", "-extensions", extensions, "-out",
                           name + ".pem"});
        return why;
    }

    QTemporaryDir _dir;
    QString _openssl;
    // Mutable so that the const makeLeaf can count it up.
    mutable int _serial = 1;
};
