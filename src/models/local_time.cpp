/*
 * Converts into a local copy first and assigns `out` only after the platform call succeeds.
 */
#include "models/local_time.h"

#include <QtGlobal>

bool toLocalTime(std::time_t seconds, std::tm &out)
{
    std::tm local {};
#if defined(Q_OS_WIN)
    if (localtime_s(&local, &seconds) != 0)
        return false;
#else
    if (!localtime_r(&seconds, &local))
        return false;
#endif
    out = local;
    return true;
}
