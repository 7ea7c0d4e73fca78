/*
 * Records packets in an SQLite file and answers searches on it, using two threads of its own plus
 * one more while importing. Callers queue items under `_mutex`. The writer thread takes them in
 * batches, one transaction each, then runs full-text indexing and the age and size limits as small
 * slices posted back to its own event loop, so new batches can run between slices. The reader
 * thread opens its own connection only when a request comes and leaves each search to
 * HistorySearch. Every answer is posted back to the store's thread by `deliver`, which drops it
 * when the requester's context object has been destroyed.
 */
#include "services/history_store.h"

#include "models/packet.h"
#include "services/diagnostics.h"
#include "services/history_database.h"
#include "services/history_import.h"
#include "services/history_search.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

namespace Db = HistoryDatabase;

// Import items one flush takes at most; the rest wait for the flush that follows right after.
constexpr qsizetype importSlice = 2000;
// When this many import items are queued, the import thread blocks in `_pushImport` until a flush
// takes some or the import is cancelled.
constexpr qsizetype importQueueCap = 4096;
// Rows one pruning transaction deletes at most, for the age limit and for the size limit alike.
constexpr int pruneSlice = 2000;
// Rows taken into the full-text index per transaction (some tens of milliseconds), between
// batches of new packets.
constexpr int indexSlice = 256;
// While packets keep coming, indexing waits for a second without any (it costs the listener's
// machine more than their writing), unless this many rows wait for it: a word search reads the
// text of rows not yet indexed, and this bounds how much.
constexpr int indexQuietMs = 1000;
// Once this many rows wait for the full-text index, indexing no longer waits for a quiet second.
constexpr qint64 indexBacklog = 50000;
// Packets inserted by one statement per table: each statement costs SQLite and Qt a setup of its
// own, so most rows go in runs; the rest of a batch, one by one.
constexpr int runRows = 32;
// Must match the 18 columns of both packet inserts: `_setPacketValues` writes exactly this many
// values from its offset, and a run statement has `runRows * packetColumns` placeholders.
constexpr int packetColumns = 18;
// Answers handed over after their packet find it among this many packets recorded last.
constexpr qsizetype recentPackets = 4096;
// 86,400,000,000 microseconds; turns the age limit in days into an offset on the microsecond
// clock.
constexpr qint64 microsPerDay = qint64(86400) * 1000 * 1000;

// Atomic because connections are named from both threads; Qt keeps named connections in one
// process-wide registry, so every name must be distinct.
std::atomic<quint64> connectionCounter {0};

QString connectionName(const char *role)
{
    // For example, role "reader" with the counter raised to 2 gives "quillon-history-reader-2".
    return QStringLiteral("quillon-history-%1-%2")
            .arg(QLatin1String(role))
            .arg(++connectionCounter);
}

// Qt binds a null text or byte array as SQL NULL; an empty one must stay empty.
QVariant text(const QString &value)
{
    // The static QChar gives a non-null pointer, so the zero-length string made from it is empty
    // but not null and binds as empty text.
    static const QChar none;
    return value.isNull() ? QVariant(QString(&none, 0)) : QVariant(value);
}

QVariant bytes(const QByteArray &value)
{
    // A zero-length array built from a literal is empty but not null, so it binds as an empty
    // blob.
    return value.isNull() ? QVariant(QByteArray("", 0)) : QVariant(value);
}

// The first id of the millisecond of `us`.
qint64 idOf(qint64 us)
{
    // The largest millisecond count that can be shifted by `serialBits` without overflowing
    // qint64.
    constexpr qint64 limit = std::numeric_limits<qint64>::max() >> Db::serialBits;
    // Rounds towards negative infinity, so a time before the epoch falls in the millisecond that
    // holds it: -1 µs gives (1 + 999) / 1000 = 1, negated to -1, and 1500 µs gives 1.
    const qint64 ms = us >= 0 ? us / 1000 : -((-us + 999) / 1000);
    // Each millisecond owns 2^serialBits consecutive ids; millisecond 3, for example, starts at 3
    // * 2^serialBits.
    return std::clamp(ms, -limit, limit) * (qint64(1) << Db::serialBits);
}

// Limits below one day or one MiB would empty the history at once: they count as one.
HistoryConfig atLeastOne(HistoryConfig config)
{
    // For example, days = 0 or maxMb = -5 become 1.
    config.days = std::max(1, config.days);
    config.maxMb = std::max(1, config.maxMb);
    return config;
}

// Delivers `outcome` to `done` on `loop`'s thread, unless the requester has gone meanwhile.
template<typename T>
void deliver(QObject *loop, QPointer<QObject> context, bool hadContext, Completion<T> done,
             Outcome<T> outcome)
{
    // Without a completion nothing is posted.
    if (!done)
        return;
    QMetaObject::invokeMethod(
            loop,
            [context = std::move(context), hadContext, done = std::move(done),
             outcome = std::move(outcome)] {
                // `hadContext` tells "no context given" (always deliver) from "a context that was
                // destroyed since" (the QPointer is now null, so skip).
                if (hadContext && !context)
                    return;
                done(outcome);
            },
            Qt::QueuedConnection);
}

} // namespace

// The writer's state: lives on the writer thread and is touched only there.
class HistoryStore::Writer
{
public:
    // The path stays empty when the environment names no history folder; `_ensureOpen` then fails,
    // and `openIfPresent` and `applyLimits` open nothing.
    explicit Writer(HistoryStore &store)
        : _store(store)
        , _connection(connectionName("writer"))
        , _path(store._environment.historyDirectory.isEmpty()
                        ? QString()
                        : store._environment.historyDirectory + u'/' + Db::fileName())
    { }

    // Moved to the writer thread: every job `_post` queues runs on it, and the timers' slots are
    // connected through it, so they run there too.
    QObject context;

    // Runs as the first job on the writer thread, so the timers are created with that thread's
    // affinity.
    void start()
    {
        _batchTimer = std::make_unique<QTimer>();
        _batchTimer->setSingleShot(true);
        QObject::connect(_batchTimer.get(), &QTimer::timeout, &context, [this] { flush(); });
        _limitTimer = std::make_unique<QTimer>();
        // At least 1 ms; the limit timer starts only when `_ensureOpen` succeeds and stops in
        // `_close`.
        _limitTimer->setInterval(std::max(1, _store._environment.historyCheckIntervalMs));
        QObject::connect(_limitTimer.get(), &QTimer::timeout, &context, [this] { applyLimits(); });
        _quietTimer = std::make_unique<QTimer>();
        _quietTimer->setSingleShot(true);
        // Indexing is tried again once the remaining quiet time has passed.
        QObject::connect(_quietTimer.get(), &QTimer::timeout, &context,
                         [this] { _queueIndexing(); });
    }

    // Writes everything still pending, closes the file, and drops what lives on the thread.
    void stop()
    {
        bool more = true;
        // One `_flush` takes at most `batchRows` live items and `importSlice` imports, so it
        // repeats until both queues, looked at under the mutex, are empty.
        while (more) {
            _flush();
            std::lock_guard lock(_store._mutex);
            more = !_store._pending.empty() || !_store._imports.empty();
        }
        // Set only after the last flushes: from here on `flush`, `_ensureOpen`, indexing and
        // `applyLimits` refuse to act.
        _stopped = true;
        _close();
        // The timers are destroyed here, on the thread that created them.
        _batchTimer.reset();
        _limitTimer.reset();
        _quietTimer.reset();
    }

    void armTimer()
    {
        // A running timer is left alone, so a steady stream of packets cannot push the batch's
        // deadline out; the first packet after a flush sets it.
        if (!_batchTimer->isActive())
            _batchTimer->start(HistoryStore::batchIntervalMs);
    }

    // Writes what is pending; the last flush runs from stop().
    void flush()
    {
        // A flush queued before `stop()` that runs after it does nothing, since the stop has
        // already written everything.
        if (!_stopped)
            _flush();
    }
    void applyLimits();
    // Takes every written row into the full-text index now.
    void indexAll()
    {
        // Repeats slices until none is left, and stops when one makes no progress (a slice that
        // returned early or failed) rather than spinning.
        while (_unindexed > 0 && !_failed && _open && !_stopped) {
            const qint64 before = _unindexed;
            _indexSlice();
            if (_unindexed >= before)
                break;
        }
    }
    Outcome<Done> deleteAll();
    // Recording was enabled again: a failure is forgotten and the next batch tries anew.
    void reset()
    {
        // Cleared on the writer thread, where `_failed` lives; `_failure` is shared, so it is
        // cleared under the mutex.
        _failed = false;
        std::lock_guard lock(_store._mutex);
        _store._failure.clear();
    }
    void openIfPresent()
    {
        // Recording is off but a file exists: it is opened so that its limits apply. Without a
        // file nothing is created.
        if (!_path.isEmpty() && QFileInfo::exists(_path)) {
            const Outcome<Done> opened = _ensureOpen();
            if (!opened.ok())
                _fail(opened.error());
        }
    }

private:
    // Maps a recorded packet to its id so that a later answer-only item can find its row. The weak
    // pointer keeps no packet alive, and locking it tells whether the address still belongs to the
    // same packet.
    struct Recent
    {
        qint64 id;
        std::weak_ptr<const Packet> packet;
    };

    void _flush();
    Outcome<Done> _ensureOpen();
    void _close();
    void _fail(const QString &reason);
    Outcome<Done> _exec(const QString &sql) { return Db::exec(_db, sql); }
    Outcome<qint64> _freeId(qint64 us);
    // A packet made ready for its row: what its columns are read from.
    struct Row
    {
        // Borrowed from the item in the batch; valid only while that batch lives.
        const Packet *packet = nullptr;
        QByteArray raw;
        // Computed from the time stamp, the source address and the raw bytes; together with the
        // dup count it forms the key whose clash the inserts report.
        qint64 digest = 0;
        Db::ReceivedTime received;
        Db::Fields fields;
    };
    Row _rowOf(const Packet &packet) const;
    void _setPacketValues(Db::Statement &insert, int at, const Row &row, qint64 id, int dup);
    // Inserts `row` with `dup`; false when the key (digest, dup) is taken.
    Outcome<bool> _insert(const Row &row, int dup, const std::optional<HistoryAnswer> &answer,
                          qint64 *id);
    Outcome<Done> _recordLive(const std::deque<Item> &batch);
    Outcome<Done> _recordOne(const Item &item, const Row &row);
    // Inserts `runRows` packets in one statement per table; false (nothing written) when one of
    // them is there already, or the ids taken collide: they are then inserted one by one.
    Outcome<bool> _insertRun(const std::vector<const Item *> &items, const std::vector<Row> &rows);
    Outcome<bool> _recordImported(const Packet &packet);
    Outcome<Done> _storeAnswer(qint64 id, const HistoryAnswer &answer);
    void _remember(const std::shared_ptr<const Packet> &packet, qint64 id);
    Outcome<qint64> _usedBytes();
    void _pruneSlice();
    void _queueIndexing();
    void _indexSlice();
    Outcome<qint64> _removeOldest(qint64 below, qint64 count);
    HistoryConfig _config() const
    {
        std::lock_guard lock(_store._mutex);
        return _store._writerConfig;
    }

    // The store outlives the writer: the destructor stops the writer before the store is gone.
    HistoryStore &_store;
    const QString _connection;
    const QString _path;
    QSqlDatabase _db;
    std::unique_ptr<Db::Statement> _insertPacket;
    std::unique_ptr<Db::Statement> _insertBody;
    std::unique_ptr<Db::Statement> _insertAnswer;
    std::unique_ptr<Db::Statement> _insertPackets;
    std::unique_ptr<Db::Statement> _insertBodies;
    std::unique_ptr<Db::Statement> _insertAnswers;
    std::unique_ptr<QSqlQuery> _lastInRange;
    std::unique_ptr<QSqlQuery> _nextDup;
    std::unique_ptr<QTimer> _batchTimer;
    std::unique_ptr<QTimer> _limitTimer;
    std::unique_ptr<QTimer> _quietTimer;
    // Since the last batch of received packets was written.
    QElapsedTimer _sinceLive;
    bool _open = false;
    bool _failed = false;
    bool _stopped = false;
    // The highest id written, or found at opening; the minimum when the table is empty, so that
    // any id counts as free.
    qint64 _lastId = std::numeric_limits<qint64>::min();
    // Kept until `_ensureOpen` reads the file's own page size, which `_usedBytes` multiplies by.
    qint64 _pageSize = Db::pageSize;
    // Keyed by the packet's address; `_recentOrder` holds the same keys oldest first, and the
    // oldest goes once `recentPackets` are held.
    QHash<const Packet *, Recent> _recent;
    std::deque<const Packet *> _recentOrder;
    // The import: identical packets of one time stamp counted as they come, so that the n-th of
    // them in a file is the n-th in the history.
    QString _runTimestamp;
    // Counts per digest, cleared whenever the time stamp changes, so identical packets are counted
    // among one run of equal time stamps.
    QHash<qint64, int> _runCounts;
    // The running totals of the current import; each flush updates them only after its transaction
    // commits.
    HistoryImportResult _import;
    // The limits: a run of slices, and whether the size limit was passed (then the oldest go
    // until the file is a tenth below it).
    bool _pruning = false;
    // Stays set across slices once the size limit was passed, until the file is back below 90% of
    // it.
    bool _shrinking = false;
    // Rows deleted by the current series of slices; when it is above zero, the series ends with a
    // vacuum and a checkpoint.
    qint64 _pruned = 0;
    // Rows written and not yet in the full-text index, and whether a slice of indexing is queued.
    qint64 _unindexed = 0;
    // Keeps at most one indexing job in the writer's queue.
    bool _indexQueued = false;
};

// The reader's state: lives on the reader thread.
class HistoryStore::Reader
{
public:
    // The path is the writer's; an empty one means no folder, and every request then finds
    // nothing.
    explicit Reader(const QString &path)
        : _connection(connectionName("reader"))
        , _path(path)
    { }

    // Moved to the reader thread: every job `_postRead` queues runs on it, one after the other.
    QObject context;

    // The open connection; none when there is no file yet (every search then finds nothing).
    Outcome<QSqlDatabase *> database()
    {
        if (_open)
            return Outcome<QSqlDatabase *>::success(&_db);
        if (_path.isEmpty() || !QFileInfo::exists(_path))
            return Outcome<QSqlDatabase *>::success(nullptr);
        // Each connection is registered under its own name and used only on this thread.
        _db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connection);
        const Outcome<bool> opened = Db::openForReading(_db, _path);
        if (!opened.ok()) {
            // Drops the connection that failed, so the next request starts again from scratch.
            close();
            return Outcome<QSqlDatabase *>::failure(opened.error());
        }
        // No tables yet: nothing to find, and the next request opens the file again.
        if (!opened.value()) {
            close();
            return Outcome<QSqlDatabase *>::success(nullptr);
        }
        _open = true;
        return Outcome<QSqlDatabase *>::success(&_db);
    }

    void close()
    {
        // The handle is released before `removeDatabase`, which expects no QSqlDatabase object to
        // refer to the connection.
        _db.close();
        _db = QSqlDatabase();
        if (QSqlDatabase::contains(_connection))
            QSqlDatabase::removeDatabase(_connection);
        _open = false;
    }

private:
    const QString _connection;
    const QString _path;
    QSqlDatabase _db;
    bool _open = false;
};

// `_config` is read on the store's thread; `_writerConfig`, a copy of it, is what the writer
// reads, under `_mutex`.
HistoryStore::HistoryStore(const Environment &environment, Diagnostics &diagnostics,
                           const HistoryConfig &config, QObject *parent)
    : QObject(parent)
    , _environment(environment)
    , _diagnostics(diagnostics)
    , _config(atLeastOne(config))
    , _writerConfig(_config)
{
    // Taken from the config as given; `atLeastOne` changes only the two limits.
    _recording = config.enabled;
    _writer = std::make_unique<Writer>(*this);
    _reader = std::make_unique<Reader>(_environment.historyDirectory.isEmpty()
                                               ? QString()
                                               : _environment.historyDirectory + u'/' +
                                                       Db::fileName());
    _writerThread = std::make_unique<QThread>();
    _writerThread->setObjectName(QStringLiteral("History writer"));
    // The context objects move before the threads start, so the first queued jobs already run on
    // their own threads.
    _writer->context.moveToThread(_writerThread.get());
    _readerThread = std::make_unique<QThread>();
    _readerThread->setObjectName(QStringLiteral("History reader"));
    _reader->context.moveToThread(_readerThread.get());
    _writerThread->start();
    _readerThread->start();
    // The first job on the writer thread: it makes the timers, then opens the file (opening
    // applies the limits) or only looks for an existing one.
    _post([this, enabled = config.enabled] {
        _writer->start();
        // Opening applies the limits, also to a file left from earlier while recording is off.
        if (enabled)
            _writer->applyLimits();
        else
            _writer->openIfPresent();
    });
}

HistoryStore::~HistoryStore()
{
    // Shutdown runs in order: recording stops, the import is cancelled and its thread joined (it
    // pushes to the writer's queue), the reader closes its connection, then `stop()` flushes
    // everything still queued and closes the file. Each blocking call waits for the job to finish
    // on the other thread.
    _recording = false;
    cancelImport();
    if (_importThread)
        _importThread->wait();
    QMetaObject::invokeMethod(
            &_reader->context, [this] { _reader->close(); }, Qt::BlockingQueuedConnection);
    _readerThread->quit();
    _readerThread->wait();
    QMetaObject::invokeMethod(
            &_writer->context, [this] { _writer->stop(); }, Qt::BlockingQueuedConnection);
    _writerThread->quit();
    _writerThread->wait();
}

// Jobs run on the writer thread in the order they are posted.
void HistoryStore::_post(std::function<void()> job)
{
    QMetaObject::invokeMethod(&_writer->context, std::move(job), Qt::QueuedConnection);
}

void HistoryStore::_postRead(std::function<void()> job)
{
    QMetaObject::invokeMethod(&_reader->context, std::move(job), Qt::QueuedConnection);
}

// Runs on the store's thread; only `_writerConfig` is shared with the writer.
void HistoryStore::setConfig(const HistoryConfig &config)
{
    const HistoryConfig checked = atLeastOne(config);
    const HistoryConfig before = _config;
    _config = checked;
    {
        std::lock_guard lock(_mutex);
        _writerConfig = checked;
    }
    // Re-enabled when recording is wanted now and was either turned off before or stopped by a
    // failure. For example, after a failure the same enabled config passed again counts as
    // re-enabled and retries.
    const bool reenabled = checked.enabled && (!before.enabled || !isRecording());
    // When enabled and not re-enabled, recording was already on and stays on; a disabled config
    // always turns it off.
    _recording = checked.enabled && (reenabled || isRecording());
    // The writer is bothered only when its failure must be cleared or a limit changed.
    if (reenabled || checked.days != before.days || checked.maxMb != before.maxMb) {
        _post([this, reenabled] {
            if (reenabled)
                _writer->reset();
            _writer->applyLimits();
        });
    }
}

QString HistoryStore::failure() const
{
    // Written by the writer thread, so it is read under the mutex.
    std::lock_guard lock(_mutex);
    return _failure;
}

QString HistoryStore::filePath() const
{
    if (_environment.historyDirectory.isEmpty())
        return QString();
    return QDir::toNativeSeparators(_environment.historyDirectory + u'/' + Db::fileName());
}

qint64 HistoryStore::fileSize() const
{
    const QString path = filePath();
    if (path.isEmpty())
        return 0;
    // The main file plus its write-ahead log; the shared-memory file is not counted.
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

bool HistoryStore::record(std::shared_ptr<const Packet> packet, std::optional<HistoryAnswer> answer)
{
    // A null packet, or recording off: nothing is queued, and false asks nothing of the source.
    if (!packet || !isRecording())
        return false;
    // The result is `_enqueue`'s: true when the source should hold back.
    return _enqueue(Item {std::move(packet), std::move(answer), false});
}

void HistoryStore::setRoomCallback(std::function<void()> callback)
{
    std::lock_guard lock(_mutex);
    _roomCallback = std::move(callback);
}

// Needs `_mutex` held; the callback runs under it. It fires once the hold was asked and the queued
// bytes fell to half the hold size, or, with `always`, at once.
void HistoryStore::_giveRoomLocked(bool always)
{
    if (!_holdAsked || (!always && _pendingBytes > _holdBytes() / 2))
        return;
    _holdAsked = false;
    if (_roomCallback)
        _roomCallback();
}

void HistoryStore::recordAnswer(std::shared_ptr<const Packet> packet, HistoryAnswer answer)
{
    // Queued as answer-only: its answer is attached to the row of a packet recorded earlier, if
    // `_recent` still knows it.
    if (!packet || !isRecording())
        return;
    _enqueue(Item {std::move(packet), std::move(answer), true});
}

bool HistoryStore::_enqueue(Item item)
{
    // An answer-only item counts only its answer's bytes; `_flush` subtracts the same sum for each
    // item it takes.
    const qsizetype size = (item.answerOnly ? 0 : item.packet->rawText().size()) +
            (item.answer ? item.answer->bytes.size() : 0);
    bool arm = false;
    bool now = false;
    bool hold = false;
    {
        std::lock_guard lock(_mutex);
        // Above twice the hold size the item is dropped: counted, reported by the next flush, and
        // the source asked to hold back (true).
        if (_pendingBytes + size > 2 * _holdBytes()) {
            ++_dropped;
            _holdAsked = true;
            return true;
        }
        _pendingBytes += size;
        _pending.push_back(std::move(item));
        // Above the hold size the item is queued but the source is told to hold back until
        // `_giveRoomLocked` calls back.
        hold = _pendingBytes > _holdBytes();
        _holdAsked = _holdAsked || hold;
        ++_queued;
        // Only the first item since the last flush arms the timer.
        arm = !_timerArmed;
        _timerArmed = true;
        // A full batch is flushed at once rather than at the timer; `_flushPosted` keeps more than
        // one flush from being queued.
        if (!_flushPosted && qsizetype(_pending.size()) >= batchRows) {
            _flushPosted = true;
            now = true;
        }
    }
    // Jobs are posted after the mutex is released.
    if (now)
        _post([this] { _writer->flush(); });
    else if (arm)
        _post([this] { _writer->armTimer(); });
    return hold;
}

void HistoryStore::waitForWrites()
{
    // Must be called off the writer thread: only that thread's `_flush` and `deleteAll` raise
    // `_done`. Items queued after this call are not waited for.
    std::unique_lock lock(_mutex);
    const quint64 target = _queued;
    if (_done >= target)
        return;
    // With no flush queued, one is posted so that the wait does not last until the timer.
    if (!_flushPosted) {
        _flushPosted = true;
        lock.unlock();
        _post([this] { _writer->flush(); });
        lock.lock();
    }
    _idle.wait(lock, [&] { return _done >= target; });
}

void HistoryStore::waitForIndex()
{
    // Waits for the writes first, then blocks while the writer indexes every row waiting for the
    // index.
    waitForWrites();
    QMetaObject::invokeMethod(
            &_writer->context, [this] { _writer->indexAll(); }, Qt::BlockingQueuedConnection);
}

void HistoryStore::applyLimits()
{
    _post([this] { _writer->applyLimits(); });
}

bool HistoryStore::isImporting() const
{
    return _importing;
}

void HistoryStore::importFile(const QString &path, QObject *context,
                              Completion<HistoryImportResult> done)
{
    // One import at a time: a second request gets a successful outcome whose result carries the
    // error.
    if (_importing) {
        HistoryImportResult busy;
        busy.error = QStringLiteral("An import is running");
        deliver<HistoryImportResult>(this, context, context != nullptr, std::move(done),
                                     Outcome<HistoryImportResult>::success(busy));
        return;
    }
    // The previous import's thread has ended (its end marker was queued) and is joined before a
    // new one starts.
    if (_importThread) {
        _importThread->wait();
        _importThread.reset();
    }
    _importing = true;
    _importCancelled = false;
    _importContext = context;
    _importDone = std::move(done);
    // The thread reads the whole file and exits; `_finishImport` joins it.
    _importThread.reset(QThread::create([this, path] { _runImport(path); }));
    _importThread->setObjectName(QStringLiteral("History import"));
    _importThread->start();
}

void HistoryStore::cancelImport()
{
    // Wakes an import thread blocked in `_pushImport`, which then gives up.
    _importCancelled = true;
    _importSpace.notify_all();
}

// On the import thread: reads the file and hands its packets to the writer, waiting while the
// writer has enough of them queued.
void HistoryStore::_runImport(const QString &path)
{
    QString error;
    const auto device = HistoryImport::open(path);
    if (!device.ok()) {
        error = device.error();
    } else {
        const auto format = HistoryImport::detect(*device.value());
        if (!format.ok()) {
            error = format.error();
        } else {
            const auto read = HistoryImport::read(
                    *device.value(), format.value(), [this](std::shared_ptr<const Packet> packet) {
                        // Returns false once the import is cancelled.
                        return _pushImport(ImportItem {std::move(packet), {}});
                    });
            if (!read.ok())
                error = read.error();
        }
    }
    // A cancelled import that met no error of its own ends with this one.
    if (error.isEmpty() && _importCancelled)
        error = QStringLiteral("The import was cancelled");
    // The end marker (null packet, error empty on success) is queued in every case, even after a
    // cancel, so the writer always completes the import.
    _pushImport(ImportItem {nullptr, error});
}

bool HistoryStore::_pushImport(ImportItem item)
{
    bool post = false;
    {
        std::unique_lock lock(_mutex);
        if (item.packet) {
            // Packets wait for room; the end marker never waits and is queued even after a cancel.
            _importSpace.wait(lock, [&] {
                return qsizetype(_imports.size()) < importQueueCap || _importCancelled;
            });
            // A cancelled packet is not queued, and false tells the reader to stop.
            if (_importCancelled)
                return false;
        }
        _imports.push_back(std::move(item));
        // A flush is posted only when none is queued yet.
        post = !_flushPosted;
        _flushPosted = true;
    }
    if (post)
        _post([this] { _writer->flush(); });
    return true;
}

// Runs on the store's thread, posted by the writer once it has taken the end marker; by then the
// import thread has pushed it and is ending, so the join is short.
void HistoryStore::_finishImport(const HistoryImportResult &result)
{
    if (_importThread) {
        _importThread->wait();
        _importThread.reset();
    }
    _importing = false;
    // Taken before `deliver`: a context destroyed before this point counts as given, so the answer
    // is dropped.
    const bool hadContext = !_importContext.isNull();
    deliver<HistoryImportResult>(this, _importContext, hadContext, std::move(_importDone),
                                 Outcome<HistoryImportResult>::success(result));
    _importDone = {};
}

void HistoryStore::deleteAll(QObject *context, Completion<Done> done)
{
    // Recording stays off from here until the writer has answered.
    _recording = false;
    cancelImport();
    // The reader lets go of the file first and waits while the writer deletes it, so that no
    // connection holds it open (Windows cannot delete an open file) and none makes a new empty
    // one meanwhile.
    _postRead([this, context = QPointer<QObject>(context), hadContext = context != nullptr,
               done = std::move(done)]() mutable {
        _reader->close();
        // Placeholder, overwritten by the blocking call before it is used.
        Outcome<Done> outcome = Outcome<Done>::failure(QString());
        // The reader thread blocks while the writer deletes, so no search can reopen or recreate
        // the file meanwhile.
        QMetaObject::invokeMethod(
                &_writer->context, [&] { outcome = _writer->deleteAll(); },
                Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(
                this,
                [this, ok = outcome.ok()] {
                    // Recording resumes only if enabled and no failure remains (a successful
                    // deletion clears it).
                    _recording = _config.enabled && failure().isEmpty();
                    if (ok)
                        Q_EMIT cleared();
                },
                Qt::QueuedConnection);
        deliver<Done>(this, std::move(context), hadContext, std::move(done), outcome);
    });
}

void HistoryStore::findPage(const HistoryQuery &query, std::optional<qint64> cursor, int limit,
                            Cancellation cancellation, QObject *context,
                            Completion<HistoryPage> done)
{
    _postRead([this, query, cursor, limit, cancellation = std::move(cancellation),
               context = QPointer<QObject>(context), hadContext = context != nullptr,
               done = std::move(done)]() mutable {
        // The same check runs before opening, between search steps and before delivering; a
        // cancelled search delivers nothing.
        const auto cancelled = [&cancellation] {
            return cancellation && cancellation->load();
        };
        if (cancelled())
            return;
        const Outcome<QSqlDatabase *> db = _reader->database();
        // The answer when there is no file yet: an empty page.
        Outcome<HistoryPage> page = Outcome<HistoryPage>::success(HistoryPage {{}, 0, true});
        if (!db.ok())
            page = Outcome<HistoryPage>::failure(db.error());
        else if (db.value())
            page = HistorySearch::page(*db.value(), HistorySearch::plan(query), cursor, limit,
                                       cancelled);
        if (!cancelled())
            deliver<HistoryPage>(this, std::move(context), hadContext, std::move(done),
                                 std::move(page));
    });
}

void HistoryStore::count(const HistoryQuery &query, Cancellation cancellation, QObject *context,
                         Completion<qint64> done)
{
    _postRead([this, query, cancellation = std::move(cancellation),
               context = QPointer<QObject>(context), hadContext = context != nullptr,
               done = std::move(done)]() mutable {
        const auto cancelled = [&cancellation] {
            return cancellation && cancellation->load();
        };
        if (cancelled())
            return;
        // With no file the count is 0.
        const Outcome<QSqlDatabase *> db = _reader->database();
        Outcome<qint64> total = Outcome<qint64>::success(0);
        if (!db.ok())
            total = Outcome<qint64>::failure(db.error());
        else if (db.value())
            total = HistorySearch::count(*db.value(), HistorySearch::plan(query), cancelled);
        if (!cancelled())
            deliver<qint64>(this, std::move(context), hadContext, std::move(done),
                            std::move(total));
    });
}

void HistoryStore::loadRecords(const QList<qint64> &ids, QObject *context,
                               Completion<QList<HistoryRecord>> done)
{
    _postRead([this, ids, context = QPointer<QObject>(context), hadContext = context != nullptr,
               done = std::move(done)]() mutable {
        // Not cancellable: it runs to its end once started.
        const Outcome<QSqlDatabase *> db = _reader->database();
        Outcome<QList<HistoryRecord>> found = Outcome<QList<HistoryRecord>>::success({});
        if (!db.ok())
            found = Outcome<QList<HistoryRecord>>::failure(db.error());
        else if (db.value())
            found = HistorySearch::records(*db.value(), ids);
        deliver<QList<HistoryRecord>>(this, std::move(context), hadContext, std::move(done),
                                      std::move(found));
    });
}

// ---- The writer ----

Outcome<Done> HistoryStore::Writer::_ensureOpen()
{
    // Returns at once when open; otherwise opens, migrates, prepares every statement, and reads
    // the state the writer keeps in memory.
    if (_open)
        return Outcome<Done>::success(Done {});
    if (_path.isEmpty())
        return Outcome<Done>::failure(QStringLiteral("There is no folder for the history"));
    if (_stopped)
        return Outcome<Done>::failure(QStringLiteral("The history is closing"));
    _db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connection);
    // The history's disk limit is passed to the opening.
    Outcome<Done> outcome = Db::openForWriting(_db, _path, _store._environment.historyDiskLimit);
    if (outcome.ok()) {
        const Outcome<int> migrated = Db::migrate(_db);
        if (!migrated.ok())
            outcome = Outcome<Done>::failure(migrated.error());
    }
    if (outcome.ok()) {
        const auto prepare = [this](std::unique_ptr<QSqlQuery> &query, const char *sql) {
            query = std::make_unique<QSqlQuery>(_db);
            return query->prepare(QString::fromLatin1(sql));
        };
        const auto prepareInsert = [this](std::unique_ptr<Db::Statement> &statement,
                                          const char *sql, int count) {
            statement = std::make_unique<Db::Statement>(_db);
            return statement->prepare(QString::fromLatin1(sql), count);
        };
        // `head` and `runRows` groups of `columns` placeholders.
        const auto prepareRun = [this](std::unique_ptr<Db::Statement> &statement, const char *head,
                                       int columns) {
            QString group = QStringLiteral("(?");
            for (int column = 1; column < columns; ++column)
                group += QStringLiteral(", ?");
            group += u')';
            QString sql = QString::fromLatin1(head) + group;
            for (int row = 1; row < runRows; ++row)
                sql += QStringLiteral(", ") + group;
            statement = std::make_unique<Db::Statement>(_db);
            return statement->prepare(sql, runRows * columns);
        };
        // The single packet insert ignores a taken key, so `_insert` sees zero rows changed
        // instead of an error. The run insert does not, so one clash fails the whole statement,
        // which `_insertRun` handles. Answers replace any answer held for the same id.
        const bool prepared =
                prepareInsert(_insertPacket,
                              "INSERT OR IGNORE INTO packets(id, received_us, utc_offset, "
                              "timestamp, protocol, tls, source, size, version, valid, error, "
                              "msh9, msh10, msh12, pid3, pid5, digest, dup) VALUES (?, ?, ?, ?, "
                              "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                              18) &&
                prepareInsert(_insertBody, "INSERT INTO bodies(id, raw) VALUES (?, ?)", 2) &&
                prepareInsert(_insertAnswer,
                              "INSERT OR REPLACE INTO answers(id, bytes, code, sent_us) VALUES "
                              "(?, ?, ?, ?)",
                              4) &&
                prepareRun(_insertPackets,
                           "INSERT INTO packets(id, received_us, utc_offset, timestamp, protocol, "
                           "tls, source, size, version, valid, error, msh9, msh10, msh12, pid3, "
                           "pid5, digest, dup) VALUES ",
                           packetColumns) &&
                prepareRun(_insertBodies, "INSERT INTO bodies(id, raw) VALUES ", 2) &&
                prepareRun(_insertAnswers,
                           "INSERT OR REPLACE INTO answers(id, bytes, code, sent_us) VALUES ", 4) &&
                prepare(_lastInRange, "SELECT max(id) FROM packets WHERE id >= ? AND id <= ?") &&
                prepare(_nextDup,
                        "SELECT coalesce(max(dup), -1) + 1 FROM packets WHERE digest = ?");
        QSqlQuery query(_db);
        if (!prepared)
            outcome = Outcome<Done>::failure(QStringLiteral("Cannot prepare the history's "
                                                            "statements"));
        else if (!query.exec(QStringLiteral("SELECT max(id) FROM packets")) || !query.next())
            outcome = Outcome<Done>::failure(Db::errorOf(query));
        else if (!query.value(0).isNull())
            _lastId = query.value(0).toLongLong();
        if (outcome.ok() && query.exec(QStringLiteral("PRAGMA page_size")) && query.next())
            _pageSize = std::max<qint64>(512, query.value(0).toLongLong());
        if (outcome.ok() && query.exec(QStringLiteral("SELECT count(*) FROM unindexed")) &&
            query.next())
            _unindexed = query.value(0).toLongLong();
    }
    // Any failure closes the connection and drops the statements prepared so far.
    if (!outcome.ok()) {
        _close();
        return outcome;
    }
    _open = true;
    if (_limitTimer)
        _limitTimer->start();
    // Opening applies the limits.
    QMetaObject::invokeMethod(
            &context, [this] { applyLimits(); }, Qt::QueuedConnection);
    return outcome;
}

void HistoryStore::Writer::_close()
{
    // The queries are released before the connection is closed and removed.
    _insertPacket.reset();
    _insertBody.reset();
    _insertAnswer.reset();
    _insertPackets.reset();
    _insertBodies.reset();
    _insertAnswers.reset();
    _lastInRange.reset();
    _nextDup.reset();
    _db.close();
    _db = QSqlDatabase();
    if (QSqlDatabase::contains(_connection))
        QSqlDatabase::removeDatabase(_connection);
    _open = false;
    _pruning = false;
    if (_limitTimer)
        _limitTimer->stop();
}

void HistoryStore::Writer::_fail(const QString &reason)
{
    // Undoes a transaction left open; its own error is ignored.
    if (_open)
        _exec(QStringLiteral("ROLLBACK"));
    _close();
    // Only the first failure is reported; later ones just close.
    if (_failed)
        return;
    _failed = true;
    // From here `record` and `recordAnswer` refuse items.
    _store._recording = false;
    {
        std::lock_guard lock(_store._mutex);
        _store._failure = reason;
        // Nothing more is recorded: a source held back goes on.
        _store._giveRoomLocked(true);
    }
    // An import would read its file on for nothing.
    _store._importCancelled = true;
    _store._importSpace.notify_all();
    _store._diagnostics.write(QStringLiteral("History stopped: ") + reason);
    QMetaObject::invokeMethod(
            &_store, [store = &_store, reason] { Q_EMIT store->failed(reason); },
            Qt::QueuedConnection);
}

Outcome<qint64> HistoryStore::Writer::_freeId(qint64 us)
{
    // Ids follow the received time; packets of one millisecond take the next serials.
    for (qint64 base = idOf(us);; base += qint64(1) << Db::serialBits) {
        if (base > _lastId)
            return Outcome<qint64>::success(base);
        // Most often the newest row is of this millisecond (packets come many to one): every id
        // above it is free, and no row of the millisecond is looked for.
        const qint64 end = base + (qint64(1) << Db::serialBits) - 1;
        if (_lastId < end)
            return Outcome<qint64>::success(_lastId + 1);
        // Every id of this millisecond is taken: the next millisecond is tried.
        if (_lastId == end)
            continue;
        // `_lastId` is beyond this millisecond (a packet of an older time): the file is asked for
        // the highest id in the millisecond's range.
        _lastInRange->addBindValue(base);
        _lastInRange->addBindValue(base + (qint64(1) << Db::serialBits) - 1);
        if (!_lastInRange->exec() || !_lastInRange->next())
            return Outcome<qint64>::failure(Db::errorOf(*_lastInRange));
        const QVariant last = _lastInRange->value(0);
        // The statement is released before the next one runs.
        _lastInRange->finish();
        if (last.isNull())
            return Outcome<qint64>::success(base);
        // A millisecond whose last id is taken counts as full, even if ids below it are free.
        if (last.toLongLong() < base + (qint64(1) << Db::serialBits) - 1)
            return Outcome<qint64>::success(last.toLongLong() + 1);
    }
}

HistoryStore::Writer::Row HistoryStore::Writer::_rowOf(const Packet &packet) const
{
    Row row;
    row.packet = &packet;
    row.raw = packet.rawBytes();
    // The time stamp and the source are part of the digest, so equal bytes from another source or
    // time make another key.
    row.digest = Db::digest(packet.timestamp(), packet.sourceIp(), row.raw);
    const std::optional<Db::ReceivedTime> received = Db::parseTimestamp(packet.timestamp());
    if (received) {
        row.received = *received;
    } else {
        // Not a time stamp the program makes: kept at the time it is written.
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(_store._environment.clock());
        row.received = Db::ReceivedTime {now.toMSecsSinceEpoch() * 1000, now.offsetFromUtc()};
    }
    // The parsed fields give the message type, control ID, version and patient columns that
    // searches filter on.
    row.fields = Db::fieldsOf(packet.rawData());
    return row;
}

void HistoryStore::Writer::_setPacketValues(Db::Statement &insert, int at, const Row &row,
                                            qint64 id, int dup)
{
    const Packet &packet = *row.packet;
    // The order must match the column list of both packet inserts; `at` is the row's offset into a
    // run statement.
    insert[at++] = id;
    insert[at++] = row.received.us;
    insert[at++] = row.received.utcOffsetSeconds;
    insert[at++] = text(packet.timestamp());
    insert[at++] = text(packet.protocol());
    insert[at++] = packet.overTls() ? 1 : 0;
    insert[at++] = text(packet.sourceIp());
    insert[at++] = row.raw.size();
    // No version, or no error message, binds NULL.
    insert[at++] = packet.version() ? text(*packet.version()) : QVariant();
    insert[at++] = packet.isValid() ? 1 : 0;
    insert[at++] = packet.errorMessage() ? text(*packet.errorMessage()) : QVariant();
    insert[at++] = text(row.fields.messageType);
    insert[at++] = text(row.fields.controlId);
    insert[at++] = text(row.fields.version);
    insert[at++] = text(row.fields.patientId);
    insert[at++] = text(row.fields.patientName);
    insert[at++] = row.digest;
    insert[at++] = dup;
}

Outcome<bool> HistoryStore::Writer::_insert(const Row &row, int dup,
                                            const std::optional<HistoryAnswer> &answer, qint64 *id)
{
    // The id is chosen before the insert, so a rejected insert takes no id.
    const Outcome<qint64> free = _freeId(row.received.us);
    if (!free.ok())
        return Outcome<bool>::failure(free.error());
    Db::Statement &insert = *_insertPacket;
    _setPacketValues(insert, 0, row, free.value(), dup);
    if (!insert.exec())
        return Outcome<bool>::failure(Db::errorOf(insert.query()));
    // Zero rows changed: the (digest, dup) key is taken; false, nothing written.
    if (insert.query().numRowsAffected() == 0)
        return Outcome<bool>::success(false);
    Db::Statement &body = *_insertBody;
    body[0] = free.value();
    body[1] = bytes(row.raw);
    if (!body.exec())
        return Outcome<bool>::failure(Db::errorOf(body.query()));
    // The new row counts towards those waiting for the full-text index.
    ++_unindexed;
    // A packet of an older time may take an id below `_lastId`, which then stays.
    _lastId = std::max(_lastId, free.value());
    if (answer) {
        const Outcome<Done> stored = _storeAnswer(free.value(), *answer);
        if (!stored.ok())
            return Outcome<bool>::failure(stored.error());
    }
    *id = free.value();
    return Outcome<bool>::success(true);
}

Outcome<bool> HistoryStore::Writer::_insertRun(const std::vector<const Item *> &items,
                                               const std::vector<Row> &rows)
{
    // Saved so that ids chosen for a run that fails are not counted as taken.
    const qint64 lastBefore = _lastId;
    // Every row of a run goes in with dup 0; a clash sends them all to `_recordOne`.
    std::array<qint64, runRows> ids {};
    Db::Statement &packets = *_insertPackets;
    for (int i = 0; i < runRows; ++i) {
        const Outcome<qint64> free = _freeId(rows[i].received.us);
        if (!free.ok()) {
            _lastId = lastBefore;
            return Outcome<bool>::failure(free.error());
        }
        ids[i] = free.value();
        // Raised for each row, so the next row of the same millisecond takes the next serial
        // without asking the file.
        _lastId = std::max(_lastId, ids[i]);
        _setPacketValues(packets, i * packetColumns, rows[i], ids[i], 0);
    }
    if (!packets.exec()) {
        // A key taken (the statement then changed nothing, and the transaction goes on), or the
        // ids found for older times colliding among themselves: the rows go one by one, which
        // counts identical packets and looks for each id in the file. Any other failure, such as a
        // full disk, is the batch's.
        _lastId = lastBefore;
        const QSqlError error = packets.query().lastError();
        // The low byte of SQLite's extended result code is its primary code.
        if ((error.nativeErrorCode().toInt() & 0xff) == 19) // SQLITE_CONSTRAINT
            return Outcome<bool>::success(false);
        return Outcome<bool>::failure(Db::errorOf(packets.query()));
    }
    Db::Statement &bodies = *_insertBodies;
    // One multi-row answer statement only when every packet of the run has an answer; otherwise
    // each answer goes alone.
    bool allAnswered = true;
    for (int i = 0; i < runRows; ++i) {
        bodies[qsizetype(2) * i] = ids[i];
        bodies[qsizetype(2) * i + 1] = bytes(rows[i].raw);
        allAnswered = allAnswered && items[i]->answer.has_value();
    }
    if (!bodies.exec())
        return Outcome<bool>::failure(Db::errorOf(bodies.query()));
    _unindexed += runRows;
    if (allAnswered) {
        Db::Statement &answers = *_insertAnswers;
        for (int i = 0; i < runRows; ++i) {
            const HistoryAnswer &answer = *items[i]->answer;
            answers[qsizetype(4) * i] = ids[i];
            answers[qsizetype(4) * i + 1] = bytes(answer.bytes);
            answers[qsizetype(4) * i + 2] = text(answer.code);
            answers[qsizetype(4) * i + 3] = answer.sentUs;
        }
        if (!answers.exec())
            return Outcome<bool>::failure(Db::errorOf(answers.query()));
    } else {
        for (int i = 0; i < runRows; ++i) {
            if (!items[i]->answer)
                continue;
            const Outcome<Done> stored = _storeAnswer(ids[i], *items[i]->answer);
            if (!stored.ok())
                return Outcome<bool>::failure(stored.error());
        }
    }
    // Remembered only after all three tables are written.
    for (int i = 0; i < runRows; ++i)
        _remember(items[i]->packet, ids[i]);
    return Outcome<bool>::success(true);
}

Outcome<Done> HistoryStore::Writer::_storeAnswer(qint64 id, const HistoryAnswer &answer)
{
    Db::Statement &insert = *_insertAnswer;
    insert[0] = id;
    insert[1] = bytes(answer.bytes);
    insert[2] = text(answer.code);
    insert[3] = answer.sentUs;
    if (!insert.exec())
        return Outcome<Done>::failure(Db::errorOf(insert.query()));
    return Outcome<Done>::success(Done {});
}

// Keeps the batch's order: live packets gather into runs, and an answer-only item first writes
// what has gathered.
Outcome<Done> HistoryStore::Writer::_recordLive(const std::deque<Item> &batch)
{
    std::vector<const Item *> items;
    std::vector<Row> rows;
    items.reserve(runRows);
    rows.reserve(runRows);
    // The packets gathered so far: a whole run in one statement per table, else one by one.
    const auto write = [&]() -> Outcome<Done> {
        Outcome<bool> run = Outcome<bool>::success(false);
        // Only a full run goes in one statement; a shorter rest, or a run refused, goes one by
        // one.
        if (qsizetype(rows.size()) == runRows)
            run = _insertRun(items, rows);
        // Skipped when the run went in (true); a failure stops it too.
        for (std::size_t i = 0; run.ok() && !run.value() && i < rows.size(); ++i) {
            const Outcome<Done> one = _recordOne(*items[i], rows[i]);
            if (!one.ok())
                run = Outcome<bool>::failure(one.error());
        }
        items.clear();
        rows.clear();
        return run.ok() ? Outcome<Done>::success(Done {}) : Outcome<Done>::failure(run.error());
    };
    for (const Item &item : batch) {
        if (item.answerOnly) {
            // Its packet may be among those gathered: they go first.
            Outcome<Done> outcome = write();
            if (!outcome.ok())
                return outcome;
            // Found by address, then confirmed by locking the weak pointer; an answer whose packet
            // left the window, or was never written, is dropped.
            const auto found = _recent.constFind(item.packet.get());
            if (found == _recent.constEnd() || found->packet.lock() != item.packet)
                continue;
            outcome = _storeAnswer(found->id, *item.answer);
            if (!outcome.ok())
                return outcome;
            continue;
        }
        items.push_back(&item);
        rows.push_back(_rowOf(*item.packet));
        if (qsizetype(rows.size()) == runRows) {
            Outcome<Done> outcome = write();
            if (!outcome.ok())
                return outcome;
        }
    }
    return write();
}

Outcome<Done> HistoryStore::Writer::_recordOne(const Item &item, const Row &row)
{
    qint64 id = 0;
    Outcome<bool> inserted = _insert(row, 0, item.answer, &id);
    // The first try is with dup 0; when that key is taken, the next dup is asked for and tried
    // once.
    if (inserted.ok() && !inserted.value()) {
        // The same packet, time and source again (two identical messages within a
        // microsecond): the next count.
        _nextDup->addBindValue(row.digest);
        if (!_nextDup->exec() || !_nextDup->next())
            return Outcome<Done>::failure(Db::errorOf(*_nextDup));
        const int dup = _nextDup->value(0).toInt();
        _nextDup->finish();
        inserted = _insert(row, dup, item.answer, &id);
    }
    if (!inserted.ok())
        return Outcome<Done>::failure(inserted.error());
    // False from the second try leaves the packet unwritten and unremembered.
    if (inserted.value())
        _remember(item.packet, id);
    return Outcome<Done>::success(Done {});
}

Outcome<bool> HistoryStore::Writer::_recordImported(const Packet &packet)
{
    const Row row = _rowOf(packet);
    // A new time stamp starts a new run of counts.
    if (packet.timestamp() != _runTimestamp) {
        _runTimestamp = packet.timestamp();
        _runCounts.clear();
    }
    // For example, three identical packets of one time stamp get dup 0, 1 and 2; importing the
    // same file again gives the same keys, which are refused and counted as known.
    const int dup = _runCounts[row.digest]++;
    qint64 id = 0;
    return _insert(row, dup, std::nullopt, &id);
}

void HistoryStore::Writer::_remember(const std::shared_ptr<const Packet> &packet, qint64 id)
{
    // The oldest key goes first once `recentPackets` are held.
    if (_recentOrder.size() >= std::size_t(recentPackets)) {
        _recent.remove(_recentOrder.front());
        _recentOrder.pop_front();
    }
    // A packet remembered again keeps its place in the order; only its id changes.
    if (!_recent.contains(packet.get()))
        _recentOrder.push_back(packet.get());
    _recent.insert(packet.get(), Recent {id, packet});
}

void HistoryStore::Writer::_flush()
{
    std::deque<Item> batch;
    std::deque<ImportItem> imports;
    qint64 dropped = 0;
    bool more = false;
    {
        std::lock_guard lock(_store._mutex);
        // One transaction takes a batch at most: the rest follows in the next one, right after.
        std::deque<Item> &pending = _store._pending;
        // The whole queue when it fits one batch; else its first `batchRows` items, with their
        // bytes taken off one by one, as `_enqueue` added them.
        if (qsizetype(pending.size()) <= HistoryStore::batchRows) {
            batch.swap(pending);
            _store._pendingBytes = 0;
        } else {
            for (int i = 0; i < HistoryStore::batchRows; ++i) {
                const Item &item = pending.front();
                _store._pendingBytes -= (item.answerOnly ? 0 : item.packet->rawText().size()) +
                        (item.answer ? item.answer->bytes.size() : 0);
                batch.push_back(std::move(pending.front()));
                pending.pop_front();
            }
        }
        // Cleared so that the next queued item arms the timer or posts a flush again.
        _store._timerArmed = false;
        _store._flushPosted = false;
        // The queue just shrank: a source held back may go on once it is below half the hold size.
        _store._giveRoomLocked();
        const qsizetype take = std::min(importSlice, qsizetype(_store._imports.size()));
        for (qsizetype i = 0; i < take; ++i) {
            imports.push_back(std::move(_store._imports.front()));
            _store._imports.pop_front();
        }
        more = !_store._imports.empty() || !pending.empty();
        // The count of dropped items is taken and reset under the mutex, and reported outside it.
        dropped = _store._dropped;
        _store._dropped = 0;
    }
    // An import thread waiting for room may go on.
    _store._importSpace.notify_all();
    if (_batchTimer)
        _batchTimer->stop();
    if (dropped > 0)
        _store._diagnostics.write(
                QStringLiteral("History queue full, dropped %1 packets").arg(dropped));

    std::optional<QString> importEnd;
    qint64 written = 0;
    // A failed writer writes nothing: the items taken are discarded, though still counted as done.
    if (!_failed && (!batch.empty() || !imports.empty())) {
        Outcome<Done> outcome = _ensureOpen();
        // `BEGIN IMMEDIATE` takes the write lock at once, so the transaction cannot fail later for
        // want of it.
        if (outcome.ok())
            outcome = _exec(QStringLiteral("BEGIN IMMEDIATE"));
        if (outcome.ok() && !batch.empty()) {
            // Restarts the quiet period that indexing waits for.
            _sinceLive.start();
            outcome = _recordLive(batch);
            for (const Item &item : batch)
                written += item.answerOnly ? 0 : 1;
        }
        // The totals change on a copy, adopted only after the commit.
        HistoryImportResult import = _import;
        for (auto item = imports.begin(); outcome.ok() && item != imports.end(); ++item) {
            if (!item->packet) {
                // The end marker completes the import once this transaction is over.
                importEnd = item->error;
                continue;
            }
            const Outcome<bool> added = _recordImported(*item->packet);
            if (!added.ok()) {
                outcome = Outcome<Done>::failure(added.error());
                break;
            }
            ++import.read;
            // True: a new row; false: the key was taken, a packet the history already had.
            ++(added.value() ? import.added : import.known);
            written += added.value() ? 1 : 0;
        }
        if (outcome.ok())
            outcome = _exec(QStringLiteral("COMMIT"));
        if (outcome.ok()) {
            const bool progressed = import.read != _import.read;
            _import = import;
            if (written > 0)
                QMetaObject::invokeMethod(
                        &_store, [store = &_store, written] { Q_EMIT store->written(written); },
                        Qt::QueuedConnection);
            if (progressed)
                QMetaObject::invokeMethod(
                        &_store,
                        [store = &_store, read = import.read] {
                            Q_EMIT store->importProgress(read);
                        },
                        Qt::QueuedConnection);
            // The size limit is looked at after every batch: a busy listener fills a file
            // much faster than the hourly check.
            const Outcome<qint64> used = _usedBytes();
            // Only when the file is over the size limit.
            if (used.ok() && used.value() > qint64(_config().maxMb) * 1024 * 1024)
                applyLimits();
        } else {
            // `_fail` rolls back, so nothing of the batch stays, and the import's totals keep
            // their last committed values.
            _fail(outcome.error());
        }
    }
    if (_failed) {
        // A writer that failed, now or earlier, still completes an import whose end it took, with
        // the failure as its error.
        for (const ImportItem &item : imports) {
            if (!item.packet)
                importEnd = item.error;
        }
    }
    if (importEnd) {
        HistoryImportResult result = _import;
        result.error =
                _failed ? QStringLiteral("History stopped: ") + _store.failure() : *importEnd;
        // The import's state is cleared for the next one.
        _import = HistoryImportResult {};
        _runTimestamp.clear();
        _runCounts.clear();
        QMetaObject::invokeMethod(
                &_store, [store = &_store, result] { store->_finishImport(result); },
                Qt::QueuedConnection);
    }
    {
        std::lock_guard lock(_store._mutex);
        // Counts the items taken even when they were not written, so `waitForWrites` returns in
        // every case.
        _store._done += batch.size();
        // Something left over gets a flush queued right away, unless one is queued already.
        if (more && !_store._flushPosted) {
            _store._flushPosted = true;
            QMetaObject::invokeMethod(
                    &context, [this] { flush(); }, Qt::QueuedConnection);
        }
    }
    _store._idle.notify_all();
    // Indexing is queued, or deferred again, after every flush.
    _queueIndexing();
}

// Indexing waits while packets are pending, and while they keep coming (up to the backlog): each
// flush queues it again.
void HistoryStore::Writer::_queueIndexing()
{
    if (_indexQueued || _unindexed <= 0 || _failed || _stopped || !_open)
        return;
    // While packets came within the last second and the backlog is below `indexBacklog`, indexing
    // waits. For example, 300 ms after a batch, the quiet timer is set for 700 ms.
    if (_sinceLive.isValid() && _unindexed < indexBacklog) {
        const qint64 quiet = _sinceLive.elapsed();
        if (quiet < indexQuietMs) {
            if (_quietTimer && !_quietTimer->isActive())
                _quietTimer->start(int(indexQuietMs - quiet));
            return;
        }
    }
    _indexQueued = true;
    QMetaObject::invokeMethod(
            &context,
            [this] {
                // Cleared first, so the `_queueIndexing` below can queue the next slice.
                _indexQueued = false;
                {
                    std::lock_guard lock(_store._mutex);
                    // Packets are queued: their flush comes first and queues indexing again when
                    // done.
                    if (!_store._pending.empty())
                        return;
                }
                _indexSlice();
                _queueIndexing();
            },
            Qt::QueuedConnection);
}

// One transaction of indexing, newest rows first: they are the ones most searched for.
void HistoryStore::Writer::_indexSlice()
{
    if (_failed || _stopped || !_open || _unindexed <= 0)
        return;
    Outcome<Done> outcome = _exec(QStringLiteral("BEGIN IMMEDIATE"));
    QSqlQuery rows(_db);
    rows.setForwardOnly(true);
    QSqlQuery add(_db);
    qint64 indexed = 0;
    qint64 lowest = 0;
    if (outcome.ok()) {
        // The newest `indexSlice` ids waiting for the index, each joined to its body.
        rows.prepare(QStringLiteral("SELECT b.id, b.raw FROM (SELECT id FROM unindexed ORDER BY "
                                    "id DESC LIMIT ?) AS u CROSS JOIN bodies AS b ON b.id = u.id"));
        rows.addBindValue(indexSlice);
        add.prepare(QStringLiteral("INSERT INTO bodies_text(rowid, words) VALUES (?, ?)"));
        if (!rows.exec())
            outcome = Outcome<Done>::failure(Db::errorOf(rows));
    }
    while (outcome.ok() && rows.next()) {
        // The last row read is taken as the lowest id of the slice.
        lowest = rows.value(0).toLongLong();
        add.bindValue(0, lowest);
        add.bindValue(1, Db::indexText(rows.value(1).toByteArray()));
        if (!add.exec())
            outcome = Outcome<Done>::failure(Db::errorOf(add));
        // Counted even when the insert failed; the failure ends the loop and rolls back the slice.
        ++indexed;
    }
    rows.finish();
    if (outcome.ok() && indexed > 0) {
        QSqlQuery done(_db);
        // Every waiting id at or above the lowest is one of the slice, since the slice holds the
        // newest.
        done.prepare(QStringLiteral("DELETE FROM unindexed WHERE id >= ?"));
        done.addBindValue(lowest);
        if (!done.exec())
            outcome = Outcome<Done>::failure(Db::errorOf(done));
    }
    if (outcome.ok())
        outcome = _exec(QStringLiteral("COMMIT"));
    if (!outcome.ok()) {
        _fail(outcome.error());
        return;
    }
    // Limits and deletions take unindexed rows away too: past the last slice, the true count.
    _unindexed = indexed < indexSlice ? 0 : _unindexed - indexed;
}

// Deletes the oldest rows, at most `count` of them below `below`, taking their words out of the
// full-text index first (it holds no text of its own to find them by). Inside a transaction.
Outcome<qint64> HistoryStore::Writer::_removeOldest(qint64 below, qint64 count)
{
    // The first `count` packet ids below `below`, oldest first, with their bodies; the third
    // column is true when the row is already in the full-text index.
    QSqlQuery rows(_db);
    rows.setForwardOnly(true);
    rows.prepare(QStringLiteral(
            "SELECT o.id, b.raw, u.id IS NULL FROM (SELECT id FROM packets WHERE id < ? ORDER BY "
            "id LIMIT ?) AS o CROSS JOIN bodies AS b ON b.id = o.id LEFT JOIN unindexed AS u ON "
            "u.id = o.id"));
    rows.addBindValue(below);
    rows.addBindValue(count);
    if (!rows.exec())
        return Outcome<qint64>::failure(Db::errorOf(rows));
    QSqlQuery forget(_db);
    // The full-text 'delete' command takes the row's words out of the index; it needs the same
    // text that was indexed, so the body is turned into it again.
    forget.prepare(QStringLiteral("INSERT INTO bodies_text(bodies_text, rowid, words) VALUES "
                                  "('delete', ?, ?)"));
    qint64 highest = 0;
    qint64 found = 0;
    while (rows.next()) {
        highest = rows.value(0).toLongLong();
        ++found;
        // A row still waiting for the index has no words in it to take out.
        if (!rows.value(2).toBool())
            continue;
        forget.bindValue(0, highest);
        forget.bindValue(1, Db::indexText(rows.value(1).toByteArray()));
        if (!forget.exec())
            return Outcome<qint64>::failure(Db::errorOf(forget));
    }
    rows.finish();
    if (found == 0)
        return Outcome<qint64>::success(0);
    // They are the oldest rows: every row up to the last of them.
    QSqlQuery remove(_db);
    // Also catches every row below the highest one found, which are all among those found because
    // they are the oldest.
    remove.prepare(QStringLiteral("DELETE FROM packets WHERE id <= ?"));
    remove.addBindValue(highest);
    if (!remove.exec())
        return Outcome<qint64>::failure(Db::errorOf(remove));
    return Outcome<qint64>::success(remove.numRowsAffected());
}

Outcome<qint64> HistoryStore::Writer::_usedBytes()
{
    QSqlQuery query(_db);
    if (!query.exec(QStringLiteral("PRAGMA page_count")) || !query.next())
        return Outcome<qint64>::failure(Db::errorOf(query));
    const qint64 pages = query.value(0).toLongLong();
    if (!query.exec(QStringLiteral("PRAGMA freelist_count")) || !query.next())
        return Outcome<qint64>::failure(Db::errorOf(query));
    // Pages in use times the page size. For example, 1000 pages with 200 free at 4096 bytes each
    // give 3,276,800 bytes.
    return Outcome<qint64>::success((pages - query.value(0).toLongLong()) * _pageSize);
}

void HistoryStore::Writer::applyLimits()
{
    if (_failed || _stopped)
        return;
    if (!_open) {
        const HistoryConfig config = _config();
        // Recording off and no file: nothing is opened, so no empty file is created.
        if (!config.enabled && (_path.isEmpty() || !QFileInfo::exists(_path)))
            return;
        // Opening applies the limits in turn.
        const Outcome<Done> opened = _ensureOpen();
        // Opening queues `applyLimits` again, which then finds the file open and prunes.
        if (!opened.ok())
            _fail(opened.error());
        return;
    }
    // A series already running goes on; it is not restarted.
    if (_pruning)
        return;
    _pruning = true;
    _pruned = 0;
    _pruneSlice();
}

// One transaction of the limits: the rows past the age limit, else (once the size limit is
// passed) the oldest rows until the file is a tenth below it. Slices are small, and the next one
// is queued behind the batches waiting meanwhile.
void HistoryStore::Writer::_pruneSlice()
{
    if (_failed || !_open) {
        _pruning = false;
        return;
    }
    const HistoryConfig config = _config();
    const qint64 nowUs = _store._environment.clock() * 1000;
    // The first id of the millisecond `days` days ago: every row below it is past the age limit.
    const qint64 cutoff = idOf(nowUs - qint64(config.days) * microsPerDay);
    const qint64 limit = qint64(config.maxMb) * 1024 * 1024;
    Outcome<Done> outcome = _exec(QStringLiteral("BEGIN IMMEDIATE"));
    qint64 deleted = 0;
    QSqlQuery query(_db);
    const auto remove = [&](qint64 below, qint64 count) {
        const Outcome<qint64> removed = _removeOldest(below, count);
        if (!removed.ok())
            outcome = Outcome<Done>::failure(removed.error());
        else
            deleted = removed.value();
    };
    if (outcome.ok())
        remove(cutoff, pruneSlice);
    if (outcome.ok() && deleted == 0) {
        const Outcome<qint64> used = _usedBytes();
        if (!used.ok())
            outcome = Outcome<Done>::failure(used.error());
        else if (used.value() > limit)
            _shrinking = true;
        // The goal is 90% of the limit. For example, 100 MiB is 104,857,600 bytes, with a goal of
        // 94,371,840.
        const qint64 target = limit - limit / 10;
        if (outcome.ok() && _shrinking && used.value() > target) {
            qint64 rows = 0;
            if (query.exec(QStringLiteral("SELECT count(*) FROM packets")) && query.next())
                rows = query.value(0).toLongLong();
            query.finish();
            if (rows > 0) {
                // The average row size estimates how many rows to delete. For example, 104,857,600
                // bytes in 100,000 rows is about 1048.6 each, and 10,485,760 bytes to shed makes
                // 10,000 rows, clamped to `pruneSlice`.
                const double perRow = double(used.value()) / double(rows);
                // Any row may go, the oldest first.
                remove(std::numeric_limits<qint64>::max(),
                       std::clamp<qint64>(qint64(std::ceil(double(used.value() - target) / perRow)),
                                          1, pruneSlice));
            }
        }
    }
    query.finish();
    if (outcome.ok())
        outcome = _exec(QStringLiteral("COMMIT"));
    if (!outcome.ok()) {
        _fail(outcome.error());
        return;
    }
    // Rows went: the next slice is queued behind the jobs waiting meanwhile, such as new batches.
    if (deleted > 0) {
        _pruned += deleted;
        QMetaObject::invokeMethod(
                &context, [this] { _pruneSlice(); }, Qt::QueuedConnection);
        return;
    }
    // Nothing more to delete: the series ends.
    _pruning = false;
    _shrinking = false;
    if (_pruned > 0) {
        // The freed pages go back to the disk, and the log that moving them wrote with them.
        _exec(QStringLiteral("PRAGMA incremental_vacuum"));
        _exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
}

Outcome<Done> HistoryStore::Writer::deleteAll()
{
    {
        std::lock_guard lock(_store._mutex);
        // Discarded items count as done, so `waitForWrites` returns.
        _store._done += _store._pending.size();
        _store._pending.clear();
        _store._pendingBytes = 0;
        _store._giveRoomLocked();
        // An import's packets go too; its end still completes it.
        std::deque<ImportItem> kept;
        // Only end markers stay, so the import still completes and the user gets its result.
        for (ImportItem &item : _store._imports) {
            if (!item.packet)
                kept.push_back(std::move(item));
        }
        _store._imports.swap(kept);
    }
    _store._importSpace.notify_all();
    _store._idle.notify_all();
    // The connection closes before its files are removed.
    _close();
    // The in-memory state returns to that of an empty history.
    _lastId = std::numeric_limits<qint64>::min();
    _unindexed = 0;
    _recent.clear();
    _recentOrder.clear();
    if (!_path.isEmpty()) {
        // The database and every side file SQLite may keep next to it.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"),
                                      QStringLiteral("-journal")}) {
            QFile file(_path + suffix);
            // The first file that cannot be removed stops the deletion; the files after it stay.
            if (file.exists() && !file.remove())
                return Outcome<Done>::failure(
                        QStringLiteral("Cannot delete %1: %2")
                                .arg(QDir::toNativeSeparators(file.fileName()),
                                     file.errorString()));
        }
    }
    // After a successful deletion the failure is forgotten, and the next batch creates a new file.
    reset();
    return Outcome<Done>::success(Done {});
}
