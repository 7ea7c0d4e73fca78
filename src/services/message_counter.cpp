/*
 * Runs each count on a worker object moved to a private thread, and a shared generation counter
 * decides which result survives. count bumps the generation and queues the scan. cancel bumps it
 * too, so the worker stops at its next step and a figure already queued back is discarded. The
 * destructor cancels before it stops the thread.
 */
#include "services/message_counter.h"

#include <utility>

MessageCounter::MessageCounter(QObject *parent)
    : QObject(parent)
    , _generation(std::make_shared<std::atomic<quint64>>(0))
    , _worker(std::make_unique<QObject>())
{
    _thread.setObjectName(QStringLiteral("Message counter"));
    // Queued calls to _worker then run on _thread once the first count has started it.
    _worker->moveToThread(&_thread);
}

MessageCounter::~MessageCounter()
{
    // Cancelling first makes a running scan return at its next check, so wait() does not sit
    // through the whole count.
    cancel();
    _thread.quit();
    _thread.wait();
}

void MessageCounter::count(QList<FileSource::Entry> entries, MessageSplitter::LineEnds lineEnds)
{
    // The worker compares this value before each step; a count that takes 3 and is followed by
    // cancel (4) stops at its next step.
    const quint64 mine = ++*_generation;
    _counting = true;
    if (!_thread.isRunning())
        _thread.start(QThread::LowPriority);
    QMetaObject::invokeMethod(
            _worker.get(),
            [this, mine, generation = _generation, entries = std::move(entries), lineEnds] {
                FileSource source(entries, lineEnds);
                qint64 messages = 0;
                SourceMessage message;
                for (;;) {
                    if (generation->load() != mine)
                        return;
                    const SendSource::Step step = source.next(message);
                    if (step == SendSource::Step::End)
                        break;
                    if (step == SendSource::Step::Message)
                        ++messages;
                }
                // The counter waits for this thread before it goes, so it is still there; the
                // call is dropped with it if it goes before the call runs.
                QMetaObject::invokeMethod(
                        this,
                        [this, mine, messages] {
                            // Checked again on this thread, because a count or cancel made while
                            // the figure was in flight supersedes it.
                            if (_generation->load() != mine)
                                return;
                            _counting = false;
                            Q_EMIT counted(messages);
                        },
                        Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
}

void MessageCounter::cancel()
{
    ++*_generation;
    _counting = false;
}
