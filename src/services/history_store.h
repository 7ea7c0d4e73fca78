#pragma once

#include "services/environment.h"
#include "services/history_types.h"
#include "services/outcome.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class Diagnostics;
class Packet;
class QThread;

// The history: every packet handed to it (and the answer sent for it) kept in one SQLite file,
// "history.sqlite" in the environment's history folder, searchable across restarts.
//
// Writes go to a thread of the store's own in batched transactions: a batch at most every
// `batchInterval` or `batchRows` packets, so the caller (the interface thread, or the listener's
// thread) never waits for the disk. A killed program loses at most the batch not yet written and
// never a committed one; the file stays whole (write-ahead log). A file that cannot be opened or a
// full disk stops recording with one `failed` signal and one diagnostic line ("History stopped:
// ..."), and nothing else is disturbed; enabling the history again, or deleting it, tries anew.
//
// A row's words go into the full-text index apart from its writing, when the writer has nothing
// else to do (indexing costs more than writing); until then a word search reads the row's text.
//
// Reads (searches, counts, stored packets) go to a second thread with a connection of its own,
// beside the writer, and complete on the requester's loop. The age and size limits are applied
// when the file opens, every `historyCheckIntervalMs` of the environment, and the size limit after
// every batch; the oldest rows go first.
class HistoryStore final : public QObject
{
    Q_OBJECT
public:
    static constexpr int batchIntervalMs = 100;
    static constexpr int batchRows = 2000;
    // Recorded packets not yet written never hold more than this; past it the newest are dropped
    // (one diagnostic line says how many) so that a disk slower than the network cannot grow the
    // process without bound.
    static constexpr qsizetype maxPendingBytes = qsizetype(128) * 1024 * 1024;
    // Past this many, `record` asks its caller to hold its source back; the room callback says
    // when the writer has brought them under half of it again. A listener that holds its reading
    // meanwhile loses nothing to the drop above.
    static constexpr qsizetype holdPendingBytes = maxPendingBytes / 2;

    // Made on the interface thread. Opens the file at once when `config` enables the history or
    // a file is there (to apply the limits). `diagnostics` must outlive the store.
    HistoryStore(const Environment &environment, Diagnostics &diagnostics,
                 const HistoryConfig &config = {}, QObject *parent = nullptr);
    // Writes what was recorded, ends an import, then ends both threads.
    ~HistoryStore() override;

    const HistoryConfig &config() const { return _config; }
    // Takes new settings; changed limits are applied at once. Limits below 1 count as 1.
    void setConfig(const HistoryConfig &config);
    // Enabled and not stopped by a failure.
    bool isRecording() const { return _recording.load(std::memory_order_relaxed); }
    // Why recording stopped; empty while it has not.
    QString failure() const;

    // The database file in the platform's own form, for the settings page; empty when the
    // platform gives no folder for it.
    QString filePath() const;
    // Bytes on disk: the file and its write-ahead log.
    qint64 fileSize() const;

    // Any thread; returns at once. Ignored while not recording. True when the packets waiting
    // for the writer have passed `holdPendingBytes`: the caller should send no more until the
    // room callback is called.
    bool record(std::shared_ptr<const Packet> packet,
                std::optional<HistoryAnswer> answer = std::nullopt);
    // Called, on the writer's thread and under the store's lock (so it must only post), once
    // after a record asked to hold: when the writer has made room, or recording stopped.
    void setRoomCallback(std::function<void()> callback);
    // The answer to a packet recorded earlier (any thread): stored with it, as long as it is
    // among the last few thousand recorded.
    void recordAnswer(std::shared_ptr<const Packet> packet, HistoryAnswer answer);

    // Reads an auto-log, a text export or a JSON export into the history, each packet once (a
    // repeated import adds nothing); one import at a time. Works whether or not recording is on.
    void importFile(const QString &path, QObject *context, Completion<HistoryImportResult> done);
    // Stops a running import after the packets read so far.
    void cancelImport();
    bool isImporting() const;

    // Deletes the whole history: the file goes, and a new one is made when something is next
    // written. What was recorded and not yet written goes too.
    void deleteAll(QObject *context, Completion<Done> done);
    // Applies the age and size limits now (they also run on their own).
    void applyLimits();

    // A request's cancellation: set it and the reader drops the request between two steps.
    using Cancellation = std::shared_ptr<std::atomic<bool>>;
    // Up to `limit` rows matching `query` below `cursor` (none: from the newest), newest first.
    void findPage(const HistoryQuery &query, std::optional<qint64> cursor, int limit,
                  Cancellation cancellation, QObject *context, Completion<HistoryPage> done);
    // How many rows match `query`.
    void count(const HistoryQuery &query, Cancellation cancellation, QObject *context,
               Completion<qint64> done);
    // The stored packets with these ids, whole, in that order.
    void loadRecords(const QList<qint64> &ids, QObject *context,
                     Completion<QList<HistoryRecord>> done);

    // Blocks until everything recorded before the call is written or dropped (tests, benchmarks).
    void waitForWrites();
    // Blocks until the full-text index holds every row written (tests, benchmarks). Rows are
    // indexed apart from their writing, when the writer has nothing else to do; until then a
    // word search reads their text instead.
    void waitForIndex();

Q_SIGNALS:
    // Recording stopped; emitted once per stop.
    void failed(const QString &reason);
    // A batch was committed: `rows` packets were added to the file.
    void written(qint64 rows);
    // The whole history was deleted.
    void cleared();
    // An import has taken in this many packets so far.
    void importProgress(qint64 packets);

private:
    class Writer;
    class Reader;
    struct Item
    {
        std::shared_ptr<const Packet> packet;
        std::optional<HistoryAnswer> answer;
        // Only the answer, for a packet recorded earlier.
        bool answerOnly = false;
    };
    struct ImportItem
    {
        std::shared_ptr<const Packet> packet; // none: the end of the file
        QString error;                        // with the end: why reading stopped
    };

    void _post(std::function<void()> job);
    void _postRead(std::function<void()> job);
    // True: the caller should hold back (see record).
    bool _enqueue(Item item);
    qint64 _holdBytes() const
    {
        return _environment.historyHoldBytes > 0 ? _environment.historyHoldBytes : holdPendingBytes;
    }
    // Calls the room callback when a hold was asked and the pending bytes are under half the
    // hold mark again, or at once with `always`. Under `_mutex`.
    void _giveRoomLocked(bool always = false);
    void _finishImport(const HistoryImportResult &result);
    void _runImport(const QString &path);
    bool _pushImport(ImportItem item);

    const Environment _environment;
    Diagnostics &_diagnostics;
    HistoryConfig _config;
    std::atomic<bool> _recording {false};

    // Shared between the callers, the import thread and the writer.
    mutable std::mutex _mutex;
    std::condition_variable _idle;
    std::condition_variable _importSpace;
    std::deque<Item> _pending;
    qsizetype _pendingBytes = 0;
    // A record asked its caller to hold, and the room callback has not been called since.
    bool _holdAsked = false;
    std::function<void()> _roomCallback;
    qint64 _dropped = 0;
    bool _timerArmed = false;
    bool _flushPosted = false;
    quint64 _queued = 0;
    quint64 _done = 0;
    std::deque<ImportItem> _imports;
    std::atomic<bool> _importCancelled {false};
    HistoryConfig _writerConfig;
    QString _failure;

    std::unique_ptr<Writer> _writer;
    std::unique_ptr<Reader> _reader;
    std::unique_ptr<QThread> _writerThread;
    std::unique_ptr<QThread> _readerThread;
    std::unique_ptr<QThread> _importThread;
    QPointer<QObject> _importContext;
    Completion<HistoryImportResult> _importDone;
    bool _importing = false;
};
