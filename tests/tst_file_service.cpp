/*
 * Tests FileService and FileWriter against the temporary folder that TestServices sets up as
 * Documents. The tests cover the log-folder lookup, text and JSON exports named by a millisecond
 * clock, and the auto-log appended in order across several FileService copies and writer restarts.
 * They also cover failures when the folder is missing or a directory blocks the file, and
 * completions dropped once their context object is gone. Each test gets fresh services in init,
 * and cleanup destroys them so the writer finishes its queue before the next test. Answers arrive
 * asynchronously through a Result's sink and are collected with wait.
 */
#include "services/file_service.h"
#include "services/diagnostics.h"
#include "services/file_writer.h"

#include "models/packet.h"
#include "support/completion.h"
#include "support/services.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>

namespace {

using Packets = QList<std::shared_ptr<const Packet>>;

// Every wait in these tests uses the same limit of 10000, passed to the two-argument wait; a
// Result that never arrives fails the test instead of hanging it.
template<typename T>
Outcome<T> wait(Result<T> &result)
{
    return wait(result, 10000);
}

// The bytes are decoded as Latin-1, one character per byte, so "\xe9" becomes é, which the exports
// below expect written as the UTF-8 pair "\xc3\xa9".
std::shared_ptr<Packet> packet(const QString &timestamp, const QString &sourceIp,
                               const QByteArray &latin1)
{
    return std::make_shared<Packet>(timestamp, QStringLiteral("TCP"), sourceIp,
                                    QString::fromLatin1(latin1));
}

// The entry that the text export and the auto-log write for `p`, without the closing part.
QByteArray head(const char *timestamp, const char *sourceIp, const QByteArray &utf8Text)
{
    return QByteArray("[") + timestamp + "] TCP from " + sourceIp + "\n" + utf8Text;
}

} // namespace

class tst_FileService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void logDirectoryIsDocumentsFolderUnchanged();
    void platformDocumentsFolderIsUsedAsItIs();
    void textExportOfThreePackets();
    void jsonExportEscapesByteForByte();
    void exportNamesCarryTheMilliseconds();
    void exportsInOneMillisecondReplaceEachOther();
    void jsonAndTextExportsNeverCollide();
    void missingDocumentsFolder_data();
    void missingDocumentsFolder();
    void exportIntoUnwritableFileFails();
    void autoLogAppendsInOrderAcrossServicesAndRestarts();
    void appendWithoutInitWritesToTheRightFile();
    void failedAppendDoesNotStopTheNext();
    void manyAppendsLandWholeAndInOrder();
    void completionDroppedWhenContextIsGone();
    void writerWorksOffTheInterfaceThreadInOrder();

private:
    // Recreated in init for every test and reset in cleanup, so no folder, clock or writer state
    // passes from one test to the next.
    std::unique_ptr<TestServices> _services;
    // The services' temporary path, against which every expected file path below is built.
    QString _documents;
};

void tst_FileService::initTestCase()
{
    // Qt's test mode points the standard locations at test folders, so the platform-documents test
    // reads no real user folder.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_FileService::init()
{
    _services = std::make_unique<TestServices>();
    QVERIFY(_services->isValid());
    _documents = _services->path();
}

void tst_FileService::cleanup()
{
    // The writer ends with its services, after writing what is queued.
    _services.reset();
}

void tst_FileService::logDirectoryIsDocumentsFolderUnchanged()
{
    FileService files = _services->files();
    Result<QString> folder;
    files.getLogDirectory(this, folder.sink());
    // The lookup never answers within the call: the answer comes only once the event loop runs
    // inside wait.
    QVERIFY(!folder.arrived);
    QCOMPARE(wait(folder).value(), _documents);
    // The folder is still empty afterwards, so looking it up created no file in it.
    QCOMPARE(QDir(_documents).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void tst_FileService::platformDocumentsFolderIsUsedAsItIs()
{
    _services->usePlatformDocuments();
    const QString platform = QDir::toNativeSeparators(
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    // Taken before the lookup, so that the last check can show the lookup left the folder's
    // existence unchanged.
    const bool exists = !platform.isEmpty() && QDir(platform).exists();

    FileService files = _services->files();
    Result<QString> folder;
    files.getLogDirectory(this, folder.sink());
    const Outcome<QString> outcome = wait(folder);
    // Whether or not it exists on disk, the platform's folder is the folder.
    QCOMPARE(outcome.ok(), !platform.isEmpty());
    if (outcome.ok())
        QCOMPARE(outcome.value(), platform);
    // Looking it up creates nothing.
    QCOMPARE(!platform.isEmpty() && QDir(platform).exists(), exists);
}

void tst_FileService::textExportOfThreePackets()
{
    // Listed newest first; the expected text keeps this order, so the export writes packets as
    // given and does not sort them by timestamp.
    const Packets packets {
            packet(QStringLiteral("2026-12-14 13:08:54.300"), QStringLiteral("10.0.0.3"),
                   "MSH|^~\\&|C\rPID|1||\xe9"),
            packet(QStringLiteral("2026-12-14 13:08:54.200"), QStringLiteral("10.0.0.2"), "MSH|b"),
            packet(QStringLiteral("2026-12-14 13:08:54.100"), QStringLiteral("10.0.0.1"), "MSH|a"),
    };
    FileService files = _services->files();
    Result<QString> saved;
    files.saveAsTxt(packets, this, saved.sink());
    const Outcome<QString> path = wait(saved);
    QVERIFY2(path.ok(), qPrintable(path.error()));

    // Entries are joined by a blank line, and the last ends with "\n---\n" and no blank line after
    // it.
    const QByteArray expected =
            head("2026-12-14 13:08:54.300", "10.0.0.3", "MSH|^~\\&|C\rPID|1||\xc3\xa9") +
            "\n---\n" + "\n" + head("2026-12-14 13:08:54.200", "10.0.0.2", "MSH|b") + "\n---\n" +
            "\n" + head("2026-12-14 13:08:54.100", "10.0.0.1", "MSH|a") + "\n---\n";
    QCOMPARE(readAll(path.value()), expected);
}

void tst_FileService::jsonExportEscapesByteForByte()
{
    // Quote, backslash, tab, backspace, form feed, two other control bytes, DEL and two
    // Latin-1 letters, then a carriage return between two segments.
    const QByteArray raw = "ZZZ|q\"b\\t\tx\x08\x0c\x01\x1f\x7f\xe9\xff\rZZZ|2";
    // The microsecond timestamp is written back unchanged, and with no MSH segment the packet is
    // reported invalid with "Missing MSH segment".
    auto p = packet(QStringLiteral("2026-12-14 13:08:54.123456"), QStringLiteral("127.0.0.1"), raw);
    // An empty version is written as "version":"" rather than left out.
    p->setVersion(QString());

    FileService files = _services->files();
    Result<QString> saved;
    files.saveAsJson({p}, this, saved.sink());
    const Outcome<QString> path = wait(saved);
    QVERIFY2(path.ok(), qPrintable(path.error()));

    const QByteArray line = R"(ZZZ|q\"b\\t\tx\b\f\u0001\u001f)"
                            "\x7f\xc3\xa9\xc3\xbf";
    // The segments map keys each segment by its id and lists its '|' fields, so both ZZZ lines
    // appear under the same key.
    const QByteArray expected = R"([{"timestamp":"2026-12-14 13:08:54.123456","protocol":"TCP",)"
                                R"("sourceIp":"127.0.0.1","version":"","isValid":false,)"
                                R"("errorMessage":"Missing MSH segment","rawData":")" +
            line + R"(\rZZZ|2","segments":{"ZZZ":[["ZZZ","q\"b\\t\tx\b\f\u0001\u001f)" +
            "\x7f\xc3\xa9\xc3\xbf" + R"("],["ZZZ","2"]]}}])";
    QCOMPARE(readAll(path.value()), expected);
}

void tst_FileService::exportNamesCarryTheMilliseconds()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    FileService files = _services->files();
    Result<QString> saved;
    files.saveAsJson({}, this, saved.sink());
    const Outcome<QString> path = wait(saved);
    QVERIFY2(path.ok(), qPrintable(path.error()));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    // Thirteen digits with no leading zero: the milliseconds since the epoch, which must fall
    // between the readings taken before and after the export.
    const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^(.*)/hl7_packets_([1-9][0-9]{12})\\.json$"))
                    .match(path.value());
    QVERIFY2(match.hasMatch(), qPrintable(path.value()));
    QCOMPARE(match.captured(1), _documents);
    const qint64 stamp = match.captured(2).toLongLong();
    QVERIFY(stamp >= before && stamp <= after);
    // An empty packet list still writes a file, holding "[]".
    QCOMPARE(readAll(path.value()), QByteArray("[]"));
}

void tst_FileService::exportsInOneMillisecondReplaceEachOther()
{
    // With a fixed clock, both exports get the same name, hl7_packets_1765000000123.txt.
    _services->setClock(qint64(1765000000123));
    auto first = packet(QStringLiteral("t1"), QStringLiteral("10.0.0.1"), "MSH|first");
    auto second = packet(QStringLiteral("t2"), QStringLiteral("10.0.0.2"), "MSH|second");

    FileService files = _services->files();
    Result<QString> one, two;
    files.saveAsTxt({first}, this, one.sink());
    files.saveAsTxt({second}, this, two.sink());
    QVERIFY(wait(one).ok());
    QVERIFY(wait(two).ok());
    const QString expectedPath = _documents + QStringLiteral("/hl7_packets_1765000000123.txt");
    QCOMPARE(one.outcome->value(), expectedPath);
    QCOMPARE(two.outcome->value(), expectedPath);
    // The second export replaced the first in that one file instead of adding a second file or a
    // suffix.
    QCOMPARE(readAll(expectedPath), head("t2", "10.0.0.2", "MSH|second") + "\n---\n");
    QCOMPARE(QDir(_documents).entryList(QDir::Files),
             QStringList {QFileInfo(expectedPath).fileName()});
}

void tst_FileService::jsonAndTextExportsNeverCollide()
{
    // The same millisecond is used for both, but the .json and .txt extensions keep the names
    // apart.
    _services->setClock(qint64(1765000000999));
    FileService files = _services->files();
    Result<QString> json, text;
    files.saveAsJson({}, this, json.sink());
    files.saveAsTxt({}, this, text.sink());
    QVERIFY(wait(json).ok());
    QVERIFY(wait(text).ok());
    QVERIFY(json.outcome->value() != text.outcome->value());
    QCOMPARE(readAll(json.outcome->value()), QByteArray("[]"));
    QVERIFY(QFile::exists(text.outcome->value()));
    // An empty text export still creates the file, with no bytes in it.
    QCOMPARE(readAll(text.outcome->value()), QByteArray());
}

void tst_FileService::missingDocumentsFolder_data()
{
    QTest::addColumn<bool>("hasFolder");
    QTest::newRow("folder that does not exist") << true;
    QTest::newRow("user without a Documents folder") << false;
}

void tst_FileService::missingDocumentsFolder()
{
    QFETCH(bool, hasFolder);
    const QString missing = _services->filePath(QStringLiteral("Documents"));
    // When hasFolder is false, the documents path is set to an empty string.
    _services->setDocuments(hasFolder ? missing : QString());
    auto p = packet(QStringLiteral("t"), QStringLiteral("10.0.0.1"), "MSH|a");

    FileService files = _services->files();
    Result<QString> folder, json, text;
    Result<Done> init, append;
    files.getLogDirectory(this, folder.sink());
    files.saveAsJson({p}, this, json.sink());
    files.saveAsTxt({p}, this, text.sink());
    files.initAutoLog(this, init.sink());
    files.appendToAutoLog(p, this, append.sink());
    // A folder missing on disk is still the folder: only the writes into it fail.
    QCOMPARE(wait(folder).ok(), hasFolder);
    if (hasFolder)
        QCOMPARE(wait(folder).value(), missing);
    QVERIFY(!wait(json).ok());
    QVERIFY(!wait(text).ok());
    // initAutoLog only sets the path, so it succeeds whenever a folder path is known, even one
    // missing on disk.
    QCOMPARE(wait(init).ok(), hasFolder);
    QVERIFY(!wait(append).ok());
    // The log file's path follows the folder path, and there is none without a folder.
    QCOMPARE(files.autoLogFile(),
             hasFolder ? std::optional<QString>(missing + QStringLiteral("/hl7_auto_log.txt"))
                       : std::nullopt);

    // The writer's queue is finished first, so a file it might have created would already be on
    // disk.
    _services->waitForFiles();
    // Nothing is created on the way.
    QVERIFY(!QFileInfo::exists(missing));
    QCOMPARE(QDir(_services->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
}

void tst_FileService::exportIntoUnwritableFileFails()
{
    _services->setClock(qint64(1765000000456));
    // A folder in the export's place cannot be replaced by a file.
    QVERIFY(QDir(_documents).mkdir(QStringLiteral("hl7_packets_1765000000456.json")));
    FileService files = _services->files();
    Result<QString> json;
    files.saveAsJson({}, this, json.sink());
    QVERIFY(!wait(json).ok());
    // The failure names the file, for the operator to see.
    QCOMPARE(json.outcome->error(), _documents + QStringLiteral("/hl7_packets_1765000000456.json"));
}

void tst_FileService::autoLogAppendsInOrderAcrossServicesAndRestarts()
{
    const QString logPath = _documents + QStringLiteral("/hl7_auto_log.txt");
    QByteArray expected;
    // Each entry holds a Latin-1 ü, written to the log as "\xc3\xbc", as entryBytes shows.
    auto entry = [](int i) {
        const QByteArray n = QByteArray::number(i);
        return packet(QStringLiteral("t") + QString::number(i), QStringLiteral("10.0.0.") + n,
                      "MSH|" + n + "\rPID|\xfc");
    };
    auto entryBytes = [](int i) {
        const QByteArray n = QByteArray::number(i);
        return "[t" + n + "] TCP from 10.0.0." + n + "\nMSH|" + n + "\rPID|\xc3\xbc\n---\n\n";
    };

    {
        FileService home = _services->files();
        FileService settings = _services->files();
        Result<Done> homeInit, settingsInit;
        // Both copies point at the same log file, so their appends share one ordered stream.
        home.initAutoLog(this, homeInit.sink());
        settings.initAutoLog(this, settingsInit.sink());
        QVERIFY(wait(homeInit).ok());
        QVERIFY(wait(settingsInit).ok());
        QCOMPARE(home.autoLogFile(), std::optional<QString>(logPath));
        // Setting the path creates nothing.
        QVERIFY(!QFile::exists(logPath));

        // Odd entries go through home and even ones through settings, yet the file must hold them
        // in the order 1 to 6.
        for (int i = 1; i <= 6; ++i) {
            (i % 2 ? home : settings).appendToAutoLog(entry(i));
            expected += entryBytes(i);
        }
        _services->waitForFiles();
        QCOMPARE(readAll(logPath), expected);
    }

    // After a restart (the writer's thread ended too) the new services go on at the end of the
    // same file.
    _services->app().fileWriter().shutdown();
    // A new service after the shutdown; its first append starts the writer again and goes on at
    // the end of the file.
    FileService home = _services->files();
    Result<Done> appended;
    home.appendToAutoLog(entry(7), this, appended.sink());
    QVERIFY(wait(appended).ok());
    expected += entryBytes(7);
    QCOMPARE(readAll(logPath), expected);
}

void tst_FileService::appendWithoutInitWritesToTheRightFile()
{
    FileService files = _services->files();
    // No path is known before initAutoLog; appendToAutoLog works the path out itself, as the check
    // after it shows.
    QVERIFY(!files.autoLogFile().has_value());
    Result<Done> appended;
    files.appendToAutoLog(packet(QStringLiteral("t"), QStringLiteral("10.0.0.9"), "MSH|x"), this,
                          appended.sink());
    QVERIFY(wait(appended).ok());
    const QString logPath = _documents + QStringLiteral("/hl7_auto_log.txt");
    QCOMPARE(files.autoLogFile(), std::optional<QString>(logPath));
    QCOMPARE(readAll(logPath), head("t", "10.0.0.9", "MSH|x") + "\n---\n\n");
}

void tst_FileService::failedAppendDoesNotStopTheNext()
{
    const QString logPath = _documents + QStringLiteral("/hl7_auto_log.txt");
    // A directory in the log file's place makes the append fail.
    QVERIFY(QDir(_documents).mkdir(QStringLiteral("hl7_auto_log.txt")));

    FileService files = _services->files();
    Result<Done> failed;
    files.appendToAutoLog(packet(QStringLiteral("t1"), QStringLiteral("10.0.0.1"), "MSH|1"), this,
                          failed.sink());
    QVERIFY(!wait(failed).ok());

    // With the directory removed, the same service's next append succeeds, and the file holds only
    // that second entry.
    QVERIFY(QDir(_documents).rmdir(QStringLiteral("hl7_auto_log.txt")));
    Result<Done> next;
    files.appendToAutoLog(packet(QStringLiteral("t2"), QStringLiteral("10.0.0.2"), "MSH|2"), this,
                          next.sink());
    QVERIFY(wait(next).ok());
    QCOMPARE(readAll(logPath), head("t2", "10.0.0.2", "MSH|2") + "\n---\n\n");
}

void tst_FileService::manyAppendsLandWholeAndInOrder()
{
    FileService files = _services->files();
    QByteArray expected;
    const QByteArray body(1500, 'x');
    // Five hundred entries of about 1.5 KB each must come out whole and in order, none cut short
    // or mixed into another.
    for (int i = 0; i < 500; ++i) {
        const QByteArray n = QByteArray::number(i);
        files.appendToAutoLog(packet(QStringLiteral("t") + QString::number(i),
                                     QStringLiteral("10.0.0.1"), "MSH|" + n + "|" + body));
        expected += "[t" + n + "] TCP from 10.0.0.1\nMSH|" + n + "|" + body + "\n---\n\n";
    }
    _services->waitForFiles();
    QCOMPARE(readAll(_documents + QStringLiteral("/hl7_auto_log.txt")), expected);
}

void tst_FileService::completionDroppedWhenContextIsGone()
{
    bool called = false;
    {
        FileService files = _services->files();
        // The context is destroyed at the end of this block, before the writer can hand back the
        // completion.
        QObject context;
        files.appendToAutoLog(packet(QStringLiteral("t"), QStringLiteral("10.0.0.1"), "MSH|a"),
                              &context, [&](const Outcome<Done> &) { called = true; });
    }
    _services->waitForFiles();
    // The hand-over was posted before the wait returned; run it.
    QCoreApplication::processEvents();
    // The completion was not run for the destroyed context, yet the write itself still happened.
    QVERIFY(!called);
    // The entry itself was still written.
    QVERIFY(QFile::exists(_documents + QStringLiteral("/hl7_auto_log.txt")));
}

void tst_FileService::writerWorksOffTheInterfaceThreadInOrder()
{
    Diagnostics diagnostics;
    FileWriter writer(diagnostics);
    QStringList order;
    QList<QThread *> threads;
    QMutex lock;
    // Called from the writer's thread, so the order and the threads are recorded under the mutex.
    const auto note = [&](const QString &what) {
        QMutexLocker locker(&lock);
        order << what;
        threads << QThread::currentThread();
    };
    const QString path = _services->filePath(QStringLiteral("ordered.txt"));
    // Each round ends with a shutdown, so the second round checks that the writer starts again and
    // keeps the same order.
    for (int round = 0; round < 2; ++round) {
        writer.append(path, "a", [&](Outcome<Done>) { note(QStringLiteral("append")); });
        writer.replace(
                path,
                [&] {
                    note(QStringLiteral("produce"));
                    return Outcome<QByteArray>::success(QByteArray("b"));
                },
                [&](Outcome<Done>) { note(QStringLiteral("replace")); });
        writer.append(path, "c", [&](Outcome<Done>) { note(QStringLiteral("append")); });
        // Ending the thread carries out what is queued; the next job starts it again.
        writer.shutdown();
        // The replace overwrote the "a" with "b" before "c" was appended, so each round leaves
        // "bc", not "abc".
        QCOMPARE(readAll(path), QByteArray("bc"));
    }
    const QStringList round = {"append", "produce", "replace", "append"};
    QCOMPARE(order, round + round);
    // Every callback, including the producer, ran on the writer's thread and not on the test's
    // thread.
    for (QThread *thread : std::as_const(threads))
        QVERIFY(thread != QThread::currentThread());
}

QTEST_GUILESS_MAIN(tst_FileService)
#include "tst_file_service.moc"
