#include "services/direct_send.h"

#include <algorithm>

#if defined(Q_OS_UNIX)

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

namespace {

constexpr qint64 wouldWait = -2;

// Runs a send or a receive again when a signal interrupted it: what it moved, wouldWait when it
// would have had to wait (or its timeout passed), -1 on a failure.
template<typename Call>
qint64 transfer(const Call &call)
{
    for (;;) {
        const ssize_t moved = call();
        if (moved >= 0)
            return qint64(moved);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? wouldWait : -1;
    }
}

} // namespace

qint64 sendWithoutWaiting(qintptr descriptor, const char *data, qint64 size)
{
    if (descriptor < 0 || size <= 0)
        return size == 0 ? 0 : -1;
    int flags = MSG_DONTWAIT;
#if defined(MSG_NOSIGNAL)
    // A peer gone away is an error to report, not a signal that ends the process.
    flags |= MSG_NOSIGNAL;
#endif
    const qint64 sent =
            transfer([&] { return ::send(int(descriptor), data, size_t(size), flags); });
    return sent == wouldWait ? 0 : sent;
}

bool setReceiveWaits(qintptr descriptor, bool wait)
{
    if (descriptor < 0)
        return false;
    const int flags = ::fcntl(int(descriptor), F_GETFL);
    if (flags < 0)
        return false;
    const int wanted = wait ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return wanted == flags || ::fcntl(int(descriptor), F_SETFL, wanted) == 0;
}

bool setReceiveTimeout(qintptr descriptor, int timeoutMs)
{
    if (descriptor < 0)
        return false;
    const int ms = std::max(timeoutMs, 1);
    timeval limit {};
    limit.tv_sec = ms / 1000;
    limit.tv_usec = suseconds_t(ms % 1000) * 1000;
    return ::setsockopt(int(descriptor), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

qint64 receiveSome(qintptr descriptor, char *data, qint64 size)
{
    if (descriptor < 0 || size <= 0)
        return -1;
    const qint64 got = transfer([&] { return ::recv(int(descriptor), data, size_t(size), 0); });
    if (got == wouldWait)
        return 0;
    // 0 is the peer's close: the end stays for the owner to read.
    return got > 0 ? got : -1;
}

#else

// Elsewhere the socket does it all.
qint64 sendWithoutWaiting(qintptr, const char *, qint64)
{
    return -1;
}

bool setReceiveWaits(qintptr, bool)
{
    return false;
}

bool setReceiveTimeout(qintptr, int)
{
    return false;
}

qint64 receiveSome(qintptr, char *, qint64)
{
    return -1;
}

#endif
