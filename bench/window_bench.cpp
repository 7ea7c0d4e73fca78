// The real main window under network load, where users see it: on the X platform, with the
// list, the counters and the status updating, compared in the same run with the listener served
// alone and with a bare single-threaded socket server that answers the same acknowledgement.
//
//   window_bench [--seconds S] [--reps R] [--messages N] [--depth D] [--no-auto-log]
//                [--modes closed1,closed8,inflight,autolog] [--events] [--history]
//       This process shows the window as the program does (pinned to the first processor),
//       presses Start, and drives it from a load generator child pinned to the second
//       processor, with 1.5 KB ORU^R01 frames: closed loop on 1 and on 8 connections, and D
//       frames in flight on 1 connection (auto-ACK on, auto-log off), then closed loop on
//       1 connection once more with auto-log on. Each run lasts S seconds or N messages; each
//       figure is the median of R runs. Prints messages/s, answer latency p50/p99, the ratio to
//       the bare server, the longest stall of the window's event loop (the largest lateness of a
//       1 ms timer) and its peak memory, and checks that every frame was answered and counted.
//       With --history the window keeps every packet in its history (in the run's temporary
//       folder), and the end tells how many the history holds of those the window received.
//       Needs an X display: under none, run it with xvfb-run (as `./dev bench` does).
//   window_bench --load PORT CONNECTIONS DEPTH SECONDS MESSAGES
//       The load generator: prints "result RATE P50 P99 SENT ANSWERED MALFORMED".
//   window_bench --serve PORT | --reference PORT
//       The listener alone, or the bare server, as in mllp_bench.

#include "window_kit.h"
#include "proc_status.h"
#include "mllp_load.h"
#include "services/allocator_tuning.h"
#include "services/descriptor_limit.h"
#include "services/app_services.h"
#include "services/history_store.h"

#include "pages/my_app.h"
#include "pages/main_screen.h"
#include "pages/main_window.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace MllpLoad;

// Marks the end of every benchmark message, so that entries in the auto-log can be counted.
const QByteArray endMarker = "WINDOW-BENCH-END";

// An ORU^R01 result of 1.5 KB: header, patient, visit, order, a panel of observations.
std::string makeFrame()
{
    std::string text =
            "MSH|^~\\&|MONITOR|ICU|QUILLON|HOSPITAL|20261214130854||ORU^R01|MSG00000001|P|2.5.1\r"
            "PID|1||12345678^^^HOSP^MR||Doe^John^Q^^^^L||19700101|M|||1 Main "
            "Street^^Springfield^IL^62701^USA^H||(217)555-0100|||M|||123-45-6789\r"
            "PV1|1|I|ICU^101^A^HOSP||||1234^Smith^Jane^^^Dr|||MED||||7|||1234^Smith^Jane^^^Dr|IN|"
            "V0001234|||||||||||||||||||||||||20261214080000\r"
            "ORC|RE|ORD0001|FIL0001||CM||||20261214130800\r"
            "OBR|1|ORD0001|FIL0001|VITALS^Vital signs panel^L|||20261214130800|||||||||1234^Smith^"
            "Jane^^^Dr||||||20261214130854|||F\r";
    const char *observations[][3] = {
            {"8867-4^Heart rate^LN", "72", "/min"},
            {"8480-6^Systolic blood pressure^LN", "120", "mm[Hg]"},
            {"8462-4^Diastolic blood pressure^LN", "80", "mm[Hg]"},
            {"8478-0^Mean blood pressure^LN", "93", "mm[Hg]"},
            {"9279-1^Respiratory rate^LN", "16", "/min"},
            {"59408-5^Oxygen saturation^LN", "98", "%"},
            {"8310-5^Body temperature^LN", "36.9", "Cel"},
            {"19889-5^End tidal CO2^LN", "38", "mm[Hg]"},
            {"60985-9^Central venous pressure^LN", "8", "mm[Hg]"},
            {"8893-0^Pulse rate^LN", "72", "/min"},
    };
    int i = 0;
    for (const auto &obx : observations) {
        ++i;
        text += "OBX|" + std::to_string(i) + "|NM|" + obx[0] + "||" + obx[1] + "|" + obx[2] +
                "|||||F|||20261214130854||MONITOR^ICU-101\r";
    }
    text += "NTE|1|L|Values recorded by the bedside monitor; not verified by the ward staff.\r";
    while (text.size() < 1480)
        text += "NTE|2|L|Padding to the size of a typical monitor result message.\r";
    text += "NTE|3|L|" + endMarker.toStdString();
    return "\x0b" + text + "\x1c\r";
}

// Processor time used so far by process `pid`, all threads, user and system, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold spaces: state is field 3, utime 14.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) /
            double(::sysconf(_SC_CLK_TCK));
}

// Starts the peak memory (VmHWM) over from the current resident size.
void resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

using BenchWait::waitUntil;

int runLoadChild(char **argv)
{
    const auto port = quint16(std::atoi(argv[2]));
    const int connections = std::max(1, std::atoi(argv[3]));
    const int depth = std::max(1, std::atoi(argv[4]));
    const double seconds = std::atof(argv[5]);
    const long long messages = std::atoll(argv[6]);
    const long long perConnection = messages > 0 ? std::max(1LL, messages / connections) : 0;
    const RunResult r = runLoad(port, makeFrame(), connections, depth, seconds, perConnection);
    std::printf("result %.1f %.1f %.1f %lld %lld %lld\n", r.messagesPerSecond, r.p50Us, r.p99Us,
                r.sent, r.answered, r.badAnswers);
    return 0;
}

// Counts the events the window's objects receive, by type, and paint events by widget: what one
// message costs in turns of the event loop.
class EventCounter final : public QObject
{
public:
    using QObject::QObject;
    bool counting = false;
    std::map<QString, long long> counts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!counting)
            return false;
        if (watched->objectName() == QStringLiteral("stallProbe"))
            return false;
        const char *kind = nullptr;
        switch (event->type()) {
        case QEvent::Paint:
            kind = "paint";
            break;
        case QEvent::LayoutRequest:
            kind = "layout request";
            break;
        case QEvent::UpdateRequest:
            kind = "update request";
            break;
        case QEvent::MetaCall:
            kind = "queued call";
            break;
        case QEvent::Timer:
            kind = "timer";
            break;
        case QEvent::SockAct:
            kind = "socket activation";
            break;
        default:
            return false;
        }
        const QString name = watched->objectName().isEmpty()
                ? QString::fromLatin1(watched->metaObject()->className())
                : watched->objectName();
        ++counts[QString::fromLatin1(kind) + QLatin1Char(' ') + name];
        return false;
    }
};

struct Mode
{
    const char *key;
    const char *name;
    int connections;
    int depth;
    bool autoLog;
};

struct Samples
{
    // cpuUs: the server's processor time per answered message, which other load on the
    // machine disturbs much less than the rates.
    std::vector<double> rate, p50, p99, cpuUs;
};

class Bench
{
public:
    int run(int argc, char **argv);

private:
    // One run of the load generator child against `port`; false when it failed or left frames
    // unanswered.
    bool _load(quint16 port, qint64 serverPid, const Mode &mode, Samples &into, long long &sent);
    bool _startWindow();
    long long _shownTotal() const;

    double _seconds = 2.0;
    int _reps = 3;
    long long _messages = 0;
    int _depth = 32;
    bool _autoLogRow = true;
    // The window records every packet into its history, its size limit far above what a run
    // writes, so that every packet stays to be counted.
    bool _history = false;
    // Print the events per message of the first window run.
    bool _events = false;
    // Only these modes (closed1, closed8, inflight, autolog), for profiling one of them.
    QStringList _modes;
    int _windowCpu = -1;
    int _loadCpu = -1;
    QString _self;

    // The table; the window's own diagnostic lines on standard output are dropped.
    FILE *_out = stdout;
    QTemporaryDir _dir;
    std::unique_ptr<AppServices> _services;
    quint16 _port = 0;
    std::unique_ptr<MyApp> _root;
    std::unique_ptr<MainWindow> _window;
    QLabel *_total = nullptr;
    QLabel *_errors = nullptr;

    QElapsedTimer _clock;
    qint64 _lastTick = 0;
    qint64 _maxLateNs = 0;
};

bool Bench::_load(quint16 port, qint64 serverPid, const Mode &mode, Samples &into, long long &sent)
{
    const double cpuBefore = cpuSeconds(serverPid);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const int cpu = _loadCpu;
    if (cpu >= 0)
        child.setChildProcessModifier([cpu] { pinToCpu(cpu); });
    child.start(_self,
                {QStringLiteral("--load"), QString::number(port), QString::number(mode.connections),
                 QString::number(mode.depth), QString::number(_seconds),
                 QString::number(_messages)});
    // The event loop keeps turning meanwhile: the window serves the load.
    const bool finished = waitUntil([&] { return child.state() == QProcess::NotRunning; },
                                    int(_seconds * 1000) + 30000);
    if (!finished) {
        child.kill();
        child.waitForFinished(3000);
        std::fprintf(_out, "  the load generator did not finish\n");
        return false;
    }
    const double cpuUsed = cpuSeconds(serverPid) - cpuBefore;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 7 || fields[0] != "result") {
        std::fprintf(_out, "  the load generator gave no result\n");
        return false;
    }
    into.rate.push_back(fields[1].toDouble());
    into.p50.push_back(fields[2].toDouble());
    into.p99.push_back(fields[3].toDouble());
    const long long runSent = fields[4].toLongLong();
    const long long answered = fields[5].toLongLong();
    const long long malformed = fields[6].toLongLong();
    into.cpuUs.push_back(answered > 0 ? cpuUsed * 1e6 / double(answered) : 0);
    sent += runSent;
    if (answered != runSent || malformed != 0) {
        std::fprintf(_out, "  %lld sent, %lld answered, %lld malformed answers\n", runSent,
                     answered, malformed);
        return false;
    }
    return true;
}

long long Bench::_shownTotal() const
{
    return _total ? _total->text().toLongLong() : -1;
}

bool Bench::_startWindow()
{
    // The settings the window starts from: this address and port, auto-ACK on, auto-log off.
    const QString settingsPath = BenchWait::writeWindowSettings(
            _dir.path(), &_port,
            _history ? QStringLiteral(", \"history\": true, \"historyMaxMb\": 65536")
                     : QStringLiteral(", \"history\": false"));
    if (settingsPath.isEmpty())
        return false;
    Environment environment;
    environment.settingsFile = settingsPath;
    // The run's own history, never the user's.
    environment.historyDirectory = _dir.path();
    const QString documents = _dir.path();
    environment.documentsDirectory = [documents] {
        return documents;
    };
    _services = std::make_unique<AppServices>(std::move(environment));

    // As the program makes it.
    _root = std::make_unique<MyApp>(*_services);
    _window = _root->createMainWindow();
    const QRect available = _window->screen()->availableGeometry();
    _window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                                             MyApp::initialWindowSize(available.size()),
                                             available));
    _window->show();
    if (!waitUntil([&] { return _window->windowHandle() && _window->windowHandle()->isExposed(); },
                   10000)) {
        std::fprintf(stderr, "the window was not shown\n");
        return false;
    }
    // The settings load on the event loop after the window is made.
    waitUntil([] { return false; }, 500);

    auto *start = _window->findChild<QToolButton *>(QStringLiteral("startButton"));
    auto *status = _window->findChild<QLabel *>(QStringLiteral("statusLine"));
    _total = _window->findChild<QLabel *>(QStringLiteral("totalCount"));
    _errors = _window->findChild<QLabel *>(QStringLiteral("errorCount"));
    if (!start || !status || !_total) {
        std::fprintf(stderr, "startButton, statusLine or totalCount not found\n");
        return false;
    }
    start->click();
    const QString listening = QStringLiteral("127.0.0.1:%1").arg(_port);
    if (!waitUntil([&] { return status->text().contains(listening); }, 10000)) {
        std::fprintf(stderr, "the listener did not start: %s\n", qPrintable(status->text()));
        return false;
    }
    return true;
}

int Bench::run(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--seconds" && hasValue)
            _seconds = std::max(0.1, std::atof(argv[++i]));
        else if (option == "--reps" && hasValue)
            _reps = std::max(1, std::atoi(argv[++i]));
        else if (option == "--messages" && hasValue)
            _messages = std::max(0LL, std::atoll(argv[++i]));
        else if (option == "--depth" && hasValue)
            _depth = std::max(1, std::atoi(argv[++i]));
        else if (option == "--no-auto-log")
            _autoLogRow = false;
        else if (option == "--events")
            _events = true;
        else if (option == "--history")
            _history = true;
        else if (option == "--modes" && hasValue)
            _modes = QString::fromLatin1(argv[++i]).split(QLatin1Char(','));
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    _windowCpu = allowedCpu(0);
    _loadCpu = allowedCpu(1);
    if (_loadCpu < 0)
        _windowCpu = -1; // one processor: nothing to keep apart
    pinToCpu(_windowCpu);

    if (!BenchWait::xDisplayReady("window_bench"))
        return 2;
    QApplication app(argc, argv);
    MyApp::setUpApplication(app);
    // The figures on the real standard output; the window's own diagnostic lines are dropped.
    _out = BenchWait::figuresOnlyOnStdout(_out);
    _self = QCoreApplication::applicationFilePath();
    // The window goes before the application object, however this ends.
    const auto cleanUp = qScopeGuard([this] {
        _window.reset();
        _root.reset();
        _services.reset();
    });
    if (!_dir.isValid() || !_startWindow())
        return 1;

    Server listener;
    listener.name = QStringLiteral("listener");
    Server reference;
    reference.name = QStringLiteral("bare");
    if (!listener.start(_self, QStringLiteral("--serve"), _windowCpu) ||
        !reference.start(_self, QStringLiteral("--reference"), _windowCpu)) {
        std::fprintf(stderr, "could not start the servers\n");
        return 1;
    }

    QTimer ticker;
    ticker.setObjectName(QStringLiteral("stallProbe"));
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        const qint64 now = _clock.nsecsElapsed();
        _maxLateNs = std::max(_maxLateNs, now - _lastTick - 1000000);
        _lastTick = now;
    });

    const std::string frame = makeFrame();
    std::fprintf(_out,
                 "platform %s, frame %zu bytes, %.1f s%s per run, medians of %d runs; window and "
                 "servers on cpu %d, load on cpu %d\n",
                 qPrintable(QGuiApplication::platformName()), frame.size(), _seconds,
                 _messages > 0 ? qPrintable(QStringLiteral(" or %1 msgs").arg(_messages)) : "",
                 _reps, _windowCpu, _loadCpu);
    std::fprintf(_out, "window process %lld\n", QCoreApplication::applicationPid());
    // Rates and latencies in messages/s and us; "cpu" is the server's processor time per
    // message in us; the ratios are of the rates to the bare server's, then of the bare server's
    // processor time per message to the window's.
    const char *header =
            "%-22s | %8s %7s %7s %6s %6s %6s | %8s %6s | %8s %7s %7s %6s | %5s %5s %5s\n";
    std::fprintf(_out, header, "mode", "window", "p50", "p99", "cpu", "stall", "peak", "listener",
                 "cpu", "bare", "p50", "p99", "cpu", "win/b", "lis/b", "cpu");
    std::fprintf(_out, header, "", "msg/s", "us", "us", "us", "ms", "MB", "msg/s", "us", "msg/s",
                 "us", "us", "us", "", "", "b/win");

    std::vector<Mode> modes = {{"closed1", "closed, 1 conn", 1, 1, false},
                               {"closed8", "closed, 8 conns", 8, 1, false},
                               {"inflight", "in flight, 1 conn", 1, _depth, false}};
    if (_autoLogRow)
        modes.push_back({"autolog", "closed, 1, auto-log on", 1, 1, true});
    if (!_modes.isEmpty()) {
        std::erase_if(modes, [&](const Mode &mode) {
            return !_modes.contains(QString::fromLatin1(mode.key));
        });
    }

    EventCounter events;
    if (_events)
        app.installEventFilter(&events);
    bool ok = true;
    long long windowSent = 0;
    long long autoLogSent = 0;
    for (const Mode &mode : modes) {
        if (mode.autoLog) {
            auto *button = _window->findChild<QToolButton *>(QStringLiteral("autoLogButton"));
            if (button)
                button->click();
            if (!button ||
                !waitUntil([&] { return button->property("autoLogOn").toBool(); }, 10000)) {
                std::fprintf(_out, "  auto-log did not switch on\n");
                ok = false;
                break;
            }
        }
        Samples window, alone, bare;
        std::vector<double> stalls;
        resetPeakMemory();
        for (int rep = 0; rep < _reps; ++rep) {
            const long long before = windowSent;
            _maxLateNs = 0;
            _clock.start();
            _lastTick = 0;
            ticker.start();
            events.counting = _events && windowSent == 0;
            ok = _load(_port, QCoreApplication::applicationPid(), mode, window, windowSent) && ok;
            // Counted means shown: the total counter catches up with every frame sent.
            if (!waitUntil([&] { return _shownTotal() == windowSent; }, 10000)) {
                std::fprintf(_out, "  the total counter shows %lld of %lld\n", _shownTotal(),
                             windowSent);
                ok = false;
            }
            ticker.stop();
            if (events.counting) {
                events.counting = false;
                std::fprintf(_out, "events per message in this run (%lld messages):\n", windowSent);
                for (const auto &[name, count] : events.counts) {
                    if (double(count) / double(std::max(1LL, windowSent)) >= 0.01)
                        std::fprintf(_out, "  %6.2f  %s\n", double(count) / double(windowSent),
                                     qPrintable(name));
                }
            }
            stalls.push_back(double(_maxLateNs) / 1e6);
            if (mode.autoLog)
                autoLogSent += windowSent - before;
            ok = _load(listener.port, listener.process.processId(), mode, alone, listener.sent) &&
                    ok;
            ok = _load(reference.port, reference.process.processId(), mode, bare, reference.sent) &&
                    ok;
        }
        const double peakMb = double(procStatusKb("VmHWM:")) / 1024.0;
        std::fprintf(
                _out,
                "%-22s | %8.0f %7.0f %7.0f %6.1f %6.1f %6.1f | %8.0f %6.1f | %8.0f %7.0f %7.0f "
                "%6.1f | %5.2f %5.2f %5.2f\n",
                mode.name, median(window.rate), median(window.p50), median(window.p99),
                median(window.cpuUs), median(stalls), peakMb, median(alone.rate),
                median(alone.cpuUs), median(bare.rate), median(bare.p50), median(bare.p99),
                median(bare.cpuUs), median(window.rate) / median(bare.rate),
                median(alone.rate) / median(bare.rate),
                median(bare.cpuUs) / std::max(0.001, median(window.cpuUs)));
        std::fflush(_out);
    }

    // Every frame became a packet, in the window, in the listener alone and in the bare server.
    const long long listenerCount = listener.countedPackets(4000);
    const long long referenceCount = reference.countedPackets(4000);
    listener.end();
    reference.end();
    auto *list = _window->findChild<QListView *>(QStringLiteral("packetList"));
    const long long rows = list && list->model() ? list->model()->rowCount() : -1;
    std::fprintf(_out,
                 "window: total counter %lld of %lld sent, errors %s, %lld rows; listener alone "
                 "%lld of %lld; bare server %lld of %lld\n",
                 _shownTotal(), windowSent, _errors ? qPrintable(_errors->text()) : "?", rows,
                 listenerCount, listener.sent, referenceCount, reference.sent);
    ok = ok && _shownTotal() == windowSent &&
            (!_errors || _errors->text() == QStringLiteral("0")) &&
            listenerCount == listener.sent && referenceCount == reference.sent;
    if (autoLogSent > 0) {
        // The auto-log is written behind the window: give it time to catch up.
        auto logged = [&] {
            long long count = 0;
            QDirIterator files(_dir.path(), {QStringLiteral("hl7_auto_log.txt")}, QDir::Files,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                if (file.open(QIODevice::ReadOnly))
                    count += file.readAll().count(endMarker);
            }
            return count;
        };
        long long count = 0;
        waitUntil([&] { return (count = logged()) >= autoLogSent; }, 30000);
        std::fprintf(_out, "auto-log: %lld entries of %lld sent while it was on\n", count,
                     autoLogSent);
        ok = ok && count == autoLogSent;
    }
    if (_history) {
        // Everything the window received, written: the history holds each packet once.
        HistoryStore &history = _window->reception().history();
        QElapsedTimer drain;
        drain.start();
        history.waitForWrites();
        const qint64 drainMs = drain.elapsed();
        std::optional<Outcome<qint64>> stored;
        history.count(HistoryQuery {}, nullptr, _window.get(),
                      [&stored](const Outcome<qint64> &counted) { stored = counted; });
        waitUntil([&] { return stored.has_value(); }, 600000);
        const long long kept = stored && stored->ok() ? stored->value() : -1;
        std::fprintf(_out, "history: %lld packets of %lld received (%lld ms to write the rest)%s\n",
                     kept, windowSent, static_cast<long long>(drainMs),
                     history.isRecording()
                             ? ""
                             : qPrintable(QStringLiteral(", stopped: ") + history.failure()));
        ok = ok && kept == windowSent;
    }
    std::fprintf(_out, "every frame answered and counted: %s\n", ok ? "yes" : "NO");
    std::fflush(_out);

    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    tuneAllocatorForBursts();
    if (argc >= 7 && std::strcmp(argv[1], "--load") == 0)
        return runLoadChild(argv);
    if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0)
        return serveListener(argc, argv, quint16(std::atoi(argv[2])));
    if (argc >= 3 && std::strcmp(argv[1], "--reference") == 0)
        serveReference(quint16(std::atoi(argv[2])));
    raiseDescriptorLimit();
    Bench bench;
    return bench.run(argc, argv);
}
