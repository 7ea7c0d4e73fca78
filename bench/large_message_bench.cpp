// Large messages in the real window: the memory a full list of large packets holds, and how soon
// the pane and the detail page show the first screen of a very large message, and how smoothly
// their views scroll.
//
//   large_message_bench [--memory | --screen | --answers] [--packets N] [--size BYTES] [--lines N]
//                       [--reps R]
//       --memory: N packets (1000) of BYTES (1 MB) each are sent to the window, closed loop with
//       auto-ACK; prints the bytes listed and the peak and current resident memory once they are
//       all listed, once the newest is selected in the pane and once its detail page is open.
//       --screen: one ORU^R01 of N OBX lines (60,000, about 10 MB) is sent; then, R times (3),
//       the time from selecting it to the pane's first drawn screen and from pressing Detail to
//       the page's, and the time of each of 20 page-down scroll steps of every view that
//       scrolls (median and longest).
//       --answers: the message of --screen is listed; then a second connection sends a small
//       message every 5 ms and times each answer while the detail page of the large message is
//       opened and closed R times; the whole process on the first processor, as in window_bench.
//       Prints the answers' p50, p99 and longest time, and the page's first screen.
//       Without any, --memory and --screen run, each in a process of its own (so that each peak
//       is its own).
//       The window is made as the program makes it, on the X platform: under no display, run it
//       with xvfb-run -a -s "-screen 0 1920x1080x24".

#include "proc_status.h"
#include "window_kit.h"
#include "harness/app_window.h"
#include "models/packet.h"
#include "services/reception.h"
#include "services/allocator_tuning.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double mb = 1024.0 * 1024.0;

// A lab result of about `size` bytes, or of exactly `lines` OBX lines when `lines` > 0; its
// control ID is eight digits at `idAt`, so that one text serves every packet of a run.
QByteArray labResult(qsizetype size, int lines, qsizetype *idAt)
{
    QByteArray text = "MSH|^~\\&|LAB_ANALYSER|CENTRAL_LAB|LIS|CITY_HOSPITAL|20261214130854||"
                      "ORU^R01^ORU_R01|";
    *idAt = text.size();
    text += "00000000|P|2.5\r"
            "PID|1||MRN100001^^^GENHOSP^MR||YILMAZ^AYSE^K||19750412|F\r"
            "OBR|1|ORD1|FIL1|CBC^Complete blood count^L|||20261214\r";
    for (int seq = 1; lines > 0 ? seq <= lines : text.size() < size; ++seq) {
        text += "OBX|" + QByteArray::number(seq) + "|NM|718-7^Hemoglobin^LN||13." +
                QByteArray::number(seq % 10) +
                "|g/dL|12-16|N|||F|||20261214130800||ANALYSER^CENTRAL_LAB^BENCH LINE "
                "PADDING TO A TYPICAL LENGTH OF A RESULT LINE WITH ITS NOTES\r";
    }
    if (lines <= 0)
        text.truncate(size);
    return text;
}

// A blocking connection to `port` on 127.0.0.1; -1 when refused.
int connectToLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Sends frames one at a time on one connection and waits for each answer (closed loop).
class Sender
{
public:
    explicit Sender(quint16 port)
        : _port(port)
    { }
    ~Sender()
    {
        if (_thread.joinable())
            _thread.join();
        if (_fd >= 0)
            ::close(_fd);
    }

    bool connectNow()
    {
        _fd = connectToLoopback(_port);
        return _fd >= 0;
    }

    // Sends `count` frames of `text`, the control ID at `idAt` numbered from 1.
    void start(QByteArray text, qsizetype idAt, int count)
    {
        _thread = std::thread([this, text = std::move(text), idAt, count]() mutable {
            QByteArray frame = '\x0b' + text + "\x1c\x0d";
            char answer[4096];
            for (int n = 1; n <= count; ++n) {
                const QByteArray id = QByteArray::number(n).rightJustified(8, '0');
                std::copy(id.begin(), id.end(), frame.begin() + 1 + idAt);
                for (qsizetype sent = 0; sent < frame.size();) {
                    const ssize_t written =
                            ::send(_fd, frame.constData() + sent, size_t(frame.size() - sent), 0);
                    if (written <= 0)
                        return;
                    sent += written;
                }
                for (bool ended = false; !ended;) {
                    const ssize_t got = ::recv(_fd, answer, sizeof answer, 0);
                    if (got <= 0)
                        return;
                    ended = std::find(answer, answer + got, '\x1c') != answer + got;
                }
                ++_answered;
            }
        });
    }

    int answered() const { return _answered.load(); }

private:
    quint16 _port;
    int _fd = -1;
    std::thread _thread;
    std::atomic<int> _answered {0};
};

// A second connection that sends one small message every `intervalMs` and times each answer,
// on a thread of its own, until stopped: what a monitor waiting on its answers sees.
class PacedSender
{
public:
    explicit PacedSender(quint16 port)
        : _port(port)
    { }
    ~PacedSender() { stop(); }

    bool start(int intervalMs)
    {
        _fd = connectToLoopback(_port);
        if (_fd < 0)
            return false;
        _thread = std::thread([this, intervalMs] {
            using Clock = std::chrono::steady_clock;
            const QByteArray frame =
                    "\x0b"
                    "MSH|^~\\&|MONITOR|ICU|LIS|LAB|20261214130854||ORU^R01|PACED|P|"
                    "2.5\rPID|1||P1\rOBX|1|NM|HR||72|/min\x1c\r";
            char answer[4096];
            auto next = Clock::now();
            while (!_stop.load()) {
                const auto sentAt = Clock::now();
                if (::send(_fd, frame.constData(), size_t(frame.size()), 0) != frame.size())
                    return;
                for (bool ended = false; !ended;) {
                    const ssize_t got = ::recv(_fd, answer, sizeof answer, 0);
                    if (got <= 0)
                        return;
                    ended = std::find(answer, answer + got, '\x1c') != answer + got;
                }
                const double ms =
                        std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count();
                if (_timing.load())
                    latenciesMs.push_back(ms);
                next += std::chrono::milliseconds(intervalMs);
                const auto now = Clock::now();
                if (next < now)
                    next = now;
                std::this_thread::sleep_until(next);
            }
        });
        return true;
    }
    // From now on the answers are timed.
    void startTiming() { _timing = true; }
    // Stops and joins; `latenciesMs` may be read afterwards.
    void stop()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    std::vector<double> latenciesMs;

private:
    quint16 _port;
    int _fd = -1;
    std::thread _thread;
    std::atomic<bool> _stop {false};
    std::atomic<bool> _timing {false};
};

// Notes which widgets were painted: a paint counts for the widget and every widget around it, so
// that a scroll area counts as drawn when its viewport or what it scrolls is.
class PaintWatch final : public QObject
{
public:
    QSet<QString> painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            for (QObject *object = watched; object; object = object->parent())
                painted.insert(object->objectName());
        }
        return false;
    }
};

bool waitUntil(const std::function<bool()> &done, int ms)
{
    return BenchWait::spinUntil(done, ms, 5);
}

// Turns the event loop without waiting until nothing is left to do for `quietMs`.
void settle(int quietMs = 200)
{
    waitUntil([] { return false; }, quietMs);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class Bench
{
public:
    bool open();
    bool send(const QByteArray &text, qsizetype idAt, int count);
    // Opens the window and lists one lab result of `lines` OBX lines, its text in `text`.
    bool openWithOne(int lines, QByteArray *text);
    // Milliseconds from `action` until `name` has been drawn, or -1 after `timeoutMs`.
    double timeToPaint(const std::function<void()> &action, const QString &name,
                       int timeoutMs = 600000);
    bool selectNewest();
    // Median and longest milliseconds of page-down steps of the scroll area `name`, or false when
    // it has nothing to scroll.
    bool scrollSteps(const QString &name, double *medianMs, double *longestMs);
    QWidget *find(const QString &name) const { return _app->window()->findChild<QWidget *>(name); }
    MainWindow *window() const { return _app->window(); }
    quint16 port() const { return _port; }

private:
    QTemporaryDir _dir;
    std::unique_ptr<AppWindow> _app;
    std::unique_ptr<Sender> _sender;
    PaintWatch _watch;
    quint16 _port = 0;
    int _sent = 0;
};

bool Bench::open()
{
    const QString settingsPath = BenchWait::writeWindowSettings(_dir.path(), &_port);
    if (settingsPath.isEmpty())
        return false;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    _app = std::make_unique<AppWindow>(settingsPath, _dir.path(),
                                       MyApp::initialWindowSize(available.size()));
    _app->window()->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                                                    _app->window()->size(), available));
    if (!_app->waitUntilLoaded() ||
        !waitUntil([&] { return window()->windowHandle()->isExposed(); }, 10000)) {
        std::fprintf(stderr, "the window did not open\n");
        return false;
    }
    qApp->installEventFilter(&_watch);
    auto *start = window()->findChild<QToolButton *>(QStringLiteral("startButton"));
    auto *status = window()->findChild<QLabel *>(QStringLiteral("statusLine"));
    start->click();
    const QString listening = QStringLiteral("127.0.0.1:%1").arg(_port);
    if (!waitUntil([&] { return status->text().contains(listening); }, 10000)) {
        std::fprintf(stderr, "the listener did not start: %s\n", qPrintable(status->text()));
        return false;
    }
    _sender = std::make_unique<Sender>(_port);
    if (!_sender->connectNow()) {
        std::fprintf(stderr, "could not connect\n");
        return false;
    }
    return true;
}

bool Bench::openWithOne(int lines, QByteArray *text)
{
    if (!open())
        return false;
    qsizetype idAt = 0;
    *text = labResult(0, lines, &idAt);
    return send(*text, idAt, 1);
}

bool Bench::send(const QByteArray &text, qsizetype idAt, int count)
{
    auto *total = window()->findChild<QLabel *>(QStringLiteral("totalCount"));
    _sender->start(text, idAt, count);
    _sent += count;
    const QString target = QString::number(_sent);
    if (!waitUntil([&] { return total->text() == target && _sender->answered() == count; },
                   600000)) {
        std::fprintf(stderr, "the counter shows %s of %d\n", qPrintable(total->text()), _sent);
        return false;
    }
    settle();
    return true;
}

double Bench::timeToPaint(const std::function<void()> &action, const QString &name, int timeoutMs)
{
    _watch.painted.clear();
    QElapsedTimer clock;
    clock.start();
    action();
    if (!waitUntil([&] { return _watch.painted.contains(name); }, timeoutMs))
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

bool Bench::selectNewest()
{
    auto *list = window()->findChild<QListView *>(QStringLiteral("packetList"));
    if (!list || list->model()->rowCount() == 0)
        return false;
    list->selectionModel()->setCurrentIndex(list->model()->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect);
    return true;
}

bool Bench::scrollSteps(const QString &name, double *medianMs, double *longestMs)
{
    auto *area = qobject_cast<QAbstractScrollArea *>(find(name));
    if (!area || !area->isVisible() || area->verticalScrollBar()->maximum() == 0) {
        return false;
    }
    // A view inside the page's body is scrolled into sight first.
    if (auto *body = qobject_cast<QScrollArea *>(find(QStringLiteral("detailBody")));
        body && body != area && body->isAncestorOf(area)) {
        body->verticalScrollBar()->setValue(0);
        body->ensureWidgetVisible(area, 0, 0);
    }
    QScrollBar *bar = area->verticalScrollBar();
    bar->setValue(0);
    settle(100);
    std::vector<double> steps;
    for (int step = 0; step < 20 && bar->value() < bar->maximum(); ++step) {
        const double ms = timeToPaint(
                [bar] { bar->setValue(bar->value() + std::max(1, bar->pageStep())); }, name, 20000);
        if (ms < 0) {
            std::fprintf(stderr, "%s was not drawn after a scroll step\n", qPrintable(name));
            return false;
        }
        steps.push_back(ms);
    }
    *medianMs = median(steps);
    *longestMs = steps.empty() ? 0 : *std::max_element(steps.begin(), steps.end());
    return true;
}

int runMemory(int packets, qsizetype size)
{
    Bench bench;
    if (!bench.open())
        return 1;
    qsizetype idAt = 0;
    const QByteArray text = labResult(size, 0, &idAt);
    if (!bench.send(text, idAt, packets))
        return 1;
    const double listed = double(text.size()) * packets / mb;
    const double listPeak = double(procStatusKb("VmHWM:")) / 1024;
    const double listRss = double(procStatusKb("VmRSS:")) / 1024;
    if (bench.timeToPaint([&] { bench.selectNewest(); }, QStringLiteral("detailHeader")) < 0)
        return 1;
    settle();
    const double panePeak = double(procStatusKb("VmHWM:")) / 1024;
    const double paneRss = double(procStatusKb("VmRSS:")) / 1024;
    auto *detail = qobject_cast<QToolButton *>(bench.find(QStringLiteral("detailButton")));
    if (bench.timeToPaint([&] { detail->click(); }, QStringLiteral("detailTitle")) < 0)
        return 1;
    settle();
    const double pagePeak = double(procStatusKb("VmHWM:")) / 1024;
    const double pageRss = double(procStatusKb("VmRSS:")) / 1024;
    std::printf("memory packets=%d size=%lld listed_mb=%.0f | listed: peak_mb=%.0f rss_mb=%.0f | "
                "pane: peak_mb=%.0f rss_mb=%.0f | detail page: peak_mb=%.0f rss_mb=%.0f\n",
                packets, qlonglong(text.size()), listed, listPeak, listRss, panePeak, paneRss,
                pagePeak, pageRss);
    return 0;
}

int runScreen(int lines, int reps)
{
    Bench bench;
    QByteArray text;
    if (!bench.openWithOne(lines, &text))
        return 1;
    std::printf("screen message_bytes=%lld obx_lines=%d\n", qlonglong(text.size()), lines);
    auto *list = qobject_cast<QListView *>(bench.find(QStringLiteral("packetList")));
    std::vector<double> pane, page;
    for (int rep = 0; rep < reps; ++rep) {
        list->selectionModel()->clear();
        settle();
        const double paneMs =
                bench.timeToPaint([&] { bench.selectNewest(); }, QStringLiteral("detailHeader"));
        std::fprintf(stderr, "rep %d: pane %.1f ms\n", rep, paneMs);
        settle();
        double med = 0, longest = 0;
        for (const char *view : {"rawView", "formattedView"}) {
            if (bench.scrollSteps(QString::fromLatin1(view), &med, &longest))
                std::printf("  rep %d pane %s scroll step median_ms=%.1f longest_ms=%.1f\n", rep,
                            view, med, longest);
        }
        auto *detail = qobject_cast<QToolButton *>(bench.find(QStringLiteral("detailButton")));
        const double pageMs =
                bench.timeToPaint([&] { detail->click(); }, QStringLiteral("detailTitle"));
        std::fprintf(stderr, "rep %d: page %.1f ms\n", rep, pageMs);
        settle();
        for (const char *view :
             {"detailBody", "observationsTable", "fieldsTree", "rawMessageView"}) {
            if (bench.scrollSteps(QString::fromLatin1(view), &med, &longest))
                std::printf("  rep %d page %s scroll step median_ms=%.1f longest_ms=%.1f\n", rep,
                            view, med, longest);
        }
        std::printf("  rep %d pane_first_screen_ms=%.1f page_first_screen_ms=%.1f\n", rep, paneMs,
                    pageMs);
        std::fflush(stdout);
        pane.push_back(paneMs);
        page.push_back(pageMs);
        qobject_cast<QToolButton *>(bench.find(QStringLiteral("backButton")))->click();
        // The page is deleted later; outside an event loop's exec, that is now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }
    std::printf("screen median pane_first_screen_ms=%.1f page_first_screen_ms=%.1f peak_mb=%.0f\n",
                median(pane), median(page), double(procStatusKb("VmHWM:")) / 1024);
    return 0;
}

int runAnswers(int lines, int reps)
{
#ifdef __linux__
    // The window's process on one processor, as window_bench runs it: the listener's thread and
    // the interface thread take turns on it.
    cpu_set_t first;
    CPU_ZERO(&first);
    CPU_SET(0, &first);
    sched_setaffinity(0, sizeof first, &first);
#endif
    Bench bench;
    QByteArray text;
    if (!bench.openWithOne(lines, &text))
        return 1;
    std::shared_ptr<const Packet> large = bench.window()->reception().log().packets().value(0);
    if (!large)
        return 1;
    PacedSender paced(bench.port());
    if (!paced.start(5))
        return 1;
    settle(500);
    paced.startTiming();
    std::vector<double> page;
    for (int rep = 0; rep < reps; ++rep) {
        const double pageMs = bench.timeToPaint([&] { bench.window()->openDetailPage(large); },
                                                QStringLiteral("detailTitle"));
        page.push_back(pageMs);
        settle(300);
        qobject_cast<QToolButton *>(bench.find(QStringLiteral("backButton")))->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle(300);
    }
    paced.stop();
    std::vector<double> times = paced.latenciesMs;
    if (times.empty())
        return 1;
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times[std::min(times.size() - 1, std::size_t(q * double(times.size())))];
    };
    std::printf(
            "answers every 5 ms while the detail page of a %lld-byte message (%d OBX) opened %d "
            "times: %zu answers, p50_ms=%.2f p99_ms=%.2f max_ms=%.2f; page first screen median "
            "%.1f ms\n",
            qlonglong(text.size()), lines, reps, times.size(), at(0.5), at(0.99), times.back(),
            median(page));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    tuneAllocatorForBursts();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    if (qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "large_message_bench: no X display; run it under xvfb-run\n");
        return 2;
    }
    QApplication app(argc, argv);
    MyApp::setUpApplication(app);

    QString mode;
    int packets = 1000;
    qsizetype size = 1024 * 1024;
    int lines = 60000;
    int reps = 3;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == QStringLiteral("--memory") || args[i] == QStringLiteral("--screen") ||
            args[i] == QStringLiteral("--answers"))
            mode = args[i];
        else if (args[i] == QStringLiteral("--packets") && hasValue)
            packets = std::max(1, args[++i].toInt());
        else if (args[i] == QStringLiteral("--size") && hasValue)
            size = std::max<qsizetype>(1024, args[++i].toLongLong());
        else if (args[i] == QStringLiteral("--lines") && hasValue)
            lines = std::max(1, args[++i].toInt());
        else if (args[i] == QStringLiteral("--reps") && hasValue)
            reps = std::max(1, args[++i].toInt());
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    if (mode == QStringLiteral("--memory"))
        return runMemory(packets, size);
    if (mode == QStringLiteral("--screen"))
        return runScreen(lines, reps);
    if (mode == QStringLiteral("--answers"))
        return runAnswers(lines, reps);
    for (const QString &each : {QStringLiteral("--memory"), QStringLiteral("--screen")}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), args.mid(1) + QStringList {each});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            return 1;
    }
    return 0;
}
