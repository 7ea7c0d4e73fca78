#include "services/direct_send.h"

#include <algorithm>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <poll.h>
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

qint64 receiveWaiting(qintptr descriptor, char *data, qint64 size, int timeoutMs)
{
#if defined(Q_OS_UNIX)
    if (descriptor < 0 || size <= 0)
        return -1;
    pollfd watched {};
    watched.fd = int(descriptor);
    watched.events = POLLIN;
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, std::max(timeoutMs, 0));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;
    // A failure or a hang-up is not read here: the owner's read reports it as it always does.
    if (watched.revents & (POLLERR | POLLHUP | POLLNVAL))
        return -1;
    for (;;) {
        const ssize_t got = ::recv(int(descriptor), data, size_t(size), MSG_DONTWAIT);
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
    Q_UNUSED(timeoutMs);
    return -1;
#endif
}
