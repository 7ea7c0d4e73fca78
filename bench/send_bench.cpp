// The sender against the bare reference server, beside a bare client, in one run.
//
//   send_bench [--messages N] [--reps R] [--depth D] [--results N] [--pin]
//       Writes N copies of the sample message into a file (one line each, segments ending in CR)
//       and starts the reference server of mllp_load.h (one thread, poll(), the fixed answer) in
//       a child process. Then, in turns, R times each: a bare C++ client (blocking POSIX calls,
//       one thread) closed loop and with D frames in flight on the same bytes; Quillon's Sender
//       over the file, closed loop and D in flight, as the command line runs it (waiting for
//       answers in place) and as a window's thread does (every wait on the event loop); and
//       python3-hl7's mllp_send --loose on the same file, for comparison. Prints messages/s and
//       answer latency, medians, and the sender's share of the bare client's rate (bars: 0.8
//       closed loop, 0.6 in flight). Last, one
//       closed-loop run of `--results` messages (100,000 by default) for the memory its results
//       take. Checks that every message was answered and counted. With --pin, the server runs on
//       the first processor and the clients on the second.
//   send_bench --reference PORT
//       Only serves the reference server.

#include "mllp_load.h"
#include "proc_status.h"
#include "services/allocator_tuning.h"
#include "services/sender.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <ctime>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace MllpLoad;

// What the splitter makes of each line of the file: the segments, each ending in CR.
const std::string message = sampleMessage + "\r";
const std::string frame = "\x0b" + message + "\x1c\r";

struct Options
{
    long long messages = 20000;
    int reps = 5;
    int depth = 32;
    long long results = 100000;
    bool pin = false;
};

Options readOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--pin") {
            options.pin = true;
            continue;
        }
        if (i + 1 >= argc)
            break;
        ++i;
        if (option == "--messages")
            options.messages = std::max(1LL, std::atoll(argv[i]));
        else if (option == "--reps")
            options.reps = std::max(1, std::atoi(argv[i]));
        else if (option == "--depth")
            options.depth = std::max(1, std::atoi(argv[i]));
        else if (option == "--results")
            options.results = std::max(0LL, std::atoll(argv[i]));
    }
    return options;
}

bool writeFile(const QString &path, long long count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray line = QByteArray::fromStdString(sampleMessage) + '\n';
    for (long long i = 0; i < count; ++i)
        file.write(line);
    return true;
}

struct Rate
{
    double perSecond = 0;
    double cpuUs = 0; // this process's processor time per message
    double p50Us = 0;
    long long answered = 0;
    long long sent = 0;
};

double cpuPerMessage(std::clock_t since, long long messages)
{
    return messages > 0 ? double(std::clock() - since) / CLOCKS_PER_SEC * 1e6 / double(messages)
                        : 0;
}

// How the command line lets the sender wait.
constexpr int commandLineWaitMs = 50;

// The sender over `path` with `inFlight` messages ahead of their answers.
Rate runSender(quint16 port, const QString &path, int inFlight, int waitInPlaceMs,
               qint64 *memory = nullptr)
{
    Sender sender;
    SendOptions options;
    options.port = port;
    options.inFlight = inFlight;
    options.waitInPlaceMs = waitInPlaceMs;
    QEventLoop loop;
    QObject::connect(&sender, &Sender::finished, &loop, &QEventLoop::quit);
    QElapsedTimer took;
    took.start();
    const std::clock_t cpu = std::clock();
    sender.start(std::make_unique<FileSource>(QList<FileSource::Entry> {{path, {}}},
                                              MessageSplitter::LineEnds::ToCr),
                 options);
    loop.exec();
    const double seconds = double(took.nsecsElapsed()) / 1e9;
    const SendResults &results = sender.results();
    Rate rate;
    rate.sent = results.size();
    rate.answered = results.count(SendOutcome::Answered);
    rate.perSecond = double(rate.answered) / seconds;
    rate.cpuUs = cpuPerMessage(cpu, rate.sent);
    rate.p50Us = double(results.latencyPercentileUs(0.5).value_or(0));
    if (memory)
        *memory = results.memoryBytes();
    return rate;
}

Rate runBare(quint16 port, int depth, long long count)
{
    // The main thread waits while the client's thread runs: the process's time is the client's.
    const std::clock_t cpu = std::clock();
    const RunResult r = runLoad(port, frame, 1, depth, 3600, count);
    Rate rate;
    rate.cpuUs = cpuPerMessage(cpu, r.sent);
    rate.perSecond = r.messagesPerSecond;
    rate.p50Us = r.p50Us;
    rate.answered = r.answered - r.badAnswers;
    rate.sent = r.sent;
    return rate;
}

// python3-hl7's sender on the same file; 0 when it is not installed.
Rate runMllpSend(quint16 port, const QString &path, long long count)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("mllp_send"));
    Rate rate;
    if (program.isEmpty())
        return rate;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer took;
    took.start();
    process.start(program,
                  {QStringLiteral("--loose"), QStringLiteral("--port"), QString::number(port),
                   QStringLiteral("--file"), path, QStringLiteral("127.0.0.1")});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return rate;
    rate.perSecond = double(count) / (double(took.nsecsElapsed()) / 1e9);
    rate.answered = count; // it waits for an answer after each message, or fails
    rate.sent = count;
    return rate;
}

int generate(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Options options = readOptions(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("messages.hl7"));
    if (!dir.isValid() || !writeFile(file, options.messages)) {
        std::fprintf(stderr, "could not write the message file\n");
        return 1;
    }
    // With --pin, the server on one processor and the clients on the other: a client woken by
    // its answer does not wait for the server to give up the processor, nor the other way round.
    // Only on a quiet machine: with other load on the two processors, each side waits its turn
    // behind it and every client comes out at the server's pace.
    const int serverCpu = allowedCpu(0);
    const int clientCpu = allowedCpu(1);
    const bool pinned = options.pin && serverCpu >= 0 && clientCpu >= 0 && pinToCpu(clientCpu);
    Server reference;
    reference.name = QStringLiteral("reference");
    if (!reference.start(QCoreApplication::applicationFilePath(), QStringLiteral("--reference"),
                         pinned ? serverCpu : -1)) {
        std::fprintf(stderr, "could not start the reference server\n");
        return 1;
    }

    std::printf("%lld messages of %zu bytes (%zu framed), %d runs each, medians; %s\n",
                options.messages, message.size(), frame.size(), options.reps,
                pinned ? "server and clients on processors of their own" : "not pinned");
    enum Run {
        BareClosed,
        SenderClosed,
        BareInFlight,
        SenderInFlight,
        LoopClosed,
        LoopInFlight,
        Python,
        Runs
    };
    const char *names[Runs] = {"bare client, closed loop", "Sender, closed loop",
                               "bare client, in flight",   "Sender, in flight",
                               "Sender on a loop, closed", "Sender on a loop, in flight",
                               "mllp_send (python3-hl7)"};
    std::vector<double> rates[Runs], latencies[Runs], cpu[Runs];
    bool allAnswered = true;
    for (int rep = 0; rep < options.reps; ++rep) {
        // Every other turn starts with the sender, so that drift falls on both alike.
        const bool senderFirst = rep % 2 == 1;
        for (int step = 0; step < Runs; ++step) {
            Run run = Run(step);
            if (senderFirst && run <= SenderInFlight)
                run = Run(run ^ 1);
            Rate rate;
            switch (run) {
            case BareClosed:
                rate = runBare(reference.port, 1, options.messages);
                break;
            case SenderClosed:
                rate = runSender(reference.port, file, 1, commandLineWaitMs);
                break;
            case BareInFlight:
                rate = runBare(reference.port, options.depth, options.messages);
                break;
            case SenderInFlight:
                rate = runSender(reference.port, file, options.depth, commandLineWaitMs);
                break;
            case LoopClosed:
                rate = runSender(reference.port, file, 1, 0);
                break;
            case LoopInFlight:
                rate = runSender(reference.port, file, options.depth, 0);
                break;
            case Python:
                rate = runMllpSend(reference.port, file, options.messages);
                break;
            case Runs:
                break;
            }
            reference.sent += rate.sent;
            if (run != Python && rate.answered != options.messages) {
                allAnswered = false;
                std::printf("  %s: %lld answered of %lld\n", names[run], rate.answered,
                            options.messages);
            }
            rates[run].push_back(rate.perSecond);
            latencies[run].push_back(rate.p50Us);
            cpu[run].push_back(rate.cpuUs);
        }
    }

    std::printf("%-28s %12s %10s %12s\n", "run", "msg/s", "p50 us", "cpu us/msg");
    for (int run = 0; run < Runs; ++run)
        std::printf("%-28s %12.0f %10.1f %12.2f\n", names[run], median(rates[run]),
                    run == Python ? 0.0 : median(latencies[run]),
                    run == Python ? 0.0 : median(cpu[run]));
    const double closed = median(rates[SenderClosed]) / median(rates[BareClosed]);
    const double inFlight = median(rates[SenderInFlight]) / median(rates[BareInFlight]);
    const double python = median(rates[Python]) / median(rates[BareClosed]);
    std::printf("Sender / bare, closed loop: %.2f (bar 0.80): %s\n", closed,
                closed >= 0.8 ? "met" : "NOT met");
    std::printf("Sender / bare, %d in flight: %.2f (bar 0.60): %s\n", options.depth, inFlight,
                inFlight >= 0.6 ? "met" : "NOT met");
    std::printf("Sender on a loop / bare: closed loop %.2f, in flight %.2f\n",
                median(rates[LoopClosed]) / median(rates[BareClosed]),
                median(rates[LoopInFlight]) / median(rates[BareInFlight]));
    std::printf("mllp_send / bare, closed loop: %.2f\n", python);
    std::printf("processor time, bare / Sender: closed loop %.2f, in flight %.2f\n",
                median(cpu[BareClosed]) / median(cpu[SenderClosed]),
                median(cpu[BareInFlight]) / median(cpu[SenderInFlight]));

    if (options.results > 0) {
        const QString big = dir.filePath(QStringLiteral("many.hl7"));
        writeFile(big, options.results);
        qint64 memory = 0;
        const qint64 before = procStatusKb("VmRSS:");
        const Rate rate = runSender(reference.port, big, 1, commandLineWaitMs, &memory);
        reference.sent += rate.sent;
        std::printf("%lld results: %.1f MB held by the results, resident %.1f MB before the run, "
                    "peak %.1f MB; %lld answered\n",
                    rate.sent, double(memory) / 1e6, double(before) / 1e3,
                    double(procStatusKb("VmHWM:")) / 1e3, rate.answered);
        allAnswered = allAnswered && rate.answered == options.results;
    }

    const long long counted = reference.countedPackets(4000);
    std::printf("reference server counted %lld of %lld sent\n", counted, reference.sent);
    reference.end();
    const bool ok = allAnswered && counted == reference.sent;
    std::printf("every message answered and counted: %s\n", ok ? "yes" : "NO");
    return ok && closed >= 0.8 && inFlight >= 0.6 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    tuneAllocatorForBursts();
    if (argc >= 3 && std::strcmp(argv[1], "--reference") == 0)
        serveReference(quint16(std::atoi(argv[2])));
    return generate(argc, argv);
}
