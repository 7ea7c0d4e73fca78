// `quillon listen` under load, compared in the same run with the listener served alone (the
// engine the window runs, without the window's own work) and with the bare reference server.
//
//   listen_bench [--seconds S] [--reps R] [--depth D] [--quillon PATH]
//       Starts `quillon listen --ip 127.0.0.1 --port 0 --ack fixed --quiet` (PATH, else
//       QUILLON_BINARY, else the program built beside this one), and the two others as children
//       of this program, and drives each in turn with the sample ORU^R01 frame: closed loop on 1
//       and on 8 connections, and D frames in flight (32 by default) on 1 connection. Prints
//       messages/s and answer latency p50/p99, medians of R runs taken in turns, and the ratios of
//       `quillon listen` to the others; checks that every frame was answered and, from its
//       totals after SIGINT, counted.
//   listen_bench --serve PORT | --reference PORT
//       The listener alone, or the bare server, as in mllp_bench.

#include "mllp_load.h"
#include "services/allocator_tuning.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace MllpLoad;

const std::string listenFrame = "\x0b" + sampleMessage + "\x1c\r";

QString quillonProgram(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--quillon") == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    }
    const QString named = qEnvironmentVariable("QUILLON_BINARY");
    if (!named.isEmpty())
        return named;
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../src/quillon"))
            .absoluteFilePath();
}

// `quillon listen` as a child: its port from the status line on standard error, its totals from
// the lines it prints when it ends.
bool startListen(Server &server, const QString &program)
{
    server.process.setProcessChannelMode(QProcess::SeparateChannels);
    server.process.start(
            program, {"listen", "--ip", "127.0.0.1", "--port", "0", "--ack", "fixed", "--quiet"});
    if (!server.process.waitForStarted(5000))
        return false;
    static const QRegularExpression listening(QStringLiteral("listening on [^ ]*:(\\d+)"));
    QByteArray err;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until && server.process.state() == QProcess::Running) {
        server.process.waitForReadyRead(100);
        err += server.process.readAllStandardError();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(err));
        if (match.hasMatch()) {
            server.port = quint16(match.captured(1).toUInt());
            return true;
        }
    }
    std::fprintf(stderr, "quillon listen did not start: %s\n", err.constData());
    return false;
}

// Ends `quillon listen` as a CI job would, and reads its Total.
long long endListen(Server &server)
{
    ::kill(pid_t(server.process.processId()), SIGINT);
    if (!server.process.waitForFinished(30000)) {
        server.process.kill();
        server.process.waitForFinished(3000);
        return -1;
    }
    static const QRegularExpression total(QStringLiteral("Total: (\\d+)"));
    const QRegularExpressionMatch match =
            total.match(QString::fromUtf8(server.process.readAllStandardError()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

int generate(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const LoadOptions options = readLoadOptions(argc, argv, {0.8, 5, 32, {}});
    Server servers[3];
    servers[0].name = QStringLiteral("quillon listen");
    servers[1].name = QStringLiteral("listener alone");
    servers[2].name = QStringLiteral("reference");
    const QString self = QCoreApplication::applicationFilePath();
    const QString program = quillonProgram(argc, argv);
    if (!startListen(servers[0], program) || !servers[1].start(self, QStringLiteral("--serve")) ||
        !servers[2].start(self, QStringLiteral("--reference"))) {
        std::fprintf(stderr, "could not start the servers\n");
        return 1;
    }

    std::printf("frame %zu bytes, %.1f s per run, %d runs each in turns (medians); msg/s, p50 us\n",
                listenFrame.size(), options.seconds, options.reps);
    std::printf("%-14s | %10s %8s | %10s %8s | %10s %8s | %6s %6s\n", "mode", "listen", "p50",
                "alone", "p50", "reference", "p50", "/alone", "/ref");
    bool allAnswered = true;
    const std::vector<std::pair<int, int>> modes = {{1, 1}, {8, 1}, {1, options.depth}};
    for (const auto &[connections, depth] : modes) {
        std::vector<double> rate[3], p50[3];
        for (int rep = 0; rep < options.reps; ++rep) {
            for (int s = 0; s < 3; ++s) {
                const RunResult r =
                        runLoad(servers[s].port, listenFrame, connections, depth, options.seconds);
                servers[s].sent += r.sent;
                if (r.answered != r.sent || r.badAnswers != 0) {
                    allAnswered = false;
                    std::printf("  %s: %lld sent, %lld answered, %lld malformed answers\n",
                                qPrintable(servers[s].name), r.sent, r.answered, r.badAnswers);
                }
                rate[s].push_back(r.messagesPerSecond);
                p50[s].push_back(r.p50Us);
            }
        }
        const std::string mode = depth > 1 ? "in flight " + std::to_string(depth)
                                           : "closed " + std::to_string(connections);
        std::printf("%-14s | %10.0f %8.1f | %10.0f %8.1f | %10.0f %8.1f | %6.2f %6.2f\n",
                    mode.c_str(), median(rate[0]), median(p50[0]), median(rate[1]), median(p50[1]),
                    median(rate[2]), median(p50[2]), median(rate[0]) / median(rate[1]),
                    median(rate[0]) / median(rate[2]));
        std::fflush(stdout);
    }

    const long long counted = endListen(servers[0]);
    servers[1].end();
    servers[2].end();
    const bool ok = allAnswered && counted == servers[0].sent;
    std::printf("quillon listen counted %lld of %lld sent; every frame answered and counted: %s\n",
                counted, servers[0].sent, ok ? "yes" : "NO");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    tuneAllocatorForBursts();
    if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0)
        return serveListener(argc, argv, quint16(std::atoi(argv[2])));
    if (argc >= 3 && std::strcmp(argv[1], "--reference") == 0)
        serveReference(quint16(std::atoi(argv[2])));
    return generate(argc, argv);
}
