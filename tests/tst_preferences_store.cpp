// The settings file as outside input: whatever lies at its path, the store loads it or refuses
// it at once with the reason, never waits on it, and never replaces a file it could not read.

#include "services/preferences_store.h"
#include "harness/app_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Gives the whole contents of `path`, or an empty array when the file cannot be opened, so a
// missing file and an empty one read alike.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// `depth` arrays one inside the other, under one key.
QByteArray nested(int depth)
{
    // `depth` counts the object as one level. For example, nested(64) wraps 63 opening and 63
    // closing brackets in the object, 64 levels in all.
    return "{\"kept\": " + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + "}";
}

// A JSON object of exactly `size` bytes.
QByteArray objectOfSize(qint64 size)
{
    // The frame {"kept": ""} is 12 bytes, so the filler is size - 12 bytes of 'x'. For 1048576
    // that gives 1048564, and the 10-byte opening plus the 2-byte close bring the total back to
    // 1048576. `size` must be at least 12.
    const QByteArray frame = "{\"kept\": \"\"}";
    return "{\"kept\": \"" + QByteArray(size - frame.size(), 'x') + "\"}";
}

// While it lives, a thread stands ready to open `fifo` for writing, which would release a reader
// blocked in opening it; `wasNeeded` tells whether it ever had to.
class FifoRescue
{
public:
    // The thread is assigned in the body, after _stop and _needed are initialised, and it captures
    // this, so the object must outlive it; stop() joins it before destruction.
    explicit FifoRescue(const QString &fifo)
    {
#if defined(Q_OS_UNIX)
        _thread = std::thread([this, path = QFile::encodeName(fifo)] {
            // The thread sleeps in 10 ms steps until it is stopped or 10 s pass, so a store that
            // answers within that time stops it before it opens anything.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!_stop && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (_stop)
                return;
            // Succeeds only while someone has it open for reading.
            const int descriptor = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            // An open that went through means a reader was there; for a FIFO, that reader was
            // still held in its own open until this writer came.
            if (descriptor >= 0) {
                _needed = true;
                ::close(descriptor);
            }
        });
#else
        Q_UNUSED(fifo);
#endif
    }
    // Joining here is required, because destroying a joinable std::thread terminates the program.
    ~FifoRescue()
    {
        stop();
    }

    // Stops the thread first, so the answer is final and cannot turn true later.
    bool wasNeeded()
    {
        stop();
        return _needed;
    }

private:
    void stop()
    {
        // _stop is set before the join so the waiting loop ends within one 10 ms step. A second
        // call skips the join because the thread is no longer joinable.
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }

    std::atomic<bool> _stop = false;
    std::atomic<bool> _needed = false;
    std::thread _thread;
};

// How a row lays out what lies at the settings file's path.
enum class Kind {
    Missing,
    Regular,
    LinkToRegular,
    Fifo,
    LinkToDevice,
    // The system's null device itself, not a path inside the temporary folder.
    Device,
    Folder,
    // A regular file holding the row's bytes, used by the rows that test size, nesting and parse
    // errors.
    Bytes,
};

} // namespace

class tst_PreferencesStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileKinds_data();
    void fileKinds();
    void wrongTypesFailOnlyTheirKeys();
    void keptValuesAreWrittenBackCompactly();
    void batchWritesTheFileOnceAtItsEnd();
    void windowSaysWhyAndKeepsPainting_data();
    void windowSaysWhyAndKeepsPainting();

private:
    // Lays out `kind` (with `bytes`, for the kinds that hold some) at a path in `dir`, and gives
    // the path the store reads; empty when this system cannot make it.
    static QString layOut(const QTemporaryDir &dir, Kind kind, const QByteArray &bytes);
};

QString tst_PreferencesStore::layOut(const QTemporaryDir &dir, Kind kind, const QByteArray &bytes)
{
    // Every kind but Device uses this one name, so each row needs its own QTemporaryDir.
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    switch (kind) {
    case Kind::Missing:
        return path;
    case Kind::Regular:
    case Kind::Bytes:
        return writeAll(path, bytes) ? path : QString();
    case Kind::LinkToRegular: {
        const QString target = dir.filePath(QStringLiteral("real.json"));
        // settings.json is a link to real.json, so the store reads through the link, and the test
        // can check afterwards that the link was not replaced by a file.
        return writeAll(target, bytes) && QFile::link(target, path) ? path : QString();
    }
    case Kind::Folder:
        // A folder named settings.json: the path exists but is not a file.
        return QDir(dir.path()).mkdir(QStringLiteral("settings.json")) ? path : QString();
#if defined(Q_OS_UNIX)
    case Kind::Fifo:
        // mkfifo returns 0 on success; mode 0600 is read and write for the owner only.
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
    case Kind::LinkToDevice:
        // A symbolic link in the folder pointing at a character device.
        return QFile::link(QStringLiteral("/dev/zero"), path) ? path : QString();
    case Kind::Device:
        // The store is pointed at the null device directly; nothing is made in the folder.
        return QStringLiteral("/dev/null");
#else
    // These kinds need POSIX calls, so on other systems their rows are skipped.
    case Kind::Fifo:
    case Kind::LinkToDevice:
    case Kind::Device:
        return QString();
#endif
    }
    // Reached only for a value outside the enumeration.
    return QString();
}

void tst_PreferencesStore::fileKinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    // Empty: the store loads. "%1" stands for the path.
    QTest::addColumn<QString>("error");

    // Every kind that is not a regular file shares this reason, whether it is reached through a
    // link or not.
    const QString notRegular = QStringLiteral("Cannot read %1: Not a regular file");
    QTest::newRow("missing: a first start") << int(Kind::Missing) << QByteArray() << QString();
    QTest::newRow("regular file") << int(Kind::Regular) << QByteArray("{\"port\": 2600}")
                                  << QString();
    QTest::newRow("link to a regular file")
            << int(Kind::LinkToRegular) << QByteArray("{\"port\": 2600}") << QString();
    QTest::newRow("FIFO") << int(Kind::Fifo) << QByteArray() << notRegular;
    QTest::newRow("link to /dev/zero") << int(Kind::LinkToDevice) << QByteArray() << notRegular;
    QTest::newRow("a device") << int(Kind::Device) << QByteArray() << notRegular;
    QTest::newRow("folder") << int(Kind::Folder) << QByteArray() << notRegular;
    // The size limit is inclusive: 1048576 bytes load and 1048577 are refused.
    QTest::newRow("exactly 1 MiB") << int(Kind::Bytes) << objectOfSize(1024 * 1024) << QString();
    QTest::newRow("1 MiB and a byte") << int(Kind::Bytes) << objectOfSize(1024 * 1024 + 1)
                                      << QStringLiteral("Cannot read %1: Larger than 1 MiB");
    // The depth limit is inclusive: 64 levels load, 65 fail, and half a million levels must fail
    // with the same reason.
    QTest::newRow("nested 64 deep") << int(Kind::Bytes) << nested(64) << QString();
    QTest::newRow("nested 65 deep")
            << int(Kind::Bytes) << nested(65) << QStringLiteral("%1 nests deeper than 64 levels");
    QTest::newRow("nested half a million deep") << int(Kind::Bytes) << nested(500000)
                                                << QStringLiteral("%1 nests deeper than 64 levels");
    // A hundred brackets inside a string value, followed by an escaped quote and a brace, must not
    // count towards nesting.
    QTest::newRow("brackets inside a string")
            << int(Kind::Bytes) << QByteArray("{\"kept\": \"" + QByteArray(100, '[') + "\\\"{\"}")
            << QString();
    // Only this prefix is fixed; the parser's own message follows it.
    QTest::newRow("not JSON") << int(Kind::Bytes) << QByteArray("{\"port\": 25")
                              << QStringLiteral("%1 is not valid JSON: ");
    QTest::newRow("not an object") << int(Kind::Bytes) << QByteArray("[1, 2]")
                                   << QStringLiteral("%1 does not hold a JSON object");
}

void tst_PreferencesStore::fileKinds()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = layOut(dir, Kind(kind), bytes);
    if (path.isEmpty())
        QSKIP("this system cannot make such a file");
    const QFileInfo before(path);
    // Bytes are kept only for a regular file, so they can be compared after the refused write.
    const QByteArray bytesBefore = before.isFile() ? readAll(path) : QByteArray();

    PreferencesStore store(path);
    // The spy is made before obtain so that an emission during the load is caught.
    QSignalSpy failed(&store, &PreferencesStore::loadFailed);
    // Started before obtain, so a load held in opening a FIFO would be released after 10 s instead
    // of hanging the test.
    FifoRescue rescue(path);
    std::optional<Outcome<PreferencesStore *>> loaded;
    store.obtain([&loaded](const Outcome<PreferencesStore *> &outcome) { loaded = outcome; });
    // The 20 s limit is above the rescue's 10 s, so a held load still ends here and is then caught
    // by wasNeeded.
    QTRY_VERIFY_WITH_TIMEOUT(loaded.has_value(), 20000);
    // The interface thread was never held up: nothing had to open the other end of a FIFO.
    QVERIFY(!rescue.wasNeeded());

    if (error.isEmpty()) {
        QVERIFY2(loaded->ok(), qPrintable(loaded->error()));
        QVERIFY(store.isLoaded());
        QVERIFY(store.loadError().isEmpty());
        QCOMPARE(failed.size(), 0);
        return;
    }
    const QString expected = error.arg(path);
    QVERIFY(!loaded->ok());
    // The check uses startsWith rather than equality, because the not-JSON reason carries the
    // parser's text after its prefix.
    QVERIFY2(loaded->error().startsWith(expected), qPrintable(loaded->error()));
    QCOMPARE(store.loadError(), loaded->error());
    // Exactly one loadFailed, carrying the same text as the outcome and loadError.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), loaded->error());

    // Nothing replaces what could not be read.
    const Outcome<Done> written = store.setText(QStringLiteral("ip"), QStringLiteral("10.0.0.9"));
    // After a failed load, a later write fails with the load's own error.
    QVERIFY(!written.ok());
    QCOMPARE(written.error(), loaded->error());
    const QFileInfo after(path);
    // File type, link state and link target must all match, so a write that replaced a link or a
    // folder with a file would be caught.
    QCOMPARE(after.isFile(), before.isFile());
    QCOMPARE(after.isDir(), before.isDir());
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(after.symLinkTarget(), before.symLinkTarget());
    if (after.isFile())
        QCOMPARE(readAll(path), bytesBefore);
}

// Each mistyped key fails only its own getter, with a message naming the JSON type found. The load
// itself succeeds, and correctly typed keys in the same file still read.
void tst_PreferencesStore::wrongTypesFailOnlyTheirKeys()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QVERIFY(writeAll(path,
                     "{\"ip\": 5, \"port\": \"2600\", \"autoAck\": \"true\", "
                     "\"language\": \"tr\", \"autoLog\": true}"));
    PreferencesStore store(path);
    std::optional<Outcome<PreferencesStore *>> loaded;
    store.obtain([&loaded](const Outcome<PreferencesStore *> &outcome) { loaded = outcome; });
    QTRY_VERIFY(loaded.has_value());
    QVERIFY(loaded->ok());

    QCOMPARE(store.text(QStringLiteral("ip")).error(),
             QStringLiteral("Setting \"ip\" holds a number, not a text"));
    QCOMPARE(store.integer(QStringLiteral("port")).error(),
             QStringLiteral("Setting \"port\" holds a string, not a integer"));
    QCOMPARE(store.boolean(QStringLiteral("autoAck")).error(),
             QStringLiteral("Setting \"autoAck\" holds a string, not a truth value"));
    QCOMPARE(store.text(QStringLiteral("language")).value(), std::optional<QString>("tr"));
    QCOMPARE(store.boolean(QStringLiteral("autoLog")).value(), std::optional<bool>(true));
}

// An unknown value is kept and written back on one line, whatever its nesting.
void tst_PreferencesStore::keptValuesAreWrittenBackCompactly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QVERIFY(writeAll(path,
                     "{\n  \"kept\": [\n    [\n      {\"a\": [1, 2]}\n    ]\n  ],\n"
                     "  \"port\": 2600\n}\n"));
    PreferencesStore store(path);
    std::optional<Outcome<PreferencesStore *>> loaded;
    store.obtain([&loaded](const Outcome<PreferencesStore *> &outcome) { loaded = outcome; });
    QTRY_VERIFY(loaded.has_value());
    QVERIFY(loaded->ok());
    // Setting one key rewrites the whole file: known keys keep their place, the new key goes last,
    // the top level is indented by four spaces, and the kept value is written on one line.
    QVERIFY(store.setText(QStringLiteral("ip"), QStringLiteral("10.0.0.9")).ok());
    QCOMPARE(readAll(path),
             QByteArray("{\n    \"kept\": [[{\"a\":[1,2]}]],\n    \"port\": 2600,\n"
                        "    \"ip\": \"10.0.0.9\"\n}\n"));
}

// Keys saved together reach the file in one write, at the batch's end, the same bytes as one
// write per key would leave; a batch that changed nothing writes nothing.
void tst_PreferencesStore::batchWritesTheFileOnceAtItsEnd()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QVERIFY(writeAll(path, "{\"port\": 2600}"));
    PreferencesStore store(path);
    std::optional<Outcome<PreferencesStore *>> loaded;
    store.obtain([&loaded](const Outcome<PreferencesStore *> &outcome) { loaded = outcome; });
    QTRY_VERIFY(loaded.has_value());
    QVERIFY(loaded->ok());

    // Inside a batch, reads see new values at once, while the file keeps its old bytes until
    // endBatch.
    store.beginBatch();
    QVERIFY(store.setText(QStringLiteral("ip"), QStringLiteral("10.0.0.9")).ok());
    QVERIFY(store.setInteger(QStringLiteral("port"), 2700).ok());
    QVERIFY(store.setBoolean(QStringLiteral("autoAck"), true).ok());
    QCOMPARE(store.integer(QStringLiteral("port")).value(), std::optional<qint64>(2700));
    QCOMPARE(readAll(path), QByteArray("{\"port\": 2600}"));
    QVERIFY(store.endBatch().ok());
    // The existing key keeps its position, and new keys follow in the order they were set.
    QCOMPARE(readAll(path),
             QByteArray("{\n    \"port\": 2700,\n    \"ip\": \"10.0.0.9\",\n    \"autoAck\": "
                        "true\n}\n"));

    // With the file removed, a batch that changed nothing must not recreate it.
    QVERIFY(QFile::remove(path));
    store.beginBatch();
    QVERIFY(store.endBatch().ok());
    QVERIFY(!QFile::exists(path));
}

void tst_PreferencesStore::windowSaysWhyAndKeepsPainting_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << int(Kind::Fifo) << QByteArray()
                          << QStringLiteral("Cannot read %1: Not a regular file");
    QTest::newRow("nested half a million deep") << int(Kind::Bytes) << nested(500000)
                                                << QStringLiteral("%1 nests deeper than 64 levels");
}

// The program starts with its defaults, paints, and says why; the file stays as it was.
void tst_PreferencesStore::windowSaysWhyAndKeepsPainting()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = layOut(dir, Kind(kind), bytes);
    if (path.isEmpty())
        QSKIP("this system cannot make such a file");
    FifoRescue rescue(path);
    // The window gets the settings path and a folder for its other files, and the load runs while
    // the window is shown.
    AppWindow app(path, dir.path());
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    // The status bar shows the store's reason after a fixed prefix, with the path filled in.
    const QString expected = QStringLiteral("Settings could not be read: ") + reason.arg(path);
    QTRY_COMPARE_WITH_TIMEOUT(app.window()->statusBar()->currentMessage(), expected, 10000);
    // Checked after the message appears: the window showed and the reason arrived without the
    // rescue having to open the FIFO.
    QVERIFY(!rescue.wasNeeded());

    // A change is refused rather than written over the file.
    const Outcome<Done> written =
            app.services().preferences().setBoolean(QStringLiteral("autoLog"), true);
    QVERIFY(!written.ok());
    // A byte file must keep its exact bytes; a FIFO must still be something other than a regular
    // file.
    if (Kind(kind) == Kind::Bytes)
        QCOMPARE(readAll(path), bytes);
    else
        QVERIFY(!QFileInfo(path).isFile());
}

QTEST_MAIN(tst_PreferencesStore)
#include "tst_preferences_store.moc"
