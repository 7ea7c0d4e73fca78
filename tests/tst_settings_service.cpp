/*
 * Tests SettingsService against a JSON settings file that a PreferencesStore reads and writes,
 * with a fresh TestServices for each test and the file at config/settings.json. Every getter and
 * saver takes a context object and a completion: Result<T>::sink() collects the outcome, wait()
 * runs the event loop until it arrives, and loadAll gathers a whole StoredSettings the same way.
 * reopenSettings() stands for a restart, so values read after it must come from the file. The
 * tests pin which bad values fail a key and which fall back to a default, that an unreadable file
 * is never overwritten, how often the file is loaded, and the exact bytes each save writes.
 */
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "services/reception_settings.h"
#include "support/completion.h"
#include "support/services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>
#include <optional>

// Registers AckMode with the meta-type system, which QTest::addColumn<AckMode> and QFETCH need for
// the acknowledgement-mode data rows.
Q_DECLARE_METATYPE(AckMode)

namespace {

template<typename T>
Outcome<T> wait(Result<T> &result)
{
    // Every wait in these tests passes the same limit of 5000 to the two-argument wait, so this
    // one place sets it for every read and save below.
    return wait(result, 5000);
}

// Every setting that has a getter of its own, read through it, as text in the getters' order (a
// failed read as its error), for one comparison.
QStringList getEach(SettingsService &settings, QObject *context)
{
    // All seven requests go out before the first wait, so they are in flight together rather than
    // one after another.
    Result<QString> ip, protocol, language;
    Result<qint64> port;
    Result<bool> autoAck, autoLog;
    Result<AckMode> ackMode;
    settings.getIp(context, ip.sink());
    settings.getPort(context, port.sink());
    settings.getProtocol(context, protocol.sink());
    settings.getLanguage(context, language.sink());
    settings.getAutoAck(context, autoAck.sink());
    settings.getAckMode(context, ackMode.sink());
    settings.getAutoLog(context, autoLog.sink());

    // Generic over every Result type: it waits for the outcome and turns a success into text
    // through show, or a failure into "failed: " plus the error. A failed key still fills its
    // place, so the list always has seven entries in the getters' order and one QCOMPARE shows
    // which key differs.
    const auto text = [](auto &result, auto show) {
        const auto outcome = wait(result);
        return outcome.ok() ? show(outcome.value()) : QStringLiteral("failed: ") + outcome.error();
    };
    const auto same = [](const QString &v) {
        return v;
    };
    const auto number = [](qint64 v) {
        return QString::number(v);
    };
    const auto truth = [](bool v) {
        return v ? QStringLiteral("true") : QStringLiteral("false");
    };
    return {text(ip, same),       text(port, number),
            text(protocol, same), text(language, same),
            text(autoAck, truth), text(ackMode, [](AckMode v) { return ackModeText(v); }),
            text(autoLog, truth)};
}

// The JSON object whose first members are `base` (an object's text without its closing brace),
// followed by `more` members when there are any.
QByteArray objectWith(const QByteArray &base, const QByteArray &more)
{
    // For example, base {"a": 1 with more "b": 2 gives {"a": 1, "b": 2}, and an empty more gives
    // {"a": 1}. So base must lack its closing brace, and more must be members with no leading
    // comma.
    return base + (more.isEmpty() ? QByteArray() : ", " + more) + "}";
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Succeeds only when the file opens and every byte is written. Opening WriteOnly replaces what
    // was there, which corruptFileIsRetriedByNextRequest relies on. No folder is made, so callers
    // first run mkpath on the file's folder.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Each private slot is one test, and a slot ending in _data supplies that test's rows. QTest calls
// init before and cleanup after every test and every row, so each starts from new services.
class tst_SettingsService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstStartGivesDefaults();
    void defaultsAreNotWrittenBack();
    void portRoundTrips_data();
    void portRoundTrips();
    void valuesSurviveRestartWithTheirTypes();
    void writeIsSeenAtOnceThroughAnotherService();
    void textWhereIntegerExpectedFails();
    void mismatchedTypes_data();
    void mismatchedTypes();
    void corruptFileFailsLoadAndIsKept();
    void corruptFileIsRetriedByNextRequest();
    void twoReadsBeforeUseLoadOnce();
    void completionNeverRunsInsideTheCall();
    void completionDroppedWhenContextIsGone();
    void unwritableFileKeepsValueInMemoryAndSaysWhy();
    void loadGivesEachKeyItsOwnOutcome_data();
    void loadGivesEachKeyItsOwnOutcome();
    void loadOfUnloadableStoreFailsEveryKey();
    void saveWritesThePageValuesInOrder();
    void saveOfUnloadableStoreWritesNothing();
    void saveToUnwritableFileHoldsInMemoryAndSaysWhy();
    void ackModeRoundTrips_data();
    void ackModeRoundTrips();
    void historyKeysReadAsTheirDefaultWhenWrong_data();
    void historyKeysReadAsTheirDefaultWhenWrong();
    void storedAckModeReadsAsFixedUnlessKnown_data();
    void storedAckModeReadsAsFixedUnlessKnown();
    void ackModeOfUnloadableStoreFails();
    void sendKeysReadTheirDefaultWhenWrong_data();
    void sendKeysReadTheirDefaultWhenWrong();
    void saveSendWritesTheTargetInOrder();
    void answerFaultKeysReadOrFallBack_data();
    void answerFaultKeysReadOrFallBack();
    void saveWritesAnswerFaultsOnlyOnceChosen();

private:
    // Built anew in init and dropped in cleanup; it gives the store and every SettingsService a
    // test uses.
    std::unique_ptr<TestServices> _services;
    // The settings file's full path, set in init; tests write, read and replace it directly to set
    // up or inspect what is stored.
    QString _path;
};

void tst_SettingsService::initTestCase()
{
    // Test mode makes QStandardPaths give test locations for the whole run, so any location asked
    // of it stays apart from the user's own.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_SettingsService::init()
{
    _services = std::make_unique<TestServices>();
    // A TestServices that failed to set up ends the test here, before any path is used.
    QVERIFY(_services->isValid());
    // The file lies in a config folder that init does not create; tests that write the file first
    // make that folder.
    _path = _services->filePath(QStringLiteral("config/settings.json"));
    // Points the store at this path without creating the file, which defaultsAreNotWrittenBack
    // checks after a read.
    _services->reopenSettings(_path);
    QCOMPARE(_services->store().path(), _path);
}

void tst_SettingsService::cleanup()
{
    // Loads still queued go with the store, before its folder does.
    _services.reset();
}

void tst_SettingsService::firstStartGivesDefaults()
{
    // No file exists yet, so every getter gives its default.
    SettingsService settings = _services->settings();
    QCOMPARE(getEach(settings, this),
             QStringList({"0.0.0.0", "2575", "TCP", "en", "false", "fixed", "false"}));
}

void tst_SettingsService::defaultsAreNotWrittenBack()
{
    SettingsService settings = _services->settings();
    Result<qint64> port;
    settings.getPort(this, port.sink());
    QVERIFY(wait(port).ok());
    // Reading defaults must leave the disk untouched: the file is still absent after a successful
    // load.
    QVERIFY(!QFile::exists(_path));
}

void tst_SettingsService::portRoundTrips_data()
{
    // The rows lie outside the 0 to 65535 range of a network port, or at zero. The listener's port
    // is held as any qint64, so 65536, -1 and both 64-bit extremes must come back unchanged.
    QTest::addColumn<qint64>("port");
    QTest::newRow("above 65535") << qint64(65536);
    QTest::newRow("minus one") << qint64(-1);
    QTest::newRow("zero") << qint64(0);
    QTest::newRow("largest 64-bit") << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest 64-bit") << std::numeric_limits<qint64>::min();
}

void tst_SettingsService::portRoundTrips()
{
    QFETCH(qint64, port);
    {
        // This service lives only inside the block, so it is gone before the store is reopened.
        SettingsService settings = _services->settings();
        Result<Done> saved;
        settings.savePort(port, this, saved.sink());
        // When the save fails, the message shows its error; saved.outcome is set once wait has
        // returned.
        QVERIFY2(wait(saved).ok(), qPrintable(saved.outcome->error()));
        Result<qint64> read;
        settings.getPort(this, read.sink());
        // The first read comes right after the save, before any restart.
        QCOMPARE(wait(read).value(), port);
    }
    // As after a restart: the value comes back from the file, exactly.
    _services->reopenSettings();
    SettingsService settings = _services->settings();
    Result<qint64> read;
    settings.getPort(this, read.sink());
    const Outcome<qint64> outcome = wait(read);
    QVERIFY2(outcome.ok(), qPrintable(outcome.error()));
    // Exact equality matters for the largest row. A value rounded through a double would come back
    // as 9223372036854775808 and fail here.
    QCOMPARE(outcome.value(), port);
}

void tst_SettingsService::valuesSurviveRestartWithTheirTypes()
{
    {
        SettingsService settings = _services->settings();
        // The six saves are issued at once, each with its own Result, and then awaited one by one.
        Result<Done> a, b, c, d, e, f;
        settings.saveIp(QStringLiteral("127.0.0.1"), this, a.sink());
        settings.savePort(9223372036854775807LL, this, b.sink());
        settings.saveProtocol(QStringLiteral("UDP"), this, c.sink());
        settings.saveLanguage(QStringLiteral("de"), this, d.sink());
        settings.saveAutoAck(true, this, e.sink());
        settings.saveAutoLog(true, this, f.sink());
        for (Result<Done> *r : {&a, &b, &c, &d, &e, &f})
            QVERIFY(wait(*r).ok());
    }

    const QByteArray file = readAll(_path);
    // The port must be a bare JSON number with all nineteen digits, and autoAck a JSON true, not
    // text.
    QVERIFY(file.contains("\"port\": 9223372036854775807"));
    QVERIFY(file.contains("\"autoAck\": true"));
    QVERIFY(file.contains("\"language\": \"de\""));

    _services->reopenSettings();
    SettingsService settings = _services->settings();
    // ackMode was never saved, so it still reads as fixed after the restart.
    QCOMPARE(getEach(settings, this),
             QStringList(
                     {"127.0.0.1", "9223372036854775807", "UDP", "de", "true", "fixed", "true"}));
}

void tst_SettingsService::writeIsSeenAtOnceThroughAnotherService()
{
    // Both services come from one TestServices; the test expects them to see one store in memory.
    SettingsService writer = _services->settings();
    SettingsService reader = _services->settings();
    Result<bool> before;
    reader.getAutoAck(this, before.sink());
    QCOMPARE(wait(before).value(), false);

    Result<Done> saved;
    writer.saveAutoAck(true, this, saved.sink());
    // Read before the write has completed: the value is already in memory.
    Result<bool> after;
    reader.getAutoAck(this, after.sink());
    QCOMPARE(wait(after).value(), true);
    QVERIFY(wait(saved).ok());
    // An empty notWritten means the disk took the write as well.
    QCOMPARE(wait(saved).value().notWritten, QString());
}

void tst_SettingsService::textWhereIntegerExpectedFails()
{
    QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
    // The port is stored as the string "2575": the digits are right but the JSON type is not, and
    // the read must fail rather than convert it.
    QVERIFY(writeAll(_path, R"({"port": "2575"})"));

    SettingsService settings = _services->settings();
    Result<qint64> port;
    settings.getPort(this, port.sink());
    const Outcome<qint64> outcome = wait(port);
    QVERIFY(!outcome.ok());
    // The error must name both the key and the type found, so the operator can find the bad entry.
    QVERIFY2(outcome.error().contains(QStringLiteral("port")), qPrintable(outcome.error()));
    QVERIFY2(outcome.error().contains(QStringLiteral("string")), qPrintable(outcome.error()));
}

void tst_SettingsService::mismatchedTypes_data()
{
    // Each row stores one wrongly typed key and names the getter that must fail on it.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::newRow("number where text expected") << QByteArray(R"({"ip": 127})") << "ip";
    // A fraction must fail, not be cut down to 2575.
    QTest::newRow("fraction where integer expected") << QByteArray(R"({"port": 2575.5})") << "port";
    // One more than the largest qint64 (9223372036854775807 + 1); it must fail rather than wrap or
    // be rounded.
    QTest::newRow("beyond 64 bits") << QByteArray(R"({"port": 9223372036854775808})") << "port";
    QTest::newRow("text where truth value expected")
            << QByteArray(R"({"autoAck": "true"})") << "autoAck";
    // null counts as a wrong type. It must not be treated as an absent key, which would give the
    // default.
    QTest::newRow("null where truth value expected")
            << QByteArray(R"({"autoLog": null})") << "autoLog";
}

void tst_SettingsService::mismatchedTypes()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
    QVERIFY(writeAll(_path, file));

    SettingsService settings = _services->settings();
    bool failed = false;
    bool arrived = false;
    // The completion records that it ran and whether it failed. The row's key picks the getter,
    // and any key other than ip, port or autoAck goes to getAutoLog.
    auto check = [&](bool ok) {
        arrived = true;
        failed = !ok;
    };
    if (key == QLatin1String("ip"))
        settings.getIp(this, [&](const Outcome<QString> &o) { check(o.ok()); });
    else if (key == QLatin1String("port"))
        settings.getPort(this, [&](const Outcome<qint64> &o) { check(o.ok()); });
    else if (key == QLatin1String("autoAck"))
        settings.getAutoAck(this, [&](const Outcome<bool> &o) { check(o.ok()); });
    else
        settings.getAutoLog(this, [&](const Outcome<bool> &o) { check(o.ok()); });
    // QTRY_VERIFY runs the event loop until the completion has run, before the locals it captures
    // go out of scope.
    QTRY_VERIFY(arrived);
    QVERIFY(failed);
}

void tst_SettingsService::corruptFileFailsLoadAndIsKept()
{
    // The text is cut off inside the object, so the file is not valid JSON even though it starts
    // like a settings file.
    const QByteArray corrupt = "{\"ip\": \"10.0.0.1\", \"port\": 25";
    QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
    QVERIFY(writeAll(_path, corrupt));

    SettingsService settings = _services->settings();
    Result<QString> ip;
    Result<qint64> port;
    settings.getIp(this, ip.sink());
    settings.getPort(this, port.sink());
    QVERIFY(!wait(ip).ok());
    QVERIFY(!wait(port).ok());
    // Both reads carry the same error, so the failure belongs to the file rather than to either
    // key.
    QCOMPARE(ip.outcome->error(), port.outcome->error());

    // A write must not replace the operator's file by a store that holds one value.
    Result<Done> saved;
    settings.saveLanguage(QStringLiteral("tr"), this, saved.sink());
    QVERIFY(!wait(saved).ok());
    // The bytes on disk are exactly those written before the refused save.
    QCOMPARE(readAll(_path), corrupt);
}

void tst_SettingsService::corruptFileIsRetriedByNextRequest()
{
    QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
    QVERIFY(writeAll(_path, "not json"));

    SettingsService settings = _services->settings();
    // The spy counts each load the store starts. It is attached before the first request, so that
    // load is counted.
    QSignalSpy loads(&_services->store(), &PreferencesStore::loadStarted);
    Result<QString> first;
    settings.getIp(this, first.sink());
    QVERIFY(!wait(first).ok());
    QCOMPARE(loads.count(), 1);

    // Replacing the file with valid JSON lets the next request load it again; a failed load is not
    // kept as the store's state.
    QVERIFY(writeAll(_path, R"({"ip": "10.1.2.3"})"));
    Result<QString> second;
    settings.getIp(this, second.sink());
    QCOMPARE(wait(second).value(), QStringLiteral("10.1.2.3"));
    // Exactly two loads: the first failed, the second succeeded, and no further load happened.
    QCOMPARE(loads.count(), 2);
}

void tst_SettingsService::twoReadsBeforeUseLoadOnce()
{
    // The spy is attached before either service exists, so every load is counted.
    QSignalSpy loads(&_services->store(), &PreferencesStore::loadStarted);
    SettingsService one = _services->settings();
    SettingsService two = _services->settings();
    Result<QString> ip;
    Result<qint64> port;
    one.getIp(this, ip.sink());
    // The second request is made before either has been waited for, yet both must be answered by
    // one load.
    two.getPort(this, port.sink());
    QVERIFY(wait(ip).ok());
    QVERIFY(wait(port).ok());
    QCOMPARE(loads.count(), 1);

    // Once loaded, reads stay in memory.
    Result<bool> autoAck;
    one.getAutoAck(this, autoAck.sink());
    QVERIFY(wait(autoAck).ok());
    QCOMPARE(loads.count(), 1);
}

void tst_SettingsService::completionNeverRunsInsideTheCall()
{
    SettingsService settings = _services->settings();
    // The warm-up loads the store first, so the reads below could be answered from memory at once;
    // the test checks that they are not.
    Result<QString> warmUp;
    settings.getIp(this, warmUp.sink());
    QVERIFY(wait(warmUp).ok());

    Result<QString> withContext;
    Result<QString> withoutContext;
    Result<Done> saved;
    settings.getIp(this, withContext.sink());
    settings.getIp(nullptr, withoutContext.sink());
    settings.saveIp(QStringLiteral("1.2.3.4"), nullptr, saved.sink());
    // None of the three completions has run when the calls return, with a context or without one.
    // Each arrives only once the event loop runs inside wait.
    QVERIFY(!withContext.arrived);
    QVERIFY(!withoutContext.arrived);
    QVERIFY(!saved.arrived);
    QVERIFY(wait(withContext).ok());
    QVERIFY(wait(withoutContext).ok());
    QVERIFY(wait(saved).ok());
}

void tst_SettingsService::completionDroppedWhenContextIsGone()
{
    SettingsService settings = _services->settings();
    bool called = false;
    {
        // The context is destroyed at the end of this block, before the event loop can deliver the
        // completion.
        auto context = std::make_unique<QObject>();
        // The lambda sets called by reference, and it must never run.
        settings.saveProtocol(QStringLiteral("UDP"), context.get(),
                              [&](const Outcome<Done> &) { called = true; });
    }
    // The write still happened, only its completion was dropped.
    Result<QString> protocol;
    settings.getProtocol(this, protocol.sink());
    QCOMPARE(wait(protocol).value(), QStringLiteral("UDP"));
    QVERIFY(!called);
    // The file holds "UDP", so the write reached the disk as well as memory.
    QVERIFY(readAll(_path).contains("\"UDP\""));
}

void tst_SettingsService::unwritableFileKeepsValueInMemoryAndSaysWhy()
{
    SettingsService settings = _services->settings();
    // This first read loads the store while the path is still free, so its values are in memory
    // before the path becomes unusable.
    Result<QString> ip;
    settings.getIp(this, ip.sink());
    QVERIFY(wait(ip).ok());
    // A folder in the file's place makes every write of the file fail.
    QVERIFY(QDir().mkpath(_path));

    // The write completes so that its caller goes on, and tells why the disk did not take it.
    Result<Done> saved;
    settings.saveIp(QStringLiteral("192.0.2.7"), this, saved.sink());
    const Outcome<Done> outcome = wait(saved);
    QVERIFY(outcome.ok());
    // The save reports success, and notWritten starts with "Cannot write " followed by the path.
    QVERIFY(outcome.value().notWritten.startsWith(QStringLiteral("Cannot write ") + _path));
    Result<QString> read;
    settings.getIp(this, read.sink());
    // A later read gives the value held in memory.
    QCOMPARE(wait(read).value(), QStringLiteral("192.0.2.7"));
    // The store did not replace the folder with a file.
    QVERIFY(QFileInfo(_path).isDir());
}

namespace {

// The outcome of one load, collected on the test's loop.
StoredSettings loadAll(SettingsService &settings, QObject *context)
{
    // Set by the completion; the optional tells "not yet" apart from any StoredSettings value.
    std::optional<StoredSettings> stored;
    settings.load(context, [&stored](const StoredSettings &s) { stored = s; });
    // qWaitFor runs the event loop for up to 5000 ms. Without a result there is nothing to return,
    // so qFatal ends the whole run.
    if (!QTest::qWaitFor([&stored] { return stored.has_value(); }, 5000))
        qFatal("the settings load did not complete");
    return *stored;
}

// Which keys of a load failed, in the struct's order.
QStringList failedKeys(const StoredSettings &s)
{
    // Checks the listener, TLS, answer-fault and history keys, 17 in all. The send keys are not
    // checked here, so an empty list says nothing about them.
    QStringList failed;
    if (!s.ip.ok())
        failed << QStringLiteral("ip");
    if (!s.port.ok())
        failed << QStringLiteral("port");
    if (!s.protocol.ok())
        failed << QStringLiteral("protocol");
    if (!s.language.ok())
        failed << QStringLiteral("language");
    if (!s.autoAck.ok())
        failed << QStringLiteral("autoAck");
    if (!s.ackMode.ok())
        failed << QStringLiteral("ackMode");
    if (!s.autoLog.ok())
        failed << QStringLiteral("autoLog");
    if (!s.tls.ok())
        failed << QStringLiteral("tls");
    if (!s.tlsCertificate.ok())
        failed << QStringLiteral("tlsCertificate");
    if (!s.tlsKey.ok())
        failed << QStringLiteral("tlsKey");
    if (!s.tlsClientCa.ok())
        failed << QStringLiteral("tlsClientCa");
    if (!s.faultDelayMs.ok())
        failed << QStringLiteral("faultDelayMs");
    if (!s.fault.ok())
        failed << QStringLiteral("fault");
    if (!s.faultEvery.ok())
        failed << QStringLiteral("faultEvery");
    if (!s.history.ok())
        failed << QStringLiteral("history");
    if (!s.historyDays.ok())
        failed << QStringLiteral("historyDays");
    if (!s.historyMaxMb.ok())
        failed << QStringLiteral("historyMaxMb");
    return failed;
}

} // namespace

// Each row holds a file's content and the keys expected to fail, listed in failedKeys' order. An
// empty content means no file is written at all.
void tst_SettingsService::loadGivesEachKeyItsOwnOutcome_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("failed");
    QTest::newRow("nothing stored") << QByteArray() << QStringList();
    // Only port fails; ip and language in the same file still read their stored values.
    QTest::newRow("port held as text")
            << QByteArray(R"({"ip":"10.0.0.1","port":"2600","language":"tr"})")
            << QStringList {QStringLiteral("port")};
    QTest::newRow("protocol and autoLog of other types")
            << QByteArray(R"({"protocol":6,"autoLog":"yes"})")
            << QStringList {QStringLiteral("protocol"), QStringLiteral("autoLog")};
    // tls and tlsKey fail while tlsCertificate, between them, still reads its path.
    QTest::newRow("tls held as text, key path as a number")
            << QByteArray(R"({"tls":"yes","tlsCertificate":"/etc/q/server.pem","tlsKey":5})")
            << QStringList {QStringLiteral("tls"), QStringLiteral("tlsKey")};
    QTest::newRow("client CA path as a list")
            << QByteArray(R"({"tls":true,"tlsClientCa":["ca.pem"]})")
            << QStringList {QStringLiteral("tlsClientCa")};
}

void tst_SettingsService::loadGivesEachKeyItsOwnOutcome()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, failed);
    // An empty row leaves the path without a file, as at first start.
    if (!file.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
        QVERIFY(writeAll(_path, file));
    }
    SettingsService settings = _services->settings();
    const StoredSettings stored = loadAll(settings, this);
    QCOMPARE(failedKeys(stored), failed);
    // Keys that read well give their stored value or their default, as the single reads do.
    if (stored.ip.ok())
        QCOMPARE(stored.ip.value(),
                 file.contains("10.0.0.1") ? QStringLiteral("10.0.0.1")
                                           : QStringLiteral("0.0.0.0"));
    // Whenever port reads, it is 2575: no row stores a port that reads well.
    if (stored.port.ok())
        QCOMPARE(stored.port.value(), 2575);
    if (stored.language.ok())
        QCOMPARE(stored.language.value(),
                 file.contains(R"("language":"tr")") ? QStringLiteral("tr") : QStringLiteral("en"));
    if (stored.autoAck.ok())
        QCOMPARE(stored.autoAck.value(), false);
    if (stored.tls.ok())
        QCOMPARE(stored.tls.value(), file.contains(R"("tls":true)"));
    if (stored.tlsCertificate.ok())
        QCOMPARE(stored.tlsCertificate.value(),
                 file.contains("server.pem") ? QStringLiteral("/etc/q/server.pem") : QString());
    // No row stores a key or client CA path that reads well, so whenever these keys read they give
    // the empty default.
    if (stored.tlsKey.ok())
        QCOMPARE(stored.tlsKey.value(), QString());
    if (stored.tlsClientCa.ok())
        QCOMPARE(stored.tlsClientCa.value(), QString());
    // A load never creates, changes or removes the file.
    QVERIFY(file.isEmpty() ? !QFile::exists(_path) : readAll(_path) == file);
}

void tst_SettingsService::loadOfUnloadableStoreFailsEveryKey()
{
    QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
    QVERIFY(writeAll(_path, "not json"));
    SettingsService settings = _services->settings();
    const StoredSettings stored = loadAll(settings, this);
    // All 17 keys that failedKeys checks fail.
    QCOMPARE(failedKeys(stored).size(), 17);
    QVERIFY(stored.ip.error().contains(QStringLiteral("is not valid JSON")));
    // autoLog carries the same error as ip: the failure is the file's, shared by each key.
    QCOMPARE(stored.autoLog.error(), stored.ip.error());
}

void tst_SettingsService::saveWritesThePageValuesInOrder()
{
    SettingsService settings = _services->settings();
    // A key already stored keeps its place; the page's keys follow in their order.
    Result<Done> autoLog;
    // Saving autoLog alone first puts it in the file before the page is saved.
    settings.saveAutoLog(true, this, autoLog.sink());
    QVERIFY(wait(autoLog).ok());

    PageSettings values;
    // An empty ip is stored and read back as empty, not replaced by the default.
    values.ip = QStringLiteral("");
    // A port above 65535 is written as given.
    values.port = 99999;
    values.protocol = QStringLiteral("UDP");
    values.language = QStringLiteral("tr");
    values.autoAck = true;
    values.ackMode = AckMode::Reject;
    values.tls = true;
    values.tlsCertificate = QStringLiteral("C:\\certs\\server.pem");
    values.tlsKey = QStringLiteral("/etc/quillon/server.key");
    values.tlsClientCa = QString();
    values.history = true;
    values.historyDays = 7;
    values.historyMaxMb = 200;
    Result<Done> saved;
    settings.save(values, this, saved.sink());
    const Outcome<Done> outcome = wait(saved);
    QVERIFY(outcome.ok());
    QCOMPARE(outcome.value().notWritten, QString());
    // The expected bytes fix the key order, the four-space indent, one member per line and the
    // final newline. autoLog keeps first place, and no fault key appears while the faults are at
    // their defaults. A null tlsClientCa is written as an empty string, and each backslash of the
    // path is doubled in the JSON and doubled again in this C++ literal.
    QCOMPARE(readAll(_path),
             QByteArray(
                     "{\n    \"autoLog\": true,\n    \"ip\": \"\",\n    \"port\": 99999,\n"
                     "    \"protocol\": \"UDP\",\n    \"language\": \"tr\",\n"
                     "    \"autoAck\": true,\n    \"ackMode\": \"reject\",\n"
                     "    \"tls\": true,\n    \"tlsCertificate\": \"C:\\\\certs\\\\server.pem\",\n"
                     "    \"tlsKey\": \"/etc/quillon/server.key\",\n    \"tlsClientCa\": "
                     "\"\",\n    \"history\": true,\n    \"historyDays\": 7,\n"
                     "    \"historyMaxMb\": 200\n}\n"));

    // As after a restart: every value comes back through a load.
    _services->reopenSettings();
    SettingsService again = _services->settings();
    const StoredSettings stored = loadAll(again, this);
    QCOMPARE(stored.ip.value(), QString());
    QCOMPARE(stored.port.value(), 99999);
    QCOMPARE(stored.protocol.value(), QStringLiteral("UDP"));
    QCOMPARE(stored.language.value(), QStringLiteral("tr"));
    QCOMPARE(stored.autoAck.value(), true);
    QCOMPARE(stored.ackMode.value(), AckMode::Reject);
    QCOMPARE(stored.autoLog.value(), true);
    QCOMPARE(stored.tls.value(), true);
    QCOMPARE(stored.tlsCertificate.value(), QStringLiteral("C:\\certs\\server.pem"));
    QCOMPARE(stored.tlsKey.value(), QStringLiteral("/etc/quillon/server.key"));
    QCOMPARE(stored.tlsClientCa.value(), QString());
    QCOMPARE(stored.history.value(), true);
    QCOMPARE(stored.historyDays.value(), 7);
    QCOMPARE(stored.historyMaxMb.value(), 200);
}

void tst_SettingsService::historyKeysReadAsTheirDefaultWhenWrong_data()
{
    // Each row stores one history key; the other keys of the file always load.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("history");
    QTest::addColumn<qint64>("days");
    QTest::addColumn<qint64>("maxMb");
    // With nothing stored: history off, 30 days, 1024 for the size.
    QTest::newRow("nothing stored") << QByteArray() << false << qint64(30) << qint64(1024);
    QTest::newRow("history on") << QByteArray(R"("history": true)") << true << qint64(30)
                                << qint64(1024);
    // A history value that is not a JSON truth value reads as off instead of failing the key.
    QTest::newRow("history as text")
            << QByteArray(R"("history": "yes")") << false << qint64(30) << qint64(1024);
    QTest::newRow("history as a number")
            << QByteArray(R"("history": 1)") << false << qint64(30) << qint64(1024);
    QTest::newRow("days kept") << QByteArray(R"("historyDays": 7)") << false << qint64(7)
                               << qint64(1024);
    // Text, zero, a negative value and a fraction all read as 30 days. In these rows only the
    // whole numbers above zero, 7 days and size 5, are kept.
    QTest::newRow("days as text") << QByteArray(R"("historyDays": "7")") << false << qint64(30)
                                  << qint64(1024);
    QTest::newRow("days zero") << QByteArray(R"("historyDays": 0)") << false << qint64(30)
                               << qint64(1024);
    QTest::newRow("days below zero")
            << QByteArray(R"("historyDays": -5)") << false << qint64(30) << qint64(1024);
    QTest::newRow("days a fraction")
            << QByteArray(R"("historyDays": 2.5)") << false << qint64(30) << qint64(1024);
    QTest::newRow("size kept") << QByteArray(R"("historyMaxMb": 5)") << false << qint64(30)
                               << qint64(5);
    // For the size, null, zero and a list all read as 1024.
    QTest::newRow("size null") << QByteArray(R"("historyMaxMb": null)") << false << qint64(30)
                               << qint64(1024);
    QTest::newRow("size zero") << QByteArray(R"("historyMaxMb": 0)") << false << qint64(30)
                               << qint64(1024);
    QTest::newRow("size as a list")
            << QByteArray(R"("historyMaxMb": [5])") << false << qint64(30) << qint64(1024);
}

void tst_SettingsService::historyKeysReadAsTheirDefaultWhenWrong()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, history);
    QFETCH(qint64, days);
    QFETCH(qint64, maxMb);
    // For the "days kept" row the file ends in "autoAck": true, "historyDays": 7}; for "nothing
    // stored" it ends in "autoAck": true}.
    const QByteArray file =
            objectWith(R"({"ip": "10.0.0.1", "port": 2600, "autoAck": true)", stored);
    QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
    QVERIFY(writeAll(_path, file));

    SettingsService settings = _services->settings();
    const StoredSettings read = loadAll(settings, this);
    // No key fails in any row: a wrong history value falls back to its default, unlike the wrongly
    // typed port earlier.
    QCOMPARE(failedKeys(read), QStringList());
    QCOMPARE(read.history.value(), history);
    QCOMPARE(read.historyDays.value(), days);
    QCOMPARE(read.historyMaxMb.value(), maxMb);
    QCOMPARE(read.port.value(), 2600);
    QCOMPARE(read.autoAck.value(), true);
    QCOMPARE(readAll(_path), file);
}

void tst_SettingsService::saveOfUnloadableStoreWritesNothing()
{
    // The same cut-off content as in corruptFileFailsLoadAndIsKept.
    const QByteArray corrupt = "{\"ip\": \"10.0.0.1\", \"port\": 25";
    QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
    QVERIFY(writeAll(_path, corrupt));
    SettingsService settings = _services->settings();
    Result<Done> saved;
    // Even a page of default values is refused while the store cannot load.
    settings.save(PageSettings {}, this, saved.sink());
    QVERIFY(!wait(saved).ok());
    QCOMPARE(readAll(_path), corrupt);
}

void tst_SettingsService::saveToUnwritableFileHoldsInMemoryAndSaysWhy()
{
    SettingsService settings = _services->settings();
    // The store is loaded before the folder takes the path.
    QVERIFY(loadAll(settings, this).ip.ok());
    QVERIFY(QDir().mkpath(_path));

    PageSettings values;
    values.ip = QStringLiteral("192.0.2.7");
    values.port = 2600;
    Result<Done> saved;
    settings.save(values, this, saved.sink());
    const Outcome<Done> outcome = wait(saved);
    QVERIFY(outcome.ok());
    QVERIFY(outcome.value().notWritten.startsWith(QStringLiteral("Cannot write ") + _path));
    // The values read back are those just saved, although no file holds them.
    const StoredSettings stored = loadAll(settings, this);
    QCOMPARE(stored.ip.value(), QStringLiteral("192.0.2.7"));
    QCOMPARE(stored.port.value(), 2600);
    QVERIFY(QFileInfo(_path).isDir());
}

void tst_SettingsService::ackModeRoundTrips_data()
{
    // Each mode, paired with the quoted lower-case text it must be stored as.
    QTest::addColumn<AckMode>("mode");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("fixed") << AckMode::Fixed << QByteArray(R"("ackMode": "fixed")");
    QTest::newRow("accept") << AckMode::Accept << QByteArray(R"("ackMode": "accept")");
    QTest::newRow("validate") << AckMode::Validate << QByteArray(R"("ackMode": "validate")");
    QTest::newRow("reject") << AckMode::Reject << QByteArray(R"("ackMode": "reject")");
}

void tst_SettingsService::ackModeRoundTrips()
{
    QFETCH(AckMode, mode);
    QFETCH(QByteArray, stored);
    {
        SettingsService settings = _services->settings();
        Result<Done> saved;
        settings.saveAckMode(mode, this, saved.sink());
        QVERIFY(wait(saved).ok());
    }
    // Stored as its text, and read back as the same mode after a restart.
    QVERIFY2(readAll(_path).contains(stored), readAll(_path).constData());
    _services->reopenSettings();
    SettingsService settings = _services->settings();
    Result<AckMode> read;
    settings.getAckMode(this, read.sink());
    QCOMPARE(wait(read).value(), mode);
    // The single getter and a whole load must agree on the mode.
    QCOMPARE(loadAll(settings, this).ackMode.value(), mode);
}

void tst_SettingsService::storedAckModeReadsAsFixedUnlessKnown_data()
{
    // Beside the acknowledgement mode the file holds values of every other key, to show that an
    // odd acknowledgement mode never keeps them from loading.
    QTest::addColumn<QByteArray>("ackMode");
    QTest::addColumn<AckMode>("expected");
    // Only an exact, lower-case known name gives its mode. Absent, unknown, differently cased,
    // padded or empty text, and any value that is not a string, all read as fixed instead of
    // failing.
    QTest::newRow("not stored") << QByteArray() << AckMode::Fixed;
    QTest::newRow("validate") << QByteArray(R"("validate")") << AckMode::Validate;
    QTest::newRow("unknown text") << QByteArray(R"("nak")") << AckMode::Fixed;
    QTest::newRow("another case") << QByteArray(R"("Reject")") << AckMode::Fixed;
    QTest::newRow("spaces around") << QByteArray(R"(" accept ")") << AckMode::Fixed;
    QTest::newRow("empty text") << QByteArray(R"("")") << AckMode::Fixed;
    QTest::newRow("number") << QByteArray("2") << AckMode::Fixed;
    QTest::newRow("truth value") << QByteArray("true") << AckMode::Fixed;
    QTest::newRow("null") << QByteArray("null") << AckMode::Fixed;
    QTest::newRow("list") << QByteArray(R"(["reject"])") << AckMode::Fixed;
}

void tst_SettingsService::storedAckModeReadsAsFixedUnlessKnown()
{
    QFETCH(QByteArray, ackMode);
    QFETCH(AckMode, expected);
    // For the "number" row the file ends in "autoLog": true, "ackMode": 2}; for "not stored" it
    // ends in "autoLog": true}.
    QByteArray file = R"({"ip": "10.0.0.1", "port": 2600, "protocol": "UDP", "language": "tr",)"
                      R"( "autoAck": true, "autoLog": true)";
    if (!ackMode.isEmpty())
        file += R"(, "ackMode": )" + ackMode;
    file += "}";
    QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
    QVERIFY(writeAll(_path, file));

    SettingsService settings = _services->settings();
    Result<AckMode> single;
    settings.getAckMode(this, single.sink());
    const Outcome<AckMode> read = wait(single);
    // The read succeeds in every row, because a bad value falls back to fixed rather than to an
    // error.
    QVERIFY2(read.ok(), qPrintable(read.error()));
    QCOMPARE(read.value(), expected);

    const StoredSettings stored = loadAll(settings, this);
    QCOMPARE(failedKeys(stored), QStringList());
    QCOMPARE(stored.ackMode.value(), expected);
    QCOMPARE(stored.ip.value(), QStringLiteral("10.0.0.1"));
    QCOMPARE(stored.port.value(), 2600);
    QCOMPARE(stored.protocol.value(), QStringLiteral("UDP"));
    QCOMPARE(stored.language.value(), QStringLiteral("tr"));
    QCOMPARE(stored.autoAck.value(), true);
    QCOMPARE(stored.autoLog.value(), true);
    // A read never rewrites what is stored.
    QCOMPARE(readAll(_path), file);
}

void tst_SettingsService::ackModeOfUnloadableStoreFails()
{
    QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
    QVERIFY(writeAll(_path, "not json"));
    SettingsService settings = _services->settings();
    Result<AckMode> read;
    settings.getAckMode(this, read.sink());
    const Outcome<AckMode> outcome = wait(read);
    // The fallback to fixed covers only a bad value. When the file itself is not valid JSON, the
    // ack mode fails like any other key.
    QVERIFY(!outcome.ok());
    QVERIFY2(outcome.error().contains(QStringLiteral("is not valid JSON")),
             qPrintable(outcome.error()));
}

void tst_SettingsService::sendKeysReadTheirDefaultWhenWrong_data()
{
    // The Send page's keys, beside the listener's, each wrong in its own way.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("host");
    QTest::addColumn<qint64>("port");
    QTest::addColumn<QString>("framing");
    QTest::addColumn<qint64>("timeoutMs");
    QTest::addColumn<bool>("tlsRead");
    QTest::addColumn<QString>("serverCa");
    // With an empty object: port 2575, mllp framing, a 10000 ms timeout and no server CA. tlsRead
    // says whether sendTls reads at all.
    QTest::newRow("nothing stored") << QByteArray("{}") << "127.0.0.1" << qint64(2575) << "mllp"
                                    << qint64(10000) << true << QString();
    QTest::newRow("all stored")
            << QByteArray(R"({"sendHost":"lab.example","sendPort":6661,"sendFraming":"unframed",)"
                          R"("sendTimeoutMs":2500,"sendTls":true,"sendServerCa":"/ca.pem"})")
            << "lab.example" << qint64(6661) << "unframed" << qint64(2500) << true << "/ca.pem";
    // Each value of a wrong JSON type falls back to its default, except sendTls, whose text "yes"
    // makes the key fail.
    QTest::newRow("other types")
            << QByteArray(R"({"sendHost":5,"sendPort":"2600","sendFraming":true,)"
                          R"("sendTimeoutMs":"10","sendTls":"yes","sendServerCa":["a"]})")
            << "127.0.0.1" << qint64(2575) << "mllp" << qint64(10000) << false << QString();
    // A blank host, port 70000, upper-case MLLP and a zero timeout each read as their default.
    // Unlike the listener's port, the send port is held to a range.
    QTest::newRow("out of range")
            << QByteArray(R"({"sendHost":"  ","sendPort":70000,"sendFraming":"MLLP",)"
                          R"("sendTimeoutMs":0})")
            << "127.0.0.1" << qint64(2575) << "mllp" << qint64(10000) << true << QString();
    // Port zero falls back. 86400001 ms is one more than a day (24 × 60 × 60 × 1000 = 86400000
    // ms), so the timeout falls back too.
    QTest::newRow("port zero, a day and a bit")
            << QByteArray(R"({"sendPort":0,"sendTimeoutMs":86400001})") << "127.0.0.1"
            << qint64(2575) << "mllp" << qint64(10000) << true << QString();
}

void tst_SettingsService::sendKeysReadTheirDefaultWhenWrong()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, host);
    QFETCH(qint64, port);
    QFETCH(QString, framing);
    QFETCH(qint64, timeoutMs);
    QFETCH(bool, tlsRead);
    QFETCH(QString, serverCa);
    // The listener's keys are there too: none of the Send page's keys keeps them from loading.
    file.insert(1,
                R"("ip":"10.0.0.1","port":2600,"protocol":"UDP","language":"tr",)"
                R"("autoAck":true,"autoLog":true)" +
                        QByteArray(file.size() > 2 ? "," : ""));
    QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
    QVERIFY(writeAll(_path, file));

    SettingsService settings = _services->settings();
    const StoredSettings stored = loadAll(settings, this);
    // failedKeys leaves out the send keys, so this shows only that the listener's keys load.
    QCOMPARE(failedKeys(stored), QStringList());
    QCOMPARE(stored.port.value(), 2600);
    QCOMPARE(stored.sendHost.value(), host);
    QCOMPARE(stored.sendPort.value(), port);
    QCOMPARE(stored.sendFraming.value(), framing);
    QCOMPARE(stored.sendTimeoutMs.value(), timeoutMs);
    QCOMPARE(stored.sendServerCa.value(), serverCa);
    QVERIFY(stored.sendClientCertificate.ok());
    QVERIFY(stored.sendClientKey.ok());
    // The TLS choice never reads as off by mistake: a wrong value fails.
    QCOMPARE(stored.sendTls.ok(), tlsRead);
    // When sendTls reads, it is on only if the file stores true; with nothing stored it reads as
    // off.
    if (tlsRead)
        QCOMPARE(stored.sendTls.value(), file.contains(R"("sendTls":true)"));
    QCOMPARE(readAll(_path), file);
}

void tst_SettingsService::saveSendWritesTheTargetInOrder()
{
    SettingsService settings = _services->settings();
    // The framing is given by the constant SendSettings::unframed and must be written as the text
    // "unframed".
    SendSettings values;
    values.host = QStringLiteral("lab.example");
    values.port = 6661;
    values.framing = SendSettings::unframed;
    values.timeoutMs = 2500;
    values.tls = true;
    values.serverCa = QStringLiteral("/etc/quillon/ca.pem");
    values.clientCertificate = QStringLiteral("client.pem");
    values.clientKey = QStringLiteral("client.key");
    Result<Done> saved;
    settings.saveSend(values, this, saved.sink());
    const Outcome<Done> outcome = wait(saved);
    QVERIFY(outcome.ok());
    QCOMPARE(outcome.value().notWritten, QString());
    // The fresh file holds the send keys alone, in this order, in the same indented form as the
    // page save.
    QCOMPARE(readAll(_path),
             QByteArray("{\n    \"sendHost\": \"lab.example\",\n    \"sendPort\": 6661,\n"
                        "    \"sendFraming\": \"unframed\",\n    \"sendTimeoutMs\": 2500,\n"
                        "    \"sendTls\": true,\n    \"sendServerCa\": \"/etc/quillon/ca.pem\",\n"
                        "    \"sendClientCertificate\": \"client.pem\",\n"
                        "    \"sendClientKey\": \"client.key\"\n}\n"));

    _services->reopenSettings();
    SettingsService again = _services->settings();
    const StoredSettings stored = loadAll(again, this);
    QCOMPARE(stored.sendHost.value(), values.host);
    QCOMPARE(stored.sendPort.value(), 6661);
    QCOMPARE(stored.sendFraming.value(), QStringLiteral("unframed"));
    QCOMPARE(stored.sendTimeoutMs.value(), 2500);
    QCOMPARE(stored.sendTls.value(), true);
    QCOMPARE(stored.sendServerCa.value(), values.serverCa);
    QCOMPARE(stored.sendClientCertificate.value(), values.clientCertificate);
    QCOMPARE(stored.sendClientKey.value(), values.clientKey);
    // The listener's keys were not written.
    QCOMPARE(stored.ip.value(), QStringLiteral("0.0.0.0"));
}

void tst_SettingsService::answerFaultKeysReadOrFallBack_data()
{
    // The three keys as stored, and the faults they give; every other key beside them loads.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("every");
    // With nothing stored: delay 0, fault none, every 1.
    QTest::newRow("not stored") << QByteArray() << 0 << "none" << 1;
    // 600000 is kept as the delay, while 600001, one above it, falls back to 0.
    QTest::newRow("all chosen") << QByteArray(R"("faultDelayMs": 600000, "fault": "split",)"
                                              R"( "faultEvery": 3)")
                                << 600000 << "split" << 3;
    QTest::newRow("delay too long")
            << QByteArray(R"("faultDelayMs": 600001, "fault": "close")") << 0 << "close" << 1;
    // Each key falls back on its own, so a bad delay does not stop faultEvery 2, or fault close in
    // the row above, from being kept.
    QTest::newRow("delay below 0")
            << QByteArray(R"("faultDelayMs": -1, "faultEvery": 2)") << 0 << "none" << 2;
    QTest::newRow("delay as text") << QByteArray(R"("faultDelayMs": "500")") << 0 << "none" << 1;
    // Fault names are matched exactly, so "Split" reads as none while the delay beside it is kept.
    QTest::newRow("unknown fault")
            << QByteArray(R"("fault": "Split", "faultDelayMs": 5)") << 5 << "none" << 1;
    QTest::newRow("fault as number") << QByteArray(R"("fault": 4)") << 0 << "none" << 1;
    // faultEvery 0 reads as 1. 4294967296, which is 2^32 and above any 32-bit int, also reads as 1
    // instead of being cut to fit.
    QTest::newRow("every 0") << QByteArray(R"("fault": "unframed", "faultEvery": 0)") << 0
                             << "unframed" << 1;
    QTest::newRow("every past int")
            << QByteArray(R"("fault": "noAnswer", "faultEvery": 4294967296)") << 0 << "noAnswer"
            << 1;
    QTest::newRow("every null") << QByteArray(R"("faultEvery": null)") << 0 << "none" << 1;
}

void tst_SettingsService::answerFaultKeysReadOrFallBack()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, delayMs);
    QFETCH(QString, fault);
    QFETCH(int, every);
    // The base already ends in a member, so objectWith puts a comma before the row's keys; the
    // "not stored" row leaves the base as it is.
    const QByteArray file = objectWith(
            R"({"ip": "10.0.0.1", "port": 2600, "autoAck": true, "ackMode": "reject")", stored);
    QVERIFY(QDir().mkpath(QFileInfo(_path).absolutePath()));
    QVERIFY(writeAll(_path, file));

    SettingsService settings = _services->settings();
    const StoredSettings loaded = loadAll(settings, this);
    QCOMPARE(failedKeys(loaded), QStringList());
    QCOMPARE(loaded.port.value(), 2600);
    QCOMPARE(loaded.ackMode.value(), AckMode::Reject);

    // What a start then listens with.
    const Outcome<ReceptionConfig> next = configurationAtStart(loaded, ReceptionConfig {});
    QVERIFY2(next.ok(), qPrintable(next.error()));
    // The faults come from the loaded keys after the fallbacks above, starting from a
    // default-constructed ReceptionConfig.
    const AnswerFaults &faults = next.value().answerFaults;
    QCOMPARE(faults.delayMs, delayMs);
    QCOMPARE(answerFaultText(faults.fault), fault);
    QCOMPARE(faults.every, every);
    // autoAck, stored as true, reaches the configuration as well.
    QVERIFY(next.value().autoAck);
    // A read never rewrites what is stored.
    QCOMPARE(readAll(_path), file);
}

void tst_SettingsService::saveWritesAnswerFaultsOnlyOnceChosen()
{
    SettingsService settings = _services->settings();
    PageSettings values;
    // The page is given only listener values; its fault fields stay at their defaults.
    values.ip = QStringLiteral("0.0.0.0");
    values.port = 2575;
    values.protocol = QStringLiteral("TCP");
    values.language = QStringLiteral("en");
    Result<Done> first;
    settings.save(values, this, first.sink());
    QVERIFY(wait(first).ok());
    // With the faults at their defaults the file holds none of their keys, as before they were.
    QVERIFY(!readAll(_path).contains("fault"));

    // Choosing a delay, a fault and a count writes all three keys.
    values.faultDelayMs = 250;
    values.fault = AnswerFault::WrongControlId;
    values.faultEvery = 4;
    Result<Done> second;
    settings.save(values, this, second.sink());
    QVERIFY(wait(second).ok());
    StoredSettings stored = loadAll(settings, this);
    QCOMPARE(stored.faultDelayMs.value(), 250);
    QCOMPARE(stored.fault.value(), AnswerFault::WrongControlId);
    QCOMPARE(stored.faultEvery.value(), 4);
    // The fault is stored by its text, wrongControlId.
    QVERIFY(readAll(_path).contains(R"("fault": "wrongControlId")"));

    // Back to the defaults: stored keys are written back to them, not left as they were.
    values.faultDelayMs = 0;
    values.fault = AnswerFault::None;
    values.faultEvery = 1;
    Result<Done> third;
    settings.save(values, this, third.sink());
    QVERIFY(wait(third).ok());
    stored = loadAll(settings, this);
    QCOMPARE(stored.faultDelayMs.value(), 0);
    QCOMPARE(stored.fault.value(), AnswerFault::None);
    QCOMPARE(stored.faultEvery.value(), 1);
    // "none" is now stored, so a fault key stays in the file once it has been written.
    QVERIFY(readAll(_path).contains(R"("fault": "none")"));
}

// Builds main on QCoreApplication, which gives these tests their event loop without any GUI.
QTEST_GUILESS_MAIN(tst_SettingsService)
#include "tst_settings_service.moc"
