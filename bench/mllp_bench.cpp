// Load generator for the TCP listener on the loopback.
//
//   mllp_bench [--seconds S] [--reps R] [--connections 1,4,16] [--depth 32]
//       Runs ListenerService (auto-ACK on) in a child process and, in the same run, a minimal
//       reference server (plain POSIX sockets, one thread, same framing, same fixed answer) in
//       another, and drives both with C connections in two modes: closed loop (one frame, then
//       wait for its answer) and pipelined (`depth` frames in flight per connection). Prints
//       messages/s and answer latency p50/p99, medians over the repetitions, and our ratio to the
//       reference. Checks that every frame was answered and that every frame became a packet.
//   mllp_bench --serve PORT
//       Only serves: ListenerService on 127.0.0.1:PORT with auto-ACK on, until ended, printing
//       "packets N invalid M" once a second.
//   mllp_bench --reference PORT
//       Only serves the reference server, printing "packets N invalid 0" once a second.

#include "mllp_load.h"
#include "services/allocator_tuning.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace MllpLoad;

const std::string &message = sampleMessage;
const std::string frame = "\x0b" + message + "\x1c\r";

int generate(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Short runs, several of them: on a shared machine the median of many beats one long run.
    const LoadOptions options = readLoadOptions(argc, argv, {0.8, 5, 32, {1, 4, 16}});
    const double seconds = options.seconds;
    const int reps = options.reps;
    const int depth = options.depth;
    const std::vector<int> connectionCounts = options.connectionCounts;

    Server ours;
    ours.name = QStringLiteral("quillon");
    Server reference;
    reference.name = QStringLiteral("reference");
    const QString self = QCoreApplication::applicationFilePath();
    if (!ours.start(self, QStringLiteral("--serve")) ||
        !reference.start(self, QStringLiteral("--reference"))) {
        std::fprintf(stderr, "could not start the servers\n");
        return 1;
    }

    std::printf("frame %zu bytes, %.1f s per run, %d runs each (medians)\n", frame.size(), seconds,
                reps);
    std::printf("%-10s %4s | %12s %9s %9s | %12s %9s %9s | %6s\n", "mode", "C", "ours msg/s",
                "p50 us", "p99 us", "ref msg/s", "p50 us", "p99 us", "ratio");
    bool allAnswered = true;
    std::optional<double> closedOneRatio;
    for (const auto &[modeName, modeDepth] :
         std::vector<std::pair<const char *, int>> {{"closed", 1}, {"pipelined", depth}}) {
        for (const int connections : connectionCounts) {
            Server *servers[2] = {&ours, &reference};
            // A structured binding is not captured by clang before version 16.
            const int inFlight = modeDepth;
            const SideBySide runs = runSideBySide(servers, reps, [&](int s) {
                return runLoad(servers[s]->port, frame, connections, inFlight, seconds);
            });
            allAnswered = allAnswered && runs.allAnswered;
            const double ratio = runs.medianRate(0) / runs.medianRate(1);
            if (std::string(modeName) == "closed" && connections == 1)
                closedOneRatio = ratio;
            runs.print(modeName, connections, ratio);
        }
    }

    const long long ourCount = ours.countedPackets(4000);
    const long long referenceCount = reference.countedPackets(4000);
    std::printf("packets: quillon %lld of %lld sent, reference %lld of %lld sent\n", ourCount,
                ours.sent, referenceCount, reference.sent);
    ours.end();
    reference.end();

    bool ok = allAnswered && ourCount == ours.sent && referenceCount == reference.sent;
    std::printf("every frame answered and counted: %s\n", ok ? "yes" : "NO");
    if (closedOneRatio) {
        const bool bar = *closedOneRatio >= 0.5;
        std::printf("closed loop, one connection: %.2f of the reference (bar 0.50): %s\n",
                    *closedOneRatio, bar ? "met" : "NOT met");
        ok = ok && bar;
    }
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
