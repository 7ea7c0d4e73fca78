#include "services/direct_send.h"

#include <algorithm>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/types.h>
#endif

qint64 sendWithoutWaiting(qintptr descriptor, const char *data, qint64 size)
{
#if defined(Q_OS_UNIX)
    if (descriptor < 0 || size <= 0)
        return size == 0 ? 0 : -1;
    int flags = MSG_DONTWAIT;
#if defined(MSG_NOSIGNAL)
    // A peer gone away is an error to report, not a signal that ends the process.
    flags |= MSG_NOSIGNAL;
#endif
    for (;;) {
        const ssize_t sent = ::send(int(descriptor), data, size_t(size), flags);
        if (sent >= 0)
            return qint64(sent);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
#else
    Q_UNUSED(descriptor);
    Q_UNUSED(data);
    Q_UNUSED(size);
    return -1;
#endif
}

bool setReceiveWaits(qintptr descriptor, bool wait)
{
#if defined(Q_OS_UNIX)
    if (descriptor < 0)
        return false;
    const int flags = ::fcntl(int(descriptor), F_GETFL);
    if (flags < 0)
        return false;
    const int wanted = wait ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return wanted == flags || ::fcntl(int(descriptor), F_SETFL, wanted) == 0;
#else
    Q_UNUSED(descriptor);
    Q_UNUSED(wait);
    return false;
#endif
}

bool setReceiveTimeout(qintptr descriptor, int timeoutMs)
{
#if defined(Q_OS_UNIX)
    if (descriptor < 0)
        return false;
    const int ms = std::max(timeoutMs, 1);
    timeval limit {};
    limit.tv_sec = ms / 1000;
    limit.tv_usec = suseconds_t(ms % 1000) * 1000;
    return ::setsockopt(int(descriptor), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
#else
    Q_UNUSED(descriptor);
    Q_UNUSED(timeoutMs);
    return false;
#endif
}

qint64 receiveSome(qintptr descriptor, char *data, qint64 size)
{
#if defined(Q_OS_UNIX)
    if (descriptor < 0 || size <= 0)
        return -1;
    for (;;) {
        const ssize_t got = ::recv(int(descriptor), data, size_t(size), 0);
        if (got > 0)
            return qint64(got);
        if (got == 0)
            return -1; // the peer closed: the end stays for the owner to read
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
#else
    Q_UNUSED(descriptor);
    Q_UNUSED(data);
    Q_UNUSED(size);
    return -1;
#endif
}
