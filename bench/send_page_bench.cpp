// The Send page of the real window while it sends: how long the interface loop stalls, how fast
// the page sends, and the memory its results hold.
//
//   send_page_bench [--messages N] [--reps R] [--in-flight D[,D...]] [--pin]
//       Writes a file of N copies of the sample message (100,000; one line each, segments ending
//       in CR) and starts the bare reference server of mllp_load.h in a child process. Makes the
//       window as the program makes it, goes to the Send page, opens the file through its Open
//       files… button (the file chooser answered without a dialog), sets the host and port to the
//       reference server and the messages in flight to D (1, the closed loop, and 32), and
//       presses Send now; then waits (bounded) for the run's end. R times (3) per D, in turns, each
//       beside the page left idle for a second and the core's Sender alone on the same file in
//       this process, as a reference. Prints the medians: messages/s, the longest stall of the
//       interface loop while sending (the largest lateness of a 1 ms timer, the press of Send now
//       included) with the interface thread's processor time and its wait for a processor in that
//       gap, the most processor time it had between two ticks, the p99 of the ticks' lateness, the
//       same for the idle page, the memory the results hold and the time Send now took; then each
//       run's longest stall, and the resident memory before, at the peak of and after the first
//       run in the fresh window. Checks that every message got its result, answered, that the
//       table has a row for each, and that the reference server counted every message sent; exits
//       non-zero otherwise. With --pin, the window on the first processor and the server on the
//       second.
//       Needs an X display: under none, run it with xvfb-run -a -s "-screen 0 1920x1080x24".
//   send_page_bench --reference PORT
//       Only serves the reference server.

#include "mllp_load.h"
#include "window_kit.h"
#include "proc_status.h"
#include "harness/app_window.h"
#include "pages/send_page.h"
#include "services/allocator_tuning.h"
#include "services/sender.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace MllpLoad;

struct Options
{
    long long messages = 100000;
    int reps = 3;
    std::vector<int> inFlight = {1, 32};
    bool pin = false;
};

bool readOptions(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--messages" && hasValue)
            options.messages = std::max(1LL, std::atoll(argv[++i]));
        else if (option == "--reps" && hasValue)
            options.reps = std::max(1, std::atoi(argv[++i]));
        else if (option == "--in-flight" && hasValue)
            options.inFlight = parseList(argv[++i]);
        else if (option == "--pin")
            options.pin = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return false;
        }
    }
    return !options.inFlight.empty();
}

bool writeMessages(const QString &path, long long count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray line = QByteArray::fromStdString(sampleMessage) + '\n';
    for (long long i = 0; i < count; ++i) {
        if (file.write(line) != line.size())
            return false;
    }
    return true;
}

using BenchWait::waitUntil;

// Starts the peak memory (VmHWM) over from the current resident size.
void resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

double residentMb(const char *field)
{
    return double(procStatusKb(field)) / 1024.0;
}

// The calling thread's time on a processor and waiting in the run queue for one, in
// nanoseconds, from the scheduler's own account (/proc/thread-self/schedstat).
class ThreadTimes
{
public:
    ThreadTimes()
        : _fd(::open("/proc/thread-self/schedstat", O_RDONLY))
    { }
    ~ThreadTimes()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    ThreadTimes(const ThreadTimes &) = delete;
    ThreadTimes &operator=(const ThreadTimes &) = delete;

    struct Sample
    {
        qint64 runNs = 0;
        qint64 waitNs = 0;
    };
    Sample now() const
    {
        char text[128];
        const ssize_t n = _fd >= 0 ? ::pread(_fd, text, sizeof text - 1, 0) : -1;
        if (n <= 0)
            return {};
        text[n] = 0;
        Sample sample;
        char *end = nullptr;
        sample.runNs = std::strtoll(text, &end, 10);
        sample.waitNs = std::strtoll(end, nullptr, 10);
        return sample;
    }

private:
    int _fd = -1;
};

// The lateness of a 1 ms timer at each tick: how long the interface loop was kept from it. With
// the longest gap between ticks, what the interface thread did in it: its processor time (the
// page's own work) and its time waiting for a processor (the shared machine's doing); the rest
// it slept, waiting for something else (the X server, a lock).
class StallProbe
{
public:
    StallProbe()
    {
        _ticker.setObjectName(QStringLiteral("stallProbe"));
        _ticker.setTimerType(Qt::PreciseTimer);
        _ticker.setInterval(1);
        QObject::connect(&_ticker, &QTimer::timeout, &_ticker, [this] {
            const qint64 now = _clock.nsecsElapsed();
            const ThreadTimes::Sample times = _times.now();
            const qint64 late = std::max<qint64>(0, now - _lastTick - 1000000);
            const qint64 ran = times.runNs - _last.runNs;
            if (_lateNs.empty() || late > _longestNs) {
                _longestNs = late;
                _longestRunNs = ran;
                _longestWaitNs = times.waitNs - _last.waitNs;
                _longestAt = where ? where() : -1;
            }
            _busiestNs = std::max(_busiestNs, ran);
            _lateNs.push_back(late);
            _lastTick = now;
            _last = times;
        });
    }

    // What the run had done when the longest stall ended (results so far), for the report.
    std::function<qint64()> where;

    void start()
    {
        _lateNs.clear();
        _longestNs = 0;
        _longestRunNs = 0;
        _longestWaitNs = 0;
        _busiestNs = 0;
        _longestAt = -1;
        _clock.start();
        _lastTick = 0;
        _last = _times.now();
        _ticker.start();
    }
    void stop() { _ticker.stop(); }

    double longestMs() const { return double(_longestNs) / 1e6; }
    // The interface thread's processor time in the longest gap, and its wait for a processor.
    double longestRunMs() const { return double(_longestRunNs) / 1e6; }
    double longestWaitMs() const { return double(_longestWaitNs) / 1e6; }
    // The most processor time the interface thread had between two ticks.
    double busiestMs() const { return double(_busiestNs) / 1e6; }
    qint64 longestAt() const { return _longestAt; }
    double p99Ms() const
    {
        if (_lateNs.empty())
            return 0;
        std::vector<qint64> sorted = _lateNs;
        const size_t at = std::min(sorted.size() - 1, size_t(0.99 * double(sorted.size())));
        std::nth_element(sorted.begin(), sorted.begin() + qsizetype(at), sorted.end());
        return double(sorted[at]) / 1e6;
    }

private:
    QTimer _ticker;
    QElapsedTimer _clock;
    ThreadTimes _times;
    qint64 _lastTick = 0;
    ThreadTimes::Sample _last;
    qint64 _longestNs = 0;
    qint64 _longestRunNs = 0;
    qint64 _longestWaitNs = 0;
    qint64 _busiestNs = 0;
    qint64 _longestAt = -1;
    std::vector<qint64> _lateNs;
};

struct Samples
{
    std::vector<double> rate, stall, stallCpu, stallWait, busiest, stallP99, idleStall, idleP99,
            resultsMb, aloneRate, sendNowMs;
    std::vector<qint64> stallAt;
    // The first page run of the process, in a fresh window.
    double firstBefore = 0, firstPeak = 0, firstAfter = 0;
};

class Bench
{
public:
    int run(int argc, char **argv);

private:
    bool _openSendPage();
    // One run of the page over the file with `inFlight` messages ahead of their answers.
    bool _pageRun(int inFlight, Samples &into);
    // The core's Sender alone, in this process, on the same file.
    bool _aloneRun(int inFlight, Samples &into);

    Options _options;
    FILE *_out = stdout;
    QTemporaryDir _dir;
    QString _file;
    // Made once the application is: they hold a process and a timer.
    std::unique_ptr<Server> _server;
    std::unique_ptr<StallProbe> _stalls;
    std::unique_ptr<AppWindow> _app;
    SendPage *_page = nullptr;
};

bool Bench::_openSendPage()
{
    const QString settings = _dir.filePath(QStringLiteral("settings.json"));
    _app = std::make_unique<AppWindow>(settings, _dir.path(), QSize(1280, 800));
    MainWindow *window = _app->window();
    if (!waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); },
                   10000)) {
        std::fprintf(stderr, "the window was not shown\n");
        return false;
    }
    if (!_app->waitUntilLoaded()) {
        std::fprintf(stderr, "the settings did not load\n");
        return false;
    }
    // As the operator goes there: the Send button of the title bar.
    auto *tab = window->findChild<QToolButton *>(QStringLiteral("sendTab"));
    _page = _app->screen()->sendPage();
    if (!tab || !_page) {
        std::fprintf(stderr, "sendTab or the Send page not found\n");
        return false;
    }
    _stalls->where = [page = _page] {
        return qint64(page->sender().results().size());
    };
    tab->click();
    if (!waitUntil([&] { return _page->isVisible() && _page->isTargetLoaded(); }, 10000)) {
        std::fprintf(stderr, "the Send page did not show its stored target\n");
        return false;
    }

    // Open files…, the chooser answering with the file as the operator would pick it.
    const QString file = _file;
    _page->setChoosers(
            nullptr, [file](QWidget *, const QString &) { return QStringList {file}; }, nullptr);
    auto *open = _page->findChild<QPushButton *>(QStringLiteral("openFilesButton"));
    auto *host = _page->findChild<QLineEdit *>(QStringLiteral("sendHostField"));
    auto *port = _page->findChild<QSpinBox *>(QStringLiteral("sendPortField"));
    if (!open || !host || !port || !_page->findChild<QTableView *>(QStringLiteral("sendResults")) ||
        !_page->findChild<QLabel *>(QStringLiteral("sendSummary")) ||
        !_page->findChild<QWidget *>(QStringLiteral("messageEditor"))) {
        std::fprintf(stderr, "a control of the Send page was not found\n");
        return false;
    }
    open->click();
    host->setText(QStringLiteral("127.0.0.1"));
    port->setValue(_server->port);
    // The page counts the file's messages before it can say how far a run is.
    if (!waitUntil([&] { return _page->messageCount().has_value(); }, 60000) ||
        *_page->messageCount() != _options.messages) {
        std::fprintf(stderr, "the page counted %lld messages of %lld\n",
                     _page->messageCount().value_or(-1), _options.messages);
        return false;
    }
    return true;
}

bool Bench::_pageRun(int inFlight, Samples &into)
{
    auto *send = _page->findChild<QPushButton *>(QStringLiteral("sendButton"));
    auto *inFlightField = _page->findChild<QSpinBox *>(QStringLiteral("inFlightField"));
    auto *table = _page->findChild<QTableView *>(QStringLiteral("sendResults"));
    if (!send || !inFlightField || !send->isEnabled()) {
        std::fprintf(_out, "  Send now is not there or not enabled\n");
        return false;
    }
    inFlightField->setValue(inFlight);

    // The page left alone for a second: the stalls the machine and the window have anyway.
    _stalls->start();
    waitUntil([] { return false; }, 1000);
    _stalls->stop();
    into.idleStall.push_back(_stalls->longestMs());
    into.idleP99.push_back(_stalls->p99Ms());

    std::optional<SendEnd> end;
    const QMetaObject::Connection finished = QObject::connect(_page, &SendPage::runFinished, _page,
                                                              [&end](SendEnd how) { end = how; });
    const double before = residentMb("VmRSS:");
    resetPeakMemory();
    QElapsedTimer took;
    double sendNowMs = 0;
    _stalls->start();
    // Pressed from the event loop, as a click would be: the press itself counts as a stall.
    QTimer::singleShot(5, send, [&] {
        QElapsedTimer pressing;
        pressing.start();
        took.start();
        send->click();
        sendNowMs = double(pressing.nsecsElapsed()) / 1e6;
    });
    // Bounded: a run far slower than any seen so far has gone wrong.
    const int boundMs = int(std::min<long long>(30000 + _options.messages * 2, 1800000));
    const bool ended = waitUntil([&] { return end.has_value(); }, boundMs);
    const double seconds = took.isValid() ? double(took.nsecsElapsed()) / 1e9 : 0;
    _stalls->stop();
    QObject::disconnect(finished);
    if (!ended) {
        _page->stop();
        std::fprintf(_out, "  the run did not end within %d s\n", boundMs / 1000);
        return false;
    }
    // The last frame is shown with the end; the table has caught up.
    waitUntil([&] { return !_page->framePending(); }, 1000);

    const SendResults &results = _page->sender().results();
    const long long rows = table && table->model() ? table->model()->rowCount() : -1;
    const long long answered = results.count(SendOutcome::Answered);
    _server->sent += results.size();
    into.rate.push_back(double(answered) / std::max(1e-9, seconds));
    into.stall.push_back(_stalls->longestMs());
    into.stallCpu.push_back(_stalls->longestRunMs());
    into.stallWait.push_back(_stalls->longestWaitMs());
    into.busiest.push_back(_stalls->busiestMs());
    into.stallAt.push_back(_stalls->longestAt());
    into.stallP99.push_back(_stalls->p99Ms());
    if (into.rate.size() == 1) {
        into.firstBefore = before;
        into.firstPeak = residentMb("VmHWM:");
        into.firstAfter = residentMb("VmRSS:");
    }
    into.resultsMb.push_back(double(results.memoryBytes()) / (1024.0 * 1024.0));
    into.sendNowMs.push_back(sendNowMs);
    const bool ok = *end == SendEnd::Completed && results.size() == _options.messages &&
            answered == _options.messages && rows == _options.messages;
    if (!ok)
        std::fprintf(_out,
                     "  in flight %d: end %d, %lld results, %lld answered, %lld rows of %lld\n",
                     inFlight, int(*end), static_cast<long long>(results.size()), answered, rows,
                     _options.messages);
    return ok;
}

bool Bench::_aloneRun(int inFlight, Samples &into)
{
    Sender sender;
    SendOptions options;
    options.port = _server->port;
    options.inFlight = inFlight;
    bool ended = false;
    QObject::connect(&sender, &Sender::finished, &sender, [&ended] { ended = true; });
    QElapsedTimer took;
    took.start();
    sender.start(std::make_unique<FileSource>(QList<FileSource::Entry> {{_file, {}}},
                                              MessageSplitter::LineEnds::ToCr),
                 options);
    const int boundMs = int(std::min<long long>(30000 + _options.messages * 2, 1800000));
    if (!waitUntil([&] { return ended; }, boundMs)) {
        sender.stop();
        std::fprintf(_out, "  the Sender alone did not end within %d s\n", boundMs / 1000);
        return false;
    }
    const double seconds = double(took.nsecsElapsed()) / 1e9;
    const long long answered = sender.results().count(SendOutcome::Answered);
    _server->sent += sender.results().size();
    into.aloneRate.push_back(double(answered) / std::max(1e-9, seconds));
    if (answered != _options.messages) {
        std::fprintf(_out, "  the Sender alone, in flight %d: %lld answered of %lld\n", inFlight,
                     answered, _options.messages);
        return false;
    }
    return true;
}

int Bench::run(int argc, char **argv)
{
    if (!readOptions(argc, argv, _options))
        return 2;
    const int windowCpu = allowedCpu(0);
    const int serverCpu = allowedCpu(1);
    const bool pinned = _options.pin && windowCpu >= 0 && serverCpu >= 0 && pinToCpu(windowCpu);

    if (!BenchWait::xDisplayReady("send_page_bench"))
        return 2;
    QApplication app(argc, argv);
    MyApp::setUpApplication(app);
    // The figures on the real standard output; the window's own diagnostic lines are dropped.
    _out = BenchWait::figuresOnlyOnStdout(_out);
    // The window goes before the application object, however this ends.
    const auto cleanUp = qScopeGuard([this] {
        _app.reset();
        _stalls.reset();
        if (_server)
            _server->end();
        _server.reset();
    });
    _server = std::make_unique<Server>();
    _stalls = std::make_unique<StallProbe>();

    _file = _dir.filePath(QStringLiteral("messages.hl7"));
    if (!_dir.isValid() || !writeMessages(_file, _options.messages)) {
        std::fprintf(stderr, "could not write the message file\n");
        return 1;
    }
    _server->name = QStringLiteral("reference");
    if (!_server->start(QCoreApplication::applicationFilePath(), QStringLiteral("--reference"),
                        pinned ? serverCpu : -1)) {
        std::fprintf(stderr, "could not start the reference server\n");
        return 1;
    }
    if (!_openSendPage())
        return 1;

    std::fprintf(_out,
                 "platform %s, %lld messages of %zu bytes, medians of %d runs; %s; window process "
                 "%lld\n",
                 qPrintable(QGuiApplication::platformName()), _options.messages,
                 sampleMessage.size() + 1, _options.reps,
                 pinned ? "window on its processor, server on the other" : "not pinned",
                 QCoreApplication::applicationPid());
    std::fflush(_out);

    std::vector<Samples> samples(_options.inFlight.size());
    bool ok = true;
    for (int rep = 0; rep < _options.reps && ok; ++rep) {
        for (size_t m = 0; m < _options.inFlight.size() && ok; ++m) {
            // Every other turn the Sender alone goes first, so that drift falls on both alike.
            if (rep % 2 == 1)
                ok = _aloneRun(_options.inFlight[m], samples[m]);
            ok = ok && _pageRun(_options.inFlight[m], samples[m]);
            if (rep % 2 == 0)
                ok = ok && _aloneRun(_options.inFlight[m], samples[m]);
        }
    }

    // Rates in messages/s; stalls in ms: the longest while sending, the interface thread's
    // processor time in it, the most it had between two ticks, the p99 of the ticks' lateness,
    // and the longest and p99 of the page left idle; what the results hold in MB; the time Send
    // now took. (The peak memory of later runs says little: the allocator keeps what earlier runs
    // freed. The first run's is told below.)
    const char *header = "%-9s | %8s %8s %5s | %6s %6s %6s %6s | %6s %6s | %7s | %7s %6s\n";
    std::fprintf(_out, header, "in flight", "page", "alone", "ratio", "stall", "cpu", "busy", "p99",
                 "idle", "p99", "results", "rows", "press");
    std::fprintf(_out, header, "", "msg/s", "msg/s", "", "ms", "ms", "ms", "ms", "ms", "ms", "MB",
                 "", "ms");
    for (size_t m = 0; m < samples.size(); ++m) {
        const Samples &s = samples[m];
        if (s.rate.empty())
            continue;
        std::fprintf(_out,
                     "%-9d | %8.0f %8.0f %5.2f | %6.1f %6.1f %6.1f %6.2f | %6.1f %6.2f | %7.1f | "
                     "%7lld %6.1f\n",
                     _options.inFlight[m], median(s.rate), median(s.aloneRate),
                     median(s.rate) / std::max(1e-9, median(s.aloneRate)), median(s.stall),
                     median(s.stallCpu), median(s.busiest), median(s.stallP99), median(s.idleStall),
                     median(s.idleP99), median(s.resultsMb), _options.messages,
                     median(s.sendNowMs));
    }
    for (size_t m = 0; m < samples.size(); ++m) {
        const Samples &s = samples[m];
        std::fprintf(_out,
                     "in flight %d, each run's longest stall, ms (of which on a processor, waiting "
                     "for one; results so far):",
                     _options.inFlight[m]);
        for (size_t i = 0; i < s.stall.size(); ++i)
            std::fprintf(_out, " %.1f (%.1f, %.1f; %lld)", s.stall[i], s.stallCpu[i],
                         s.stallWait[i], static_cast<long long>(s.stallAt[i]));
        std::fprintf(_out, "\n");
    }
    if (!samples.empty() && !samples.front().rate.empty()) {
        const Samples &first = samples.front();
        std::fprintf(
                _out,
                "memory, first run in a fresh window (in flight %d): resident %.1f MB before, "
                "peak %.1f MB, %.1f MB after with %lld results held (%.1f MB in the results)\n",
                _options.inFlight.front(), first.firstBefore, first.firstPeak, first.firstAfter,
                _options.messages, first.resultsMb.front());
    }

    if (const auto *summary = _page->findChild<QLabel *>(QStringLiteral("sendSummary")))
        std::fprintf(_out, "the page's summary of the last run: %s\n", qPrintable(summary->text()));
    const long long counted = _server->countedPackets(4000);
    std::fprintf(_out, "reference server counted %lld of %lld sent\n", counted, _server->sent);
    ok = ok && counted == _server->sent;
    std::fprintf(_out, "every message answered, shown and counted: %s\n", ok ? "yes" : "NO");
    std::fflush(_out);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    tuneAllocatorForBursts();
    if (argc >= 3 && std::strcmp(argv[1], "--reference") == 0)
        serveReference(quint16(std::atoi(argv[2])));
    Bench bench;
    return bench.run(argc, argv);
}
