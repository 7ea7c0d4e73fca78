/*
 * Writes log files on one worker thread in the order their jobs were queued: append and replace
 * put a Job on a queue shared under _mutex, the first job starts the thread, and _run takes the
 * whole queue at once, writes it and hands each job's finish the outcome. _queued and _done count
 * jobs so that waitUntilIdle can wait for what was queued before its call. Appends are unbuffered
 * and synced to the device; replacements go whole through QSaveFile.
 */
#include "services/auto_log_writer.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QSaveFile>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Pushes the written data to storage: _commit on Windows, fdatasync on Linux, which may skip
// metadata not needed to read the data back, and fsync elsewhere; true on success.
bool syncToDevice(int handle)
{
#if defined(Q_OS_WIN)
    return ::_commit(handle) == 0;
#elif defined(Q_OS_LINUX)
    return ::fdatasync(handle) == 0;
#else
    return ::fsync(handle) == 0;
#endif
}

Outcome<Done> appendTo(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Unbuffered: the whole entry goes to the end of the file in one write.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return Outcome<Done>::failure(
                QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.flush())
        return Outcome<Done>::failure(
                QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    // An append reports success only after this sync, so success means the bytes were handed to
    // the device, not only to the system's cache.
    if (!syncToDevice(file.handle()))
        return Outcome<Done>::failure(QStringLiteral("Cannot flush %1 to the disk").arg(path));
    file.close();
    if (file.error() != QFileDevice::NoError)
        return Outcome<Done>::failure(
                QStringLiteral("Cannot close %1: %2").arg(path, file.errorString()));
    return Outcome<Done>::success(Done {});
}

Outcome<Done> replaceWith(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and renames it over the path on commit, so a failed
    // write leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Outcome<Done>::failure(
                QStringLiteral("Cannot create %1: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        return Outcome<Done>::failure(
                QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    return Outcome<Done>::success(Done {});
}

void shutDownWriter()
{
    AutoLogWriter::instance().shutdown();
}

} // namespace

AutoLogWriter &AutoLogWriter::instance()
{
    static AutoLogWriter writer;
    return writer;
}

AutoLogWriter::AutoLogWriter()
    : _loopObject(std::make_unique<QObject>())
{
    // Entries still queued when the application object goes are written before it does.
    if (QCoreApplication::instance())
        qAddPostRoutine(&shutDownWriter);
}

AutoLogWriter::~AutoLogWriter()
{
    shutdown();
}

void AutoLogWriter::append(const QString &path, QByteArray bytes, Finish finish)
{
    _enqueue(Job {Mode::Append, path, std::move(bytes), {}, std::move(finish)});
}

void AutoLogWriter::replace(const QString &path, Produce produce, Finish finish)
{
    _enqueue(Job {Mode::Replace, path, {}, std::move(produce), std::move(finish)});
}

void AutoLogWriter::_enqueue(Job job)
{
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(std::move(job));
        ++_queued;
        // A joined thread is no longer joinable, so a job queued after shutdown starts a fresh
        // worker with _stopping cleared.
        if (!_thread.joinable()) {
            _stopping = false;
            _thread = std::thread([this] { _run(); });
        }
    }
    _wake.notify_one();
}

void AutoLogWriter::waitUntilIdle()
{
    std::unique_lock lock(_mutex);
    // The target is taken under the lock, so jobs queued later are not waited for; _done grows by
    // whole batches and reaches the target once the batch holding the last such job is finished.
    const quint64 target = _queued;
    _idle.wait(lock, [&] { return _done >= target; });
}

quint64 AutoLogWriter::appendWrites() const
{
    std::lock_guard lock(_mutex);
    return _appendWrites;
}

void AutoLogWriter::shutdown()
{
    {
        std::lock_guard lock(_mutex);
        if (!_thread.joinable())
            return;
        _stopping = true;
    }
    _wake.notify_one();
    // The thread drains the queue before it ends.
    _thread.join();
}

void AutoLogWriter::_run()
{
    for (;;) {
        std::deque<Job> batch;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [&] { return _stopping || !_queue.empty(); });
            // Reached only when stopping with an empty queue; with jobs still queued the loop goes
            // on, so shutdown drains them first.
            if (_queue.empty())
                return;
            batch.swap(_queue);
        }

        quint64 appendWrites = 0;
        for (auto first = batch.begin(); first != batch.end();) {
            Outcome<Done> outcome = Outcome<Done>::success(Done {});
            auto last = std::next(first);
            if (first->mode == Mode::Replace) {
                const Outcome<QByteArray> bytes = first->produce();
                outcome = bytes.ok() ? replaceWith(first->path, bytes.value())
                                     : Outcome<Done>::failure(bytes.error());
            } else {
                // Consecutive appends to one file go out together, in order, in one write.
                QByteArray bytes = first->bytes;
                // Append A, append A, replace B, append A gives two writes to A and one
                // replacement of B: only neighbouring appends to the same path merge, so order is
                // kept.
                while (last != batch.end() && last->mode == Mode::Append &&
                       last->path == first->path) {
                    bytes += last->bytes;
                    ++last;
                }
                outcome = appendTo(first->path, bytes);
                ++appendWrites;
            }
            // Every job of a merged group gets the outcome of the one shared write.
            for (; first != last; ++first) {
                if (first->finish)
                    first->finish(outcome);
            }
        }

        {
            std::lock_guard lock(_mutex);
            _done += batch.size();
            _appendWrites += appendWrites;
        }
        _idle.notify_all();
    }
}
