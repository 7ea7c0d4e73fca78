#include "services/tls_settings.h"
#include "harness/tls_fixture.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTest>

#include <memory>

class tst_TlsClientSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void load_data();
    void load();

private:
    std::unique_ptr<TlsFixture> _fixture;
};

void tst_TlsClientSettings::initTestCase()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    _fixture = std::make_unique<TlsFixture>();
    const QString error = _fixture->make();
    if (!error.isEmpty())
        QSKIP(qPrintable(error));
}

void tst_TlsClientSettings::load_data()
{
    QTest::addColumn<QString>("serverCa");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("key");
    // Empty: loads; else the failure, with "<ca>", "<cert>" and "<key>" standing for the paths.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("ownCas");

    if (!_fixture)
        QSKIP("no fixture");
    const TlsFixture &f = *_fixture;
    const QString ca = f.certificate("ca");
    const QString cert = f.certificate("client");
    const QString key = f.key("client");
    const QString missing = f.path("missing.pem");
    const QString garbage = f.write("garbage.pem", "not a certificate\n");

    QTest::newRow("system CAs, no certificate") << ""
                                                << ""
                                                << ""
                                                << "" << false;
    QTest::newRow("own CA") << ca << ""
                            << ""
                            << "" << true;
    QTest::newRow("own CA and client certificate") << ca << cert << key << "" << true;
    QTest::newRow("client certificate, system CAs") << "" << cert << key << "" << false;
    QTest::newRow("missing CA") << missing << ""
                                << ""
                                << "Cannot read the server CA file <ca>: " << false;
    QTest::newRow("CA is garbage") << garbage << ""
                                   << ""
                                   << "The server CA file <ca> holds no PEM certificate" << false;
    QTest::newRow("CA is a folder")
            << f.path("") << ""
            << ""
            << "Cannot read the server CA file <ca>: Not a regular file" << false;
    QTest::newRow("key without certificate")
            << ca << "" << key << "No client certificate file is set for the client key <key>"
            << false;
    QTest::newRow("certificate without key") << ca << cert << ""
                                             << "No client key file is set" << false;
    QTest::newRow("missing certificate")
            << ca << missing << key << "Cannot read the client certificate file <cert>: " << false;
    QTest::newRow("garbage key") << ca << cert << garbage
                                 << "The client key file <key> holds no usable PEM private key"
                                 << false;
    QTest::newRow("key of another certificate")
            << ca << cert << f.key("other-client")
            << "The client key <key> does not match the client certificate <cert>" << false;
}

void tst_TlsClientSettings::load()
{
    QFETCH(QString, serverCa);
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(QString, failure);
    QFETCH(bool, ownCas);

    const Outcome<QSslConfiguration> loaded = TlsClientSettings {serverCa, certificate, key}.load();
    if (!failure.isEmpty()) {
        QVERIFY(!loaded.ok());
        const QString expected = QString(failure)
                                         .replace("<ca>", serverCa)
                                         .replace("<cert>", certificate)
                                         .replace("<key>", key);
        QVERIFY2(loaded.error().startsWith(expected), qPrintable(loaded.error()));
        return;
    }
    QVERIFY2(loaded.ok(), qPrintable(loaded.error()));
    const QSslConfiguration &configuration = loaded.value();
    QCOMPARE(configuration.protocol(), QSsl::TlsV1_2OrLater);
    QCOMPARE(configuration.peerVerifyMode(), QSslSocket::VerifyPeer);
    QCOMPARE(configuration.localCertificate().isNull(), certificate.isEmpty());
    QCOMPARE(configuration.privateKey().isNull(), key.isEmpty());
    if (ownCas)
        QCOMPARE(configuration.caCertificates(),
                 QSslCertificate::fromPath(_fixture->certificate("ca")));
}

QTEST_GUILESS_MAIN(tst_TlsClientSettings)
#include "tst_tls_client_settings.moc"
