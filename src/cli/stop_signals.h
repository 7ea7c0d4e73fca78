#pragma once

#include <QObject>

class QSocketNotifier;

// Tells, on the event loop of the thread that made it, that the process was asked to end: SIGINT
// or SIGTERM on POSIX systems; Ctrl+C, Ctrl+Break or the console closing on Windows. While it
// exists these no longer end the process at once; the handlers in force before come back when it
// goes. One at a time per process (a second one watches nothing).
class StopSignals final : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // False when the handlers could not be put in place (or another StopSignals holds them).
    bool isWatching() const { return _watching; }
    // How many requests came so far.
    int requests() const { return _requests; }

Q_SIGNALS:
    // The `count`-th request to end (1 for the first).
    void requested(int count);

private:
    // Invokable by name: the Windows console handler, a free function on a thread of the
    // system's, can only post it.
    Q_INVOKABLE void _take();

    bool _watching = false;
    int _requests = 0;
    QSocketNotifier *_notifier = nullptr;
};

// For the rest of the process, a write to a pipe whose reader has gone (`quillon listen | head -1`)
// fails instead of ending the process, also when standard output is flushed at exit: a run still
// writes its files. POSIX (SIGPIPE); nothing elsewhere.
void ignoreBrokenPipes();
