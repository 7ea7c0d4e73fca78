// A burst of MLLP messages into the real main window: how fast the total counter reaches the
// burst's size, how long the interface loop stalls at worst, and what memory the burst costs.
//
//   burst_bench [--messages N] [--auto-log] [--runs N]
//
// Without --runs, one burst is measured in this process and one result line is printed. With
// --runs, the program runs itself N times for each auto-log setting (fresh processes, so that
// the peak memory is the burst's own) and prints the medians.

#include "window_kit.h"
#include "harness/app_window.h"
#include "models/packet.h"
#include "pages/home_page.h"
#include "pages/main_window.h"
#include "pages/my_app.h"
#include "proc_status.h"
#include "services/allocator_tuning.h"
#include "services/app_services.h"
#include "services/reception.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// One burst's figures as runOnce prints them: peakKb is the process's peak resident memory
// (VmHWM), afterKb its resident memory once the burst has settled (VmRSS), acks the
// acknowledgement count seen by the sender.
struct Result
{
    double seconds = 0;
    double packetsPerSecond = 0;
    double maxStallMs = 0;
    qint64 peakKb = 0;
    qint64 afterKb = 0;
    qint64 acks = 0;
};

// Each message varies its control ID, patient ID and value: i = 1234 gives BURST1234, patient
// 10234 (10000 + 1234 % 1000) and value 94 (60 + 1234 % 40).
QByteArray message(int i)
{
    return QStringLiteral("MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|BURST%1|P|2.5.1\r"
                          "PID|1||%2^^^HOSP^MR||DOE^JOHN||19700101|M\r"
                          "OBR|1||%1|8867-4^Heart rate^LN\r"
                          "OBX|1|NM|8867-4^Heart rate^LN||%3|/min|||||F")
            .arg(i)
            .arg(10000 + i % 1000)
            .arg(60 + i % 40)
            .toLatin1();
}

// Waits on the event loop until `done` holds or `ms` pass.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    return BenchWait::spinUntil(done, ms, 10);
}

// Sends every frame as fast as the socket takes it on one thread and reads the
// acknowledgements on another, so neither side's buffers fill up.
class Sender
{
public:
    Sender(quint16 port, int messages)
        : _port(port)
        , _messages(messages)
    { }

    // Both threads are joined before the descriptor is closed, so neither uses a closed socket;
    // the reader ends only when every acknowledgement has arrived or recv fails, so destruction
    // waits for that.
    ~Sender()
    {
        if (_writer.joinable())
            _writer.join();
        if (_reader.joinable())
            _reader.join();
        if (_fd >= 0)
            ::close(_fd);
    }

    // A blocking connect to the loopback on the given port; returns whether the connect call
    // succeeded.
    bool connectNow()
    {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }

    void start()
    {
        // Frames are made in chunks as they go out, so the sender's memory does not grow with
        // the burst and the memory figures are the window's own.
        _writer = std::thread([this] {
            QByteArray chunk;
            int next = 0;
            while (next < _messages) {
                chunk.clear();
                // Frames are MLLP-wrapped: 0x0B, the message, then 0x1C 0x0D. A chunk stops
                // growing once it reaches 64 KiB, so it can exceed that by one frame.
                while (next < _messages && chunk.size() < 64 * 1024)
                    chunk += '\x0b' + message(next++) + "\x1c\x0d";
                const char *data = chunk.constData();
                qsizetype left = chunk.size();
                while (left > 0) {
                    // send can take fewer bytes than offered, so the pointer and count advance
                    // until the chunk is gone; a failure or zero ends the writer without a report.
                    const ssize_t written = ::send(_fd, data, size_t(left), 0);
                    if (written <= 0)
                        return;
                    data += written;
                    left -= written;
                }
            }
        });
        _reader = std::thread([this] {
            char buffer[65536];
            while (_acks.load() < _messages) {
                const ssize_t got = ::recv(_fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    return;
                // An acknowledgement is counted by its 0x1C end byte; each received byte is
                // counted once, so how recv splits the stream does not matter.
                _acks += std::count(buffer, buffer + got, '\x1c');
            }
        });
    }

    qint64 acks() const { return _acks.load(); }

private:
    quint16 _port;
    int _messages;
    int _fd = -1;
    std::thread _writer;
    std::thread _reader;
    // Atomic because the reader thread writes it while the main thread reads it through acks().
    std::atomic<qint64> _acks {0};
};

// Returns 0 after printing one result line, or 1 with a message on stderr when any setup step, the
// counter or the listener fails.
int runOnce(int messages, bool autoLog)
{
    QTemporaryDir dir;
    // Auto-ACK on, as stored: Start takes it from the settings.
    QFile settings(dir.filePath(QStringLiteral("settings.json")));
    // The settings file with autoAck true is written before the window is created, so the window
    // reads it while loading.
    if (!settings.open(QIODevice::WriteOnly) || settings.write(R"({"autoAck": true})") < 0) {
        std::fprintf(stderr, "cannot write the settings\n");
        return 1;
    }
    settings.close();
    AppWindow app(settings.fileName(), dir.path());
    MainWindow *window = app.window();
    Reception &reception = window->reception();
    HomePage *home = app.home();
    AppServices &services = app.services();
    if (!app.waitUntilLoaded()) {
        std::fprintf(stderr, "settings did not load\n");
        return 1;
    }

    // Listening on port 0 lets the system pick a free port, which is read and released so the
    // listener can bind it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    home->setConfiguration(QStringLiteral("127.0.0.1"), port, Protocol::Tcp);
    // The listener is started by clicking the Start button, as a user would; the wait ends when
    // any status text appears, and the listener must then report running.
    window->findChild<QToolButton *>(QStringLiteral("startButton"))->click();
    if (!waitUntil([&] { return !home->statusText().isEmpty(); }, 10000) ||
        !reception.isRunning()) {
        std::fprintf(stderr, "listener did not start: %s\n", qPrintable(home->statusText()));
        return 1;
    }
    if (autoLog) {
        // Auto-log is switched on through its button, and the burst waits until the home page
        // reports it enabled.
        window->findChild<QToolButton *>(QStringLiteral("autoLogButton"))->click();
        if (!waitUntil([&] { return home->autoLogEnabled(); }, 10000)) {
            std::fprintf(stderr, "auto-log did not switch on\n");
            return 1;
        }
    }

    Sender sender(port, messages);
    if (!sender.connectNow()) {
        std::fprintf(stderr, "could not connect\n");
        return 1;
    }
    // Let the connection be accepted before the clock starts.
    waitUntil([] { return false; }, 100);

    // The burst counts as received when the total counter's label text equals the message count
    // written in decimal.
    auto *totalLabel = window->findChild<QLabel *>(QStringLiteral("totalCount"));
    const QString target = QString::number(messages);
    Result result;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 maxGapNs = 0;
    // A 1 ms precise timer on the interface loop: the longest gap between its timeouts is the
    // longest stall. Ticks at 5 ms and 47 ms give a gap of 42 ms.
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        const qint64 now = clock.nsecsElapsed();
        maxGapNs = std::max(maxGapNs, now - lastTick);
        lastTick = now;
    });

    // The clock starts before the ticker and the sender, so lastTick = 0 marks the start of the
    // burst.
    clock.start();
    ticker.start();
    sender.start();
    const bool complete = waitUntil([&] { return totalLabel->text() == target; }, 300000);
    const qint64 elapsedNs = clock.nsecsElapsed();
    // Take the stall of the last stretch into account too.
    maxGapNs = std::max(maxGapNs, elapsedNs - lastTick);
    ticker.stop();
    if (!complete) {
        std::fprintf(stderr, "the counter did not reach %d (shows %s)\n", messages,
                     qPrintable(totalLabel->text()));
        return 1;
    }
    // After the counter is reached, up to 30 s for every acknowledgement, then the file writer's
    // idle state, then 200 ms more, so the memory readings follow the remaining writes and events.
    waitUntil([&] { return sender.acks() >= messages; }, 30000);
    services.fileWriter().waitUntilIdle();
    waitUntil([] { return false; }, 200);

    // seconds stops when the counter showed the target, so acknowledgements and file writing
    // afterwards are not in it; 20,000 messages in 2.5 s give 8,000 packets per second.
    result.seconds = double(elapsedNs) / 1e9;
    result.packetsPerSecond = messages / result.seconds;
    result.maxStallMs = double(maxGapNs) / 1e6;
    result.peakKb = procStatusKb("VmHWM:");
    result.afterKb = procStatusKb("VmRSS:");
    result.acks = sender.acks();
    std::printf("result auto_log=%s messages=%d seconds=%.3f packets_per_s=%.0f max_stall_ms=%.1f "
                "peak_kb=%lld after_kb=%lld acks=%lld rows=%lld\n",
                autoLog ? "on" : "off", messages, result.seconds, result.packetsPerSecond,
                result.maxStallMs, result.peakKb, result.afterKb, result.acks,
                qlonglong(home->packets().size()));
    // Flushed at once, since stdout into the parent's pipe is block-buffered.
    std::fflush(stdout);

    reception.stop();
    return 0;
}

// Takes the list by value to sort its own copy; {1, 2, 3, 9} gives (2 + 3) / 2 = 2.5, and an empty
// list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    if (n == 0)
        return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int runMany(int messages, int runs)
{
    const QStringList keys = {QStringLiteral("seconds"), QStringLiteral("packets_per_s"),
                              QStringLiteral("max_stall_ms"), QStringLiteral("peak_kb"),
                              QStringLiteral("after_kb")};
    // Auto-log off first, then on, each with its own set of runs and its own median line.
    for (const bool autoLog : {false, true}) {
        QMap<QString, QList<double>> values;
        for (int run = 0; run < runs; ++run) {
            QProcess child;
            QStringList args = {QStringLiteral("--messages"), QString::number(messages)};
            if (autoLog)
                args << QStringLiteral("--auto-log");
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Each run is this program started again with --messages and, for the second set,
            // --auto-log; stderr passes through, stdout is captured, echoed and parsed, and the
            // wait is at most 10 minutes.
            child.start(QCoreApplication::applicationFilePath(), args);
            child.waitForFinished(600000);
            const QString output = QString::fromLatin1(child.readAllStandardOutput());
            std::printf("%s", qPrintable(output));
            for (const QString &line : output.split(QLatin1Char('\n'))) {
                if (!line.startsWith(QStringLiteral("result ")))
                    continue;
                // Only the listed keys are collected from the "key=value" pairs, so messages, acks
                // and rows are ignored. A run that printed no result line adds nothing, so the
                // runs figure counts the seconds values collected.
                for (const QString &pair : line.split(QLatin1Char(' '))) {
                    const QString key = pair.section(QLatin1Char('='), 0, 0);
                    if (keys.contains(key))
                        values[key].append(pair.section(QLatin1Char('='), 1).toDouble());
                }
            }
        }
        std::printf("median auto_log=%s runs=%lld", autoLog ? "on" : "off",
                    qlonglong(values.value(QStringLiteral("seconds")).size()));
        for (const QString &key : keys)
            std::printf(" %s=%.3f", qPrintable(key), median(values.value(key)));
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    tuneAllocatorForBursts();
    // The offscreen platform is chosen unless one is set, so the window runs without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MyApp::setUpApplication(app);

    // Defaults: 20,000 messages, one run in this process, auto-log off. Unknown arguments are
    // skipped, a flag without a following value is ignored, and a non-numeric value gives 0.
    int messages = 20000;
    int runs = 0;
    bool autoLog = false;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--messages") && i + 1 < args.size())
            messages = args[++i].toInt();
        else if (args[i] == QStringLiteral("--runs") && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == QStringLiteral("--auto-log"))
            autoLog = true;
    }
    // With runs above 0 this process only starts children, and runMany measures both auto-log
    // settings, so --auto-log has no effect here.
    if (runs > 0)
        return runMany(messages, runs);
    return runOnce(messages, autoLog);
}
