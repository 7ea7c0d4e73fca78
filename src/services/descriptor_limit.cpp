/*
 * Reads the soft and hard open-descriptor limits and, when the soft one is lower, tries to lift it
 * to the hard one; a refused raise keeps and reports the old limit.
 */
#include "services/descriptor_limit.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

long long raiseDescriptorLimit()
{
#if defined(Q_OS_UNIX)
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long long>(limit.rlim_cur);
#else
    // Windows has no per-process soft limit on sockets to raise.
    return -1;
#endif
}
