#pragma once

#include "services/diagnostics.h"
#include "services/outcome.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThread;

// The ordered file writer: a QThread of its own, fed by queued calls, runs the jobs in the order
// they were queued, so that the interface loop never waits for the disk. The application's
// AppServices owns the one writer of the process; the thread starts with the first job and ends,
// after writing every queued job, with shutdown() or the writer's destruction.
//
// Appends (the auto-log) open the file in append mode, write, flush to the storage device and
// close; appends to the same file that are pending together go out in one write, in order.
// Replacements (the exports) produce their text on the worker, since building a large export
// would hold the interface loop, and write the whole file atomically. Each job may carry a
// `finish` callback, which runs on the worker thread: it must only hand its outcome over to a
// loop (see loopObject()).
class FileWriter
{
public:
    using Finish = std::function<void(Outcome<Done>)>;
    // Runs on the worker thread: what it reads must not change meanwhile.
    using Produce = std::function<Outcome<QByteArray>()>;

    // Appends pending together never hold more than this; past it the newest are dropped.
    static constexpr qsizetype maxPendingAppendBytes = qsizetype(64) * 1024 * 1024;

    // Created on the thread that runs the interface loop; its lines go to `diagnostics`, which
    // must outlive it.
    // Appends pending together never hold more than `pendingAppendCap` bytes.
    explicit FileWriter(Diagnostics &diagnostics,
                        qsizetype pendingAppendCap = maxPendingAppendBytes);
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;
    // Writes every queued job, then ends the worker thread.
    ~FileWriter();

    // Queues `bytes` to be appended to the file at `path` (created if missing). A failed or short
    // append leaves the file as it was. Past the pending cap the append is dropped at once and
    // `finish` gets a failure; `entries` is how many entries the bytes hold, as a drop counts
    // them.
    void append(const QString &path, QByteArray bytes, Finish finish = {}, qsizetype entries = 1);
    // Queues a job that makes the whole content of the file at `path` (created or replaced) from
    // what `produce` gives; a failure of `produce` leaves the file alone.
    void replace(const QString &path, Produce produce, Finish finish = {});

    // Blocks until every job queued before this call has been carried out.
    void waitUntilIdle();
    // Carries out every queued job and ends the worker thread; a later job starts it again.
    void shutdown();

    // An object living on the interface loop as long as the writer, to which `finish` callbacks
    // post their outcomes.
    QObject *loopObject() const { return _loopObject.get(); }

    // How many writes to the disk the appends took so far (coalescing shows as fewer writes).
    quint64 appendWrites() const;

    // Where the writer's lines go: standard output, and its signal, emitted on the worker thread.
    Diagnostics &diagnostics() const { return _diagnostics; }

private:
    enum class Mode { Append, Replace };
    struct Job
    {
        Mode mode;
        QString path;
        QByteArray bytes;
        Produce produce;
        Finish finish;
    };

    void _enqueue(Job job);
    // On the writer thread: carries out every job queued so far.
    void _drain();

    mutable std::mutex _mutex;
    std::condition_variable _idle;
    std::deque<Job> _queue;
    // A call to _drain() is queued and has not yet taken the queue: later jobs ride along with it.
    bool _drainQueued = false;
    quint64 _queued = 0;
    quint64 _done = 0;
    quint64 _appendWrites = 0;
    qsizetype _pendingAppendBytes = 0;
    const qsizetype _pendingAppendCap;
    qsizetype _droppedAppends = 0;
    // Worker thread only: the last append failed.
    bool _appendFailing = false;
    std::unique_ptr<QThread> _thread;
    // Lives on _thread: the receiver of the queued calls.
    std::unique_ptr<QObject> _worker;
    std::unique_ptr<QObject> _loopObject;
    Diagnostics &_diagnostics;
};
