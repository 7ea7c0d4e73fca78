/*
 * Tests reading packet files back into the history store, as a whole and through the low-level
 * reader. The auto-log, text export and JSON export are written by the program's own file service,
 * and importing one twice adds nothing the second time. Bad content gives an error that says where
 * reading stopped, while earlier packets are kept. Only regular files are opened, only one import
 * runs at a time, and cancelling keeps what was taken in. ProgramFiles makes the files in a
 * temporary folder, import() waits on the store's asynchronous answer, and storedForms and formsOf
 * turn stored and expected packets into JSON strings so the two lists compare in order.
 */
#include "services/history_import.h"

#include "models/packet.h"
#include "services/file_service.h"
#include "services/file_writer.h"
#include "support/history_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace {

using Packets = QList<std::shared_ptr<const Packet>>;

// Packets whose texts test where an entry of a text file ends.
Packets trickyPackets()
{
    // Gives 10:40:<second> local time on 2026-03-01 plus `micro` microseconds, so every packet has
    // its own second and some carry a fraction, e.g. at(2, 123456) is 10:40:02.123456.
    const auto at = [](int second, int micro) {
        return localTime(2026, 3, 1, 10, 40, second, 0) + std::chrono::microseconds(micro);
    };
    // Every byte from 0x80 to 0xFF once; read as Latin-1, they become the characters U+0080 to
    // U+00FF, the top of what a packet's text may hold, since U+0100 is refused below.
    QByteArray high;
    for (int b = 0x80; b < 0x100; ++b)
        high.append(char(b));
    // The texts hold the "---" mark, bracketed lines shaped like headers, trailing newlines and an
    // empty text, with an IPv6 and a UDP source, so a reader that splits on those marks would give
    // too many packets or change their texts.
    return {
            receivedAt(at(1, 0), hl7("A1")),
            receivedAt(at(2, 123456), hl7("A2") + "\n---\nnot a header\n"),
            receivedAt(at(3, 7), hl7("A3") + "\n---\n\n[not a header either]\n---\n"),
            receivedAt(at(4, 0), QString::fromLatin1(high), QStringLiteral("::1")),
            receivedAt(at(5, 0), QString(), QStringLiteral("10.0.0.8"), QStringLiteral("UDP")),
            receivedAt(at(6, 1), QStringLiteral("line one\nline two\n")),
    };
}

// The files the program itself writes, made by its file service in a folder of their own.
class ProgramFiles
{
public:
    // _writer is built from _diagnostics, which works only because _diagnostics is declared before
    // _writer.
    ProgramFiles()
        : _writer(_diagnostics)
    {
        // Points the service's documents folder at the temporary folder, so every file it writes,
        // the auto-log among them, lands there and goes with it.
        _environment.documentsDirectory = [folder = _dir.path()] {
            return folder;
        };
        // The clock counts up from 1001, one step per call, so no two calls see the same time; the
        // lambda holds `this`, so the object must outlive every FileService made from
        // _environment.
        _stamp = 1000;
        _environment.clock = [this] {
            return ++_stamp;
        };
    }

    QString textExport(const Packets &packets) { return _save(packets, false); }
    QString jsonExport(const Packets &packets) { return _save(packets, true); }
    // Appends the packets in order, then blocks until the log is written, so the returned path
    // names a complete file.
    QString autoLog(const Packets &packets)
    {
        FileService files(_writer, _environment);
        for (const auto &packet : packets)
            files.appendToAutoLog(packet);
        files.waitForAutoLog();
        return _dir.filePath(QStringLiteral("hl7_auto_log.txt"));
    }
    // Writes the bytes unchanged, so tests can feed content the program would never write itself.
    QString write(const QString &name, const QByteArray &bytes)
    {
        QFile file(_dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }

private:
    // Asks for a JSON or text export and waits for the service's answer; a failed save gives an
    // empty path, which the import then reports as an error.
    QString _save(const Packets &packets, bool json)
    {
        FileService files(_writer, _environment);
        Result<QString> saved;
        if (json)
            files.saveAsJson(packets, nullptr, saved.sink());
        else
            files.saveAsTxt(packets, nullptr, saved.sink());
        const Outcome<QString> path = wait(saved, 10000);
        return path.ok() ? path.value() : QString();
    }

    QTemporaryDir _dir;
    Diagnostics _diagnostics;
    FileWriter _writer;
    Environment _environment;
    qint64 _stamp = 0;
};

// Starts the import and waits with a far longer limit than the saves, since a file can be large;
// when the wait itself fails, a default result carrying only that error is returned, so callers
// read every failure from `error`.
HistoryImportResult import(HistoryStore &store, const QString &path)
{
    Result<HistoryImportResult> result;
    store.importFile(path, nullptr, result.sink());
    const Outcome<HistoryImportResult> outcome = wait(result, 120000);
    if (!outcome.ok()) {
        HistoryImportResult none;
        none.error = outcome.error();
        return none;
    }
    return outcome.value();
}

// Every stored packet, oldest first, as the JSON form and the text entry would write it.
QStringList storedForms(TempHistory &history)
{
    // Reads the ids straight from the database file, then loads the packets through the store, so
    // both what was written and how it is read back are checked.
    QList<qint64> ids;
    for (const QVariant &id :
         Inspect(history.file()).column(QStringLiteral("SELECT id FROM packets ORDER BY id")))
        ids.append(id.toLongLong());
    QStringList forms;
    for (const HistoryRecord &record : loadRecords(history.store(), ids))
        forms.append(QString::fromStdString(record.packet->toJson().dump()));
    return forms;
}

// The same string form for expected packets, so a QCOMPARE against storedForms checks count,
// content and order at once.
QStringList formsOf(const Packets &packets)
{
    QStringList forms;
    for (const auto &packet : packets)
        forms.append(QString::fromStdString(packet->toJson().dump()));
    return forms;
}

} // namespace

class tst_HistoryImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void programFilesAreReadBackOnce_data();
    void programFilesAreReadBackOnce();
    void identicalEntriesAreKeptAsOftenAsTheFileHasThem();
    void liveRecordsAreNotImportedAgain();
    void badContentStopsWithWhere_data();
    void badContentStopsWithWhere();
    void onlyRegularFilesAreRead();
    void oneImportAtATimeAndCancelled();
    void readingStreams_data();
    void readingStreams();
};

// One row per kind of file the program writes; the test picks the writer from `kind`.
void tst_HistoryImport::programFilesAreReadBackOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("auto-log") << QStringLiteral("log");
    QTest::newRow("text export") << QStringLiteral("txt");
    QTest::newRow("JSON export") << QStringLiteral("json");
}

void tst_HistoryImport::programFilesAreReadBackOnce()
{
    QFETCH(QString, kind);
    ProgramFiles files;
    Packets packets = trickyPackets();
    // A JSON export also carries a version that was never read.
    packets.append(
            std::make_shared<Packet>(Packet::formatTimestamp(localTime(2026, 3, 1, 10, 41, 0, 0)),
                                     QStringLiteral("TCP"), QStringLiteral("10.0.0.1"), hl7("V1")));
    // The extra packet with a version stays only in the JSON row.
    if (kind != QLatin1String("json"))
        packets.removeLast();
    const QString path = kind == QLatin1String("log") ? files.autoLog(packets)
            : kind == QLatin1String("txt")            ? files.textExport(packets)
                                                      : files.jsonExport(packets);
    TempHistory history(HistoryConfig {}); // importing works with recording off
    // Records importProgress signals, so at least one is shown to be sent during the first import.
    QSignalSpy progress(&history.store(), &HistoryStore::importProgress);
    const HistoryImportResult first = import(history.store(), path);
    QVERIFY2(first.ok(), qPrintable(first.error));
    // Read and added both equal the packet count: no tricky text was split, merged or dropped.
    QCOMPARE(first.read, packets.size());
    QCOMPARE(first.added, packets.size());
    QVERIFY(!progress.isEmpty());
    QCOMPARE(storedForms(history), formsOf(packets));

    // A second import of the same file finds every packet already stored, adds none and leaves the
    // stored list unchanged.
    const HistoryImportResult again = import(history.store(), path);
    QVERIFY2(again.ok(), qPrintable(again.error));
    QCOMPARE(again.added, 0);
    QCOMPARE(again.known, packets.size());
    QCOMPARE(storedForms(history), formsOf(packets));
}

void tst_HistoryImport::identicalEntriesAreKeptAsOftenAsTheFileHasThem()
{
    // Two identical messages within one microsecond are two packets, in the file and after it.
    ProgramFiles files;
    // The same shared packet is logged twice, so the file holds two identical entries with the
    // same time.
    const auto packet = receivedAt(localTime(2026, 3, 1, 10, 40, 0, 0), hl7("A1"));
    const QString path = files.autoLog(
            {packet, packet, receivedAt(localTime(2026, 3, 1, 10, 40, 1, 0), hl7("A2"))});
    TempHistory history;
    // Three are added, not two, and the second import counts three as known, so each copy in the
    // file is matched to one stored packet.
    QCOMPARE(import(history.store(), path).added, 3);
    const HistoryImportResult again = import(history.store(), path);
    QCOMPARE(again.added, 0);
    QCOMPARE(again.known, 3);
}

void tst_HistoryImport::liveRecordsAreNotImportedAgain()
{
    ProgramFiles files;
    const Packets packets = trickyPackets();
    TempHistory history;
    // Packets recorded live, as they arrive, and waitForWrites makes sure they are in the file
    // before the import compares against them.
    for (const auto &packet : packets)
        history.store().record(packet);
    history.store().waitForWrites();
    const HistoryImportResult imported = import(history.store(), files.autoLog(packets));
    QVERIFY2(imported.ok(), qPrintable(imported.error));
    QCOMPARE(imported.added, 0);
    QCOMPARE(imported.known, packets.size());
}

void tst_HistoryImport::badContentStopsWithWhere_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("added");
    const QByteArray good("[2026-03-01 10:40:00.000] TCP from 10.0.0.1\nMSH|^~\\&|A\n---\n\n");
    // One complete JSON packet with no closing bracket, so rows can append more packets, a cut, or
    // the bracket.
    const QByteArray json(R"([{"timestamp":"2026-03-01 10:40:00.000","protocol":"TCP",)"
                          R"("sourceIp":"10.0.0.1","version":"2.5","isValid":true,)"
                          R"("errorMessage":null,"rawData":"MSH|^~\\&|A","segments":{}})");
    QTest::newRow("not a log") << QByteArray("hello\n") << "neither a packet log" << 0;
    QTest::newRow("empty") << QByteArray() << "empty" << 0;
    QTest::newRow("no closing mark") << good + "[2026-03-01 10:40:01.000] TCP from x\nMSH|"
                                     << "line 5: the entry does not end" << 1;
    // Month 13 makes the header's time unreadable, and nothing comes before it to keep.
    QTest::newRow("not a time") << QByteArray("[2026-13-01 10:40:00.000] TCP from x\nA\n---\n")
                                << "line 1: 2026-13-01 10:40:00.000 is not a time" << 0;
    // The error gives the byte offset of 0xff in the whole content; added is 0 although a good
    // entry comes first, so bytes that are not UTF-8 refuse the file before any packet is added.
    const QByteArray notUtf8 = good + "[2026-03-01 10:40:01.000] TCP from x\n\xff\n---\n";
    QTest::newRow("not UTF-8")
            << notUtf8
            << QStringLiteral("byte %1: the file is not UTF-8").arg(notUtf8.indexOf('\xff')) << 0;
    // Valid UTF-8, but the character is past Latin-1, so unlike the row above the first entry is
    // kept and the error names a line.
    QTest::newRow("beyond Latin-1")
            << good + "[2026-03-01 10:40:01.000] TCP from x\n\xc4\x80\n---\n"
            << "line 5: the text holds U+0100" << 1;
    // The input ends inside the second object, so the error is at byte cut.size(), the end, and
    // the first packet is kept.
    const QByteArray cut = json + ",{\"timestamp\":";
    QTest::newRow("JSON cut short")
            << cut << QStringLiteral("byte %1: not valid JSON").arg(cut.size()) << 1;
    QTest::newRow("JSON not an array") << QByteArray("{\"a\":1}") << "not an array" << 0;
    // The second packet has no "rawData"; the error counts packets from 1, and packet 1 stays.
    QTest::newRow("JSON packet without text")
            << json + R"(,{"timestamp":"2026-03-01 10:40:01.000","protocol":"TCP","sourceIp":"x"}])"
            << "packet 2: no \"rawData\"" << 1;
    QTest::newRow("JSON text beyond Latin-1")
            << QByteArray(R"([{"timestamp":"2026-03-01 10:40:00.000","protocol":"TCP",)"
                          R"("sourceIp":"x","rawData":"\u0100"}])")
            << "packet 1: the text holds U+0100" << 0;
    QTest::newRow("JSON number as text")
            << QByteArray(R"([{"timestamp":5,"protocol":"TCP","sourceIp":"x","rawData":""}])")
            << "packet 1: \"timestamp\" is not a text" << 0;
}

// The error only has to contain the expected text, so the message may say more; `added` shows how
// many packets before the fault stay stored.
void tst_HistoryImport::badContentStopsWithWhere()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QFETCH(int, added);
    ProgramFiles files;
    TempHistory history;
    const HistoryImportResult result =
            import(history.store(), files.write(QStringLiteral("bad"), content));
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
    QCOMPARE(result.added, added);
}

void tst_HistoryImport::onlyRegularFilesAreRead()
{
    TempHistory history;
    QTemporaryDir dir;
    // A folder, then a path that does not exist; each is refused before any reading.
    QVERIFY(import(history.store(), dir.path()).error.contains(QStringLiteral("not a regular")));
    QVERIFY(import(history.store(), dir.filePath(QStringLiteral("missing")))
                    .error.contains(QStringLiteral("There is no file")));
#if defined(Q_OS_UNIX)
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // mkfifo gives 0 on success; mode 0600 is read and write for the owner only.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening a FIFO would block with no writer, and /dev/zero never ends, so both are refused as
    // not regular files before they are read.
    QVERIFY(import(history.store(), fifo).error.contains(QStringLiteral("not a regular")));
    QVERIFY(import(history.store(), QStringLiteral("/dev/zero"))
                    .error.contains(QStringLiteral("not a regular")));
#endif
}

void tst_HistoryImport::oneImportAtATimeAndCancelled()
{
    ProgramFiles files;
    QByteArray content;
    // 5000 entries one millisecond apart, each with its number as control ID, written as a text
    // log.
    for (int n = 0; n < 5000; ++n)
        content += ("[" +
                    Packet::formatTimestamp(localTime(2026, 3, 1, 10, 0, 0, 0) +
                                            std::chrono::milliseconds(n)) +
                    "] TCP from x\n" + hl7(QString::number(n)) + "\n---\n\n")
                           .toUtf8();
    const QString path = files.write(QStringLiteral("big.txt"), content);
    TempHistory history;
    Result<HistoryImportResult> first;
    // Started without waiting, so the import is still running when the next call comes; this needs
    // 5000 entries to take longer than the checks that follow.
    history.store().importFile(path, nullptr, first.sink());
    QVERIFY(history.store().isImporting());
    // A second import is refused at once with its own error and does not disturb the first.
    const HistoryImportResult second = import(history.store(), path);
    QCOMPARE(second.error, QStringLiteral("An import is running"));
    history.store().cancelImport();
    const Outcome<HistoryImportResult> cancelled = wait(first, 30000);
    QCOMPARE(cancelled.value().error, QStringLiteral("The import was cancelled"));
    // Fewer than all were added, so the cancel took effect before the end of the file.
    QVERIFY(cancelled.value().added < 5000);
    QVERIFY(!history.store().isImporting());
    // What it took in stays, and the rest comes with the next import.
    const HistoryImportResult again = import(history.store(), path);
    QVERIFY2(again.ok(), qPrintable(again.error));
    QCOMPARE(again.added + again.known, 5000);
    QCOMPARE(again.known, cancelled.value().added);
}

void tst_HistoryImport::readingStreams_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("JSON") << true;
}

// Checks the reader in both formats on one device, without the store.
void tst_HistoryImport::readingStreams()
{
    // A file of 16 MB: the first packet is handed over after reading a megabyte or two, and
    // reading stops there when asked to.
    QFETCH(bool, json);
    const QString stamp = Packet::formatTimestamp(localTime(2026, 3, 1, 10, 0, 0, 0));
    // About 2000 bytes of text per packet, so 16 MB holds thousands of copies.
    const Packet packet(stamp, QStringLiteral("TCP"), QStringLiteral("x"),
                        hl7("S") + QString(2000, u'x'));
    const QByteArray one = json
            ? QByteArray::fromStdString(packet.toJson().dump())
            : ("[" + stamp + "] TCP from x\n" + packet.rawData() + "\n---\n\n").toUtf8();
    // The JSON form is one array with commas between copies; the text form is entries set end to
    // end.
    QByteArray content = json ? "[" + one : one;
    while (content.size() < 16 * 1024 * 1024)
        content += json ? "," + one : one;
    content += json ? "]" : "";
    // A QBuffer over the bytes, so device.pos() shows exactly how far the reader has read.
    QBuffer device(&content);
    device.open(QIODevice::ReadOnly);
    // Chooses the format from the device's content alone; the check below expects Json for the
    // array and Text otherwise.
    const auto format = HistoryImport::detect(device);
    QCOMPARE(format.value(), json ? HistoryImport::Format::Json : HistoryImport::Format::Text);
    qint64 readAtFirst = -1;
    const Outcome<qint64> read =
            HistoryImport::read(device, format.value(), [&](std::shared_ptr<const Packet> got) {
                readAtFirst = device.pos();
                return got->rawData() != packet.rawData();
            });
    QCOMPARE(read.value(), 1);
    // The position at the first packet is at most 2 MB of 16, so the reader hands packets over
    // while streaming rather than loading the whole file first.
    QVERIFY2(readAtFirst > 0 && readAtFirst <= 2 * 1024 * 1024,
             qPrintable(QString::number(readAtFirst)));
}

QTEST_MAIN(tst_HistoryImport)
#include "tst_history_import.moc"
