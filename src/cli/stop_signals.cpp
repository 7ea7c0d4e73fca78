/*
 * Turns SIGINT and SIGTERM on POSIX systems, or console control events on Windows, into the
 * requested signal, emitted on the event loop of the object's thread. On POSIX the handler writes
 * one byte into a non-blocking self-pipe, a QSocketNotifier watches the read end, and _take drains
 * it. On Windows the console handler queues a call to _take instead. A process-wide flag lets only
 * one StopSignals hold the handlers. The destructor puts back the POSIX handlers it replaced, or
 * removes the console handler, and then frees the flag.
 */
#include "cli/stop_signals.h"

#include <QSocketNotifier>

#include <atomic>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <QMetaObject>
#include <windows.h>
#endif

// A signal handler can reach only what is static: the write end of the self-pipe (POSIX) or the
// object to post to (Windows), set while a StopSignals watches.
namespace {

std::atomic<bool> stopSignalsTaken {false};

#if defined(Q_OS_UNIX)
std::atomic<int> stopSignalWriteEnd {-1};
struct sigaction stopSignalsPreviousInt;
struct sigaction stopSignalsPreviousTerm;
int stopSignalsReadEnd = -1;

extern "C" void stopSignalHandler(int)
{
    // Only async-signal-safe calls: one byte into the pipe, errno left as it was.
    const int saved = errno;
    const int fd = stopSignalWriteEnd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}
#elif defined(Q_OS_WIN)
std::atomic<StopSignals *> stopSignalsTarget {nullptr};

BOOL WINAPI stopConsoleHandler(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        // Runs on a thread of the system's: handed to the object's own loop.
        if (StopSignals *target = stopSignalsTarget.load()) {
            QMetaObject::invokeMethod(target, "_take", Qt::QueuedConnection);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}
#endif

} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    bool expected = false;
    // Only the instance that turns the flag from false to true installs anything; any later one
    // keeps _watching false.
    if (!stopSignalsTaken.compare_exchange_strong(expected, true))
        return;
#if defined(Q_OS_UNIX)
    int ends[2];
    if (::pipe(ends) != 0) {
        // Freeing the flag lets a later StopSignals try again.
        stopSignalsTaken = false;
        return;
    }
    // A non-blocking write end keeps the handler from stalling on a full pipe, and a non-blocking
    // read end lets _take's loop stop once the pipe is empty. FD_CLOEXEC keeps both ends out of
    // child processes.
    for (const int fd : ends) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    stopSignalsReadEnd = ends[0];
    // The write end is set before sigaction, so a signal that arrives at once already finds the
    // pipe.
    stopSignalWriteEnd = ends[1];
    struct sigaction action
    {
    };
    action.sa_handler = &stopSignalHandler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by these signals resume rather than fail with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &stopSignalsPreviousInt);
    ::sigaction(SIGTERM, &action, &stopSignalsPreviousTerm);
    _notifier = new QSocketNotifier(stopSignalsReadEnd, QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &StopSignals::_take);
    _watching = true;
#elif defined(Q_OS_WIN)
    stopSignalsTarget = this;
    _watching = SetConsoleCtrlHandler(&stopConsoleHandler, TRUE) != 0;
    if (!_watching) {
        stopSignalsTarget = nullptr;
        stopSignalsTaken = false;
    }
#else
    stopSignalsTaken = false;
#endif
}

StopSignals::~StopSignals()
{
    if (!_watching)
        return;
#if defined(Q_OS_UNIX)
    ::sigaction(SIGINT, &stopSignalsPreviousInt, nullptr);
    ::sigaction(SIGTERM, &stopSignalsPreviousTerm, nullptr);
    delete _notifier;
    // exchange leaves -1 behind, so a handler call still running writes nothing.
    const int writeEnd = stopSignalWriteEnd.exchange(-1);
    ::close(writeEnd);
    ::close(stopSignalsReadEnd);
    stopSignalsReadEnd = -1;
#elif defined(Q_OS_WIN)
    SetConsoleCtrlHandler(&stopConsoleHandler, FALSE);
    stopSignalsTarget = nullptr;
#endif
    stopSignalsTaken = false;
}

void StopSignals::_take()
{
#if defined(Q_OS_UNIX)
    char bytes[64];
    for (;;) {
        const ssize_t read = ::read(stopSignalsReadEnd, bytes, sizeof bytes);
        if (read <= 0)
            break;
        // Each byte gives one emission, so two presses that arrive before the loop runs still give
        // counts 1 and 2.
        for (ssize_t i = 0; i < read; ++i)
            Q_EMIT requested(++_requests);
    }
#else
    Q_EMIT requested(++_requests);
#endif
}

void ignoreBrokenPipes()
{
#if defined(Q_OS_UNIX)
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
#endif
}
