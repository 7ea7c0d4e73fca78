#include "hl7_ack.h"

#include "models/local_time.h"

#include <cstdio>
#include <ctime>

namespace Hl7Ack {

QByteArray text(std::chrono::system_clock::time_point now)
{
    using namespace std::chrono;
    // Rounded down, so that a time before 1970 gives the more negative count.
    const qint64 msSinceEpoch = floor<milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = system_clock::to_time_t(floor<std::chrono::seconds>(now));
    std::tm local {};
    // An unconvertible time leaves the zero date, as the stamp's digits still need filling.
    toLocalTime(seconds, local);

    char stamp[64];
    const int stampLength = std::snprintf(stamp, sizeof stamp, "%d%02d%02d%02d%02d%02d",
                                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                          local.tm_hour, local.tm_min, local.tm_sec);

    QByteArray out;
    out.reserve(128);
    out.append("MSH|^~\\&|QUILLON|HOSPITAL|BRENNICK|ICU|");
    out.append(stamp, stampLength);
    out.append("||ACK^R01|ACK");
    out.append(QByteArray::number(msSinceEpoch));
    out.append("|P|2.3\rMSA|AA|ACK");
    return out;
}

QByteArray frame(std::chrono::system_clock::time_point now)
{
    QByteArray out;
    out.reserve(128);
    out.append('\x0b');
    out.append(text(now));
    out.append("\x1c\x0d");
    return out;
}

QByteArray frameNow()
{
    return frame(std::chrono::system_clock::now());
}

} // namespace Hl7Ack
