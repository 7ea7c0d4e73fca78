// The detail page's Bytes view over a large message: the time from making the view to its first
// painted frame, for a 10 MB message and, in the same run, for a 1.5 KB one (the reference: a
// view whose cost is the widgets alone). Prints the medians and their ratio.
//
//   bytes_view_bench [--reps R] [--megabytes M]
//       Needs a platform that paints: run it under xvfb-run, or with QT_QPA_PLATFORM=offscreen.

#include "models/byte_notes.h"
#include "pages/bytes_model.h"
#include "pages/bytes_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

QByteArray messageOf(qsizetype size)
{
    const QByteArray segment =
            "OBX|1|NM|8867-4^Heart rate^LN||72|/min|60-100||||F|||20261214130854\n";
    QByteArray bytes = "MSH|^~\\&|MONITOR|ICU|LIS|LAB|20261214130854||ORU^R01|1|P|2.5\n";
    bytes.reserve(size + segment.size());
    while (bytes.size() < size)
        bytes += segment;
    bytes.truncate(size);
    return bytes;
}

// Milliseconds from making the view to its first frame on screen.
double openMs(const QByteArray &bytes)
{
    QElapsedTimer timer;
    timer.start();
    BytesView view;
    view.resize(900, 700);
    // The notes as the listener makes them: one scan, LF between segments.
    view.setBytes(bytes, messageNotes(QByteArrayView(bytes)));
    view.show();
    QElapsedTimer bound;
    bound.start();
    while (!(view.windowHandle() && view.windowHandle()->isExposed())) {
        if (bound.elapsed() > 5000)
            return -1;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    view.table()->viewport()->repaint();
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int reps = 9;
    int megabytes = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--reps") == 0)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--megabytes") == 0)
            megabytes = std::max(1, std::atoi(argv[++i]));
    }
    const QByteArray big = messageOf(qsizetype(megabytes) * 1024 * 1024);
    const QByteArray small = messageOf(1536);
    std::vector<double> bigMs;
    std::vector<double> smallMs;
    // Side by side, alternating, so that a busy machine weighs on both alike.
    for (int rep = 0; rep < reps; ++rep) {
        smallMs.push_back(openMs(small));
        bigMs.push_back(openMs(big));
    }
    const double bigMedian = median(bigMs);
    const double smallMedian = median(smallMs);
    std::printf("bytes_view open median: %d MB %.1f ms, 1.5 KB %.1f ms, ratio %.2f (reps %d)\n",
                megabytes, bigMedian, smallMedian, smallMedian > 0 ? bigMedian / smallMedian : 0.0,
                reps);
    return 0;
}
