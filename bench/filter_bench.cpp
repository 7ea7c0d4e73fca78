// The list's filter as the operator types, through the model the list view shows: 1,000 listed
// packets of about 2 KB each, a filter text typed one keystroke at a time (and erased again), the
// time from a keystroke's new filter to the filtered rows, as a view gets them. Two lists: ASCII
// lab results, and the same with a Turkish name in UTF-8 (a decoded text for every packet, made
// at the first keystroke).
//
//   filter_bench [--reps R]
//       Prints, per typed text, the median and the longest keystroke of R runs in milliseconds.
//       The goal: under 16 ms (one frame) per keystroke.

#include "lab_messages.h"
#include "models/packet.h"
#include "models/packet_log.h"
#include "pages/packet_filter_proxy.h"
#include "pages/packet_list_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void fill(PacketLog &log, QString (*message)(int, int))
{
    for (int n = 0; n < PacketLog::capacity; ++n) {
        const QString text = message(n, 2048);
        log.append(Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                    QStringLiteral("192.168.1.%1").arg(n % 250), text));
    }
}

// Types each of `typed` and erases it again, `reps` times, and prints the keystrokes' times.
bool typeAndErase(PacketFilterProxy &proxy, const QStringList &typed, int reps)
{
    for (const QString &text : typed) {
        std::vector<double> perKey;
        double longest = 0;
        int shown = 0;
        for (int rep = 0; rep < reps; ++rep) {
            QStringList steps;
            for (qsizetype n = 1; n <= text.size(); ++n)
                steps << text.first(n);
            for (qsizetype n = text.size() - 1; n >= 0; --n)
                steps << text.first(n);
            for (const QString &step : steps) {
                QElapsedTimer timer;
                timer.start();
                proxy.setFilter(PacketFilter(step));
                shown += proxy.rowCount();
                const double ms = double(timer.nsecsElapsed()) / 1e6;
                perKey.push_back(ms);
                longest = std::max(longest, ms);
            }
        }
        std::sort(perKey.begin(), perKey.end());
        std::printf("  \"%s\" typed and erased: median %.2f ms, longest %.2f ms per keystroke "
                    "(goal < 16 ms)\n",
                    text.toUtf8().constData(), perKey[perKey.size() / 2], longest);
        if (shown < 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    int reps = 9;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--reps")
            reps = std::max(1, QByteArray(argv[i + 1]).toInt());
    }
    QCoreApplication app(argc, argv);
    {
        PacketLog log;
        fill(log, labMessage);
        PacketListModel model(&log);
        PacketFilterProxy proxy(&model);
        // Typed one letter at a time and erased again: hides rows, then shows them back.
        std::printf("filter_bench: %d packets of about 2 KB, %d runs\n", log.size(), reps);
        if (!typeAndErase(proxy,
                          {QStringLiteral("yilmaz42 hemoglobin"), QStringLiteral("xyzzy"),
                           QStringLiteral("192.168.1.2")},
                          reps))
            return 1;
    }
    PacketLog log;
    fill(log, turkishLabMessage);
    PacketListModel model(&log);
    PacketFilterProxy proxy(&model);
    std::printf("filter_bench: %d packets of about 2 KB with a Turkish name in UTF-8, %d runs\n",
                log.size(), reps);
    if (!typeAndErase(proxy,
                      {QString::fromUtf8("şahin42 hemoglobin"), QString::fromUtf8("ışık"),
                       QStringLiteral("xyzzy")},
                      reps))
        return 1;
    return 0;
}
