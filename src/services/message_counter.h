#pragma once

#include "models/message_splitter.h"
#include "services/send_source.h"

#include <QList>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>

// Counts the messages a FileSource would give (text held as bytes, files, folders) on a thread of
// its own, so that a paste of a hundred megabytes or a folder of thousands of files is counted
// while the window goes on. One count at a time: a new one, or cancel(), drops the one in
// progress, whose figure is never delivered.
class MessageCounter final : public QObject
{
    Q_OBJECT
public:
    explicit MessageCounter(QObject *parent = nullptr);
    // Drops a count in progress and ends the thread.
    ~MessageCounter() override;

    // Starts counting the messages of `entries` as `lineEnds` splits them; `counted` follows on
    // this object's thread.
    void count(QList<FileSource::Entry> entries, MessageSplitter::LineEnds lineEnds);
    void cancel();
    bool isCounting() const { return _counting; }

Q_SIGNALS:
    void counted(qint64 messages);

private:
    // Bumped by each count and cancel: the worker gives up on a count that is no longer the
    // latest, and its figure is dropped on arrival.
    std::shared_ptr<std::atomic<quint64>> _generation;
    QThread _thread;
    std::unique_ptr<QObject> _worker; // lives on _thread, receives the counts
    bool _counting = false;
};
