#include "services/file_writer.h"

#include <QFile>
#include <QObject>
#include <QSaveFile>
#include <QThread>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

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
    // On a short or failed write the file is cut back to this length, so that an entry is in
    // the file whole or not at all and the next one is not glued onto a torn one.
    const qint64 before = file.size();
    qint64 written = 0;
    // A short write is followed by one more, which then says why the disk took no more.
    while (written < bytes.size()) {
        const qint64 step = file.write(bytes.constData() + written, bytes.size() - written);
        if (step <= 0)
            break;
        written += step;
    }
    if (written != bytes.size() || !file.flush()) {
        const QString why = file.errorString();
        file.resize(before);
        return Outcome<Done>::failure(QStringLiteral("Cannot write %1: %2").arg(path, why));
    }
    if (!syncToDevice(file.handle())) {
        file.resize(before);
        return Outcome<Done>::failure(QStringLiteral("Cannot flush %1 to the disk").arg(path));
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return Outcome<Done>::failure(
                QStringLiteral("Cannot close %1: %2").arg(path, file.errorString()));
    return Outcome<Done>::success(Done {});
}

Outcome<Done> replaceWith(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Outcome<Done>::failure(
                QStringLiteral("Cannot create %1: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        return Outcome<Done>::failure(
                QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    return Outcome<Done>::success(Done {});
}

} // namespace

FileWriter::FileWriter(Diagnostics &diagnostics, qsizetype pendingAppendCap)
    : _pendingAppendCap(pendingAppendCap > 0 ? pendingAppendCap : maxPendingAppendBytes)
    , _thread(std::make_unique<QThread>())
    , _worker(std::make_unique<QObject>())
    , _loopObject(std::make_unique<QObject>())
    , _diagnostics(diagnostics)
{
    _thread->setObjectName(QStringLiteral("File writer"));
    _worker->moveToThread(_thread.get());
}

FileWriter::~FileWriter()
{
    shutdown();
}

void FileWriter::append(const QString &path, QByteArray bytes, Finish finish, qsizetype entries)
{
    {
        std::lock_guard lock(_mutex);
        // A disk slower than the arrivals must not grow the queue without bound: past the cap
        // the newest entries are dropped, and counted for one line once the queue drains.
        if (_pendingAppendBytes + bytes.size() > _pendingAppendCap) {
            _droppedAppends += entries;
            bytes.clear();
        } else {
            _pendingAppendBytes += bytes.size();
        }
    }
    if (bytes.isEmpty()) {
        if (finish)
            finish(Outcome<Done>::failure(QStringLiteral("Auto-log queue full")));
        return;
    }
    _enqueue(Job {Mode::Append, path, std::move(bytes), {}, std::move(finish)});
}

void FileWriter::replace(const QString &path, Produce produce, Finish finish)
{
    _enqueue(Job {Mode::Replace, path, {}, std::move(produce), std::move(finish)});
}

void FileWriter::_enqueue(Job job)
{
    bool callDrain = false;
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(std::move(job));
        ++_queued;
        callDrain = !_drainQueued;
        _drainQueued = true;
    }
    // Calls queued before the thread runs wait for it, in order.
    if (!_thread->isRunning())
        _thread->start();
    if (callDrain)
        QMetaObject::invokeMethod(
                _worker.get(), [this] { _drain(); }, Qt::QueuedConnection);
}

void FileWriter::waitUntilIdle()
{
    std::unique_lock lock(_mutex);
    const quint64 target = _queued;
    _idle.wait(lock, [&] { return _done >= target; });
}

quint64 FileWriter::appendWrites() const
{
    std::lock_guard lock(_mutex);
    return _appendWrites;
}

void FileWriter::shutdown()
{
    if (!_thread->isRunning())
        return;
    // Quitting drops calls still queued, so every job is carried out first.
    waitUntilIdle();
    _thread->quit();
    _thread->wait();
}

void FileWriter::_drain()
{
    std::deque<Job> batch;
    {
        std::lock_guard lock(_mutex);
        batch.swap(_queue);
        _drainQueued = false;
        _pendingAppendBytes = 0;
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
            while (last != batch.end() && last->mode == Mode::Append && last->path == first->path) {
                bytes += last->bytes;
                ++last;
            }
            outcome = appendTo(first->path, bytes);
            ++appendWrites;
            // One line per run of failed appends; each packet still tries again.
            if (!outcome.ok() && !_appendFailing)
                _diagnostics.write(QStringLiteral("Auto-log write failed: ") + outcome.error());
            _appendFailing = !outcome.ok();
        }
        for (; first != last; ++first) {
            if (first->finish)
                first->finish(outcome);
        }
    }

    qsizetype dropped = 0;
    {
        std::lock_guard lock(_mutex);
        if (_queue.empty()) {
            dropped = _droppedAppends;
            _droppedAppends = 0;
        }
    }
    if (dropped > 0)
        _diagnostics.write(QStringLiteral("Auto-log queue full, dropped %1 entries").arg(dropped));
    {
        std::lock_guard lock(_mutex);
        _done += batch.size();
        _appendWrites += appendWrites;
    }
    _idle.notify_all();
}
