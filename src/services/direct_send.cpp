#include "services/direct_send.h"

#if defined(Q_OS_UNIX)
#include <cerrno>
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
