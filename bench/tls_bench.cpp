// Throughput of the TCP listener over TLS against plain TCP, in the same run.
//
//   tls_bench [--seconds S] [--reps R] [--connections 1,4] [--depth 32]
//       Makes a throw-away CA and server certificate with the openssl command, runs
//       ListenerService (auto-ACK on) twice in child processes, once on plain TCP and once with
//       TLS, and drives both with the same client code (Qt sockets, one thread per connection)
//       in two modes: closed loop (one frame, then wait for its answer) and `depth` frames in
//       flight per connection. Prints messages/s and answer latency p50/p99, medians over the
//       repetitions, and the TLS rate as a share of the plain one. Checks that every frame was
//       answered with the fixed acknowledgement and became a packet.
//   tls_bench --serve PORT [CERTIFICATE KEY]
//       Only serves: ListenerService on 127.0.0.1:PORT, with TLS when given the files.
//
// The client's own encryption runs on the same machine and counts against the TLS figures:
// the ratio is that of a sender and Quillon sharing one host, an upper bound on the cost.

#include "harness/tls_fixture.h"
#include "mllp_load.h"
#include "services/allocator_tuning.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpSocket>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace MllpLoad;

const std::string &message = sampleMessage;
const QByteArray frame = QByteArray("\x0b") + QByteArray::fromStdString(message) + "\x1c\r";

// One connection on its own thread, with Qt's blocking socket calls (no event loop needed):
// keeps `depth` frames in flight until the deadline, then waits for the answers still owed.
// `caFile` empty: plain TCP.
void drive(quint16 port, const QString &caFile, int depth, Clock::time_point deadline,
           std::vector<double> &latenciesUs, long long &sent, long long &answered, long long &bad)
{
    std::unique_ptr<QTcpSocket> socket;
    if (caFile.isEmpty()) {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket->waitForConnected(5000))
            return;
    } else {
        auto tls = std::make_unique<QSslSocket>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(QSslCertificate::fromPath(caFile));
        tls->setSslConfiguration(configuration);
        tls->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        if (!tls->waitForEncrypted(5000)) {
            std::fprintf(stderr, "handshake: %s\n", qPrintable(tls->errorString()));
            return;
        }
        socket = std::move(tls);
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    std::deque<Clock::time_point> inFlight;
    QByteArray received;
    auto sendOne = [&] {
        inFlight.push_back(Clock::now());
        ++sent;
        socket->write(frame);
    };
    for (int i = 0; i < depth && Clock::now() < deadline; ++i)
        sendOne();
    socket->flush();
    while (!inFlight.empty()) {
        if (!socket->waitForReadyRead(5000))
            break; // closed or 5 s without an answer: the missing answers are reported
        received += socket->readAll();
        qsizetype end;
        while ((end = received.indexOf("\x1c\r")) >= 0) {
            const auto now = Clock::now();
            if (!isAck(received.left(end + 2).toStdString()))
                ++bad;
            received.remove(0, end + 2);
            ++answered;
            if (!inFlight.empty()) {
                latenciesUs.push_back(
                        std::chrono::duration<double, std::micro>(now - inFlight.front()).count());
                inFlight.pop_front();
            }
            if (now < deadline)
                sendOne();
        }
        socket->flush();
    }
    socket->abort();
}

RunResult run(quint16 port, const QString &caFile, int connections, int depth, double seconds)
{
    return runConnections(connections, seconds,
                          [&](Clock::time_point deadline, std::vector<double> &latenciesUs,
                              long long &sent, long long &answered, long long &bad) {
                              drive(port, caFile, depth, deadline, latenciesUs, sent, answered,
                                    bad);
                          });
}

int generate(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const LoadOptions options = readLoadOptions(argc, argv, {0.8, 5, 32, {1, 4}});
    const double seconds = options.seconds;
    const int reps = options.reps;
    const int depth = options.depth;
    const std::vector<int> connectionCounts = options.connectionCounts;
    if (!QSslSocket::supportsSsl()) {
        std::fprintf(stderr, "Qt has no working TLS backend\n");
        return 1;
    }
    TlsFixture fixture;
    const QString made = fixture.make();
    if (!made.isEmpty()) {
        std::fprintf(stderr, "certificates: %s\n", qPrintable(made));
        return 1;
    }

    Server plain;
    plain.name = QStringLiteral("plain");
    Server tls;
    tls.name = QStringLiteral("tls");
    const QString self = QCoreApplication::applicationFilePath();
    if (!plain.start(self, QStringLiteral("--serve")) ||
        !tls.start(self, QStringLiteral("--serve"), -1,
                   {fixture.certificate("server"), fixture.key("server")})) {
        std::fprintf(stderr, "could not start the servers\n");
        return 1;
    }
    const QString ca = fixture.certificate("ca");

    std::printf("frame %lld bytes, %.1f s per run, %d runs each (medians)\n", qint64(frame.size()),
                seconds, reps);
    std::printf("%-10s %4s | %12s %9s %9s | %12s %9s %9s | %6s\n", "mode", "C", "plain msg/s",
                "p50 us", "p99 us", "TLS msg/s", "p50 us", "p99 us", "ratio");
    bool allAnswered = true;
    for (const auto &[modeName, modeDepth] :
         std::vector<std::pair<const char *, int>> {{"closed", 1}, {"in-flight", depth}}) {
        for (const int connections : connectionCounts) {
            Server *servers[2] = {&plain, &tls};
            // A structured binding cannot be captured by clang 14.
            const int inFlight = modeDepth;
            const SideBySide runs = runSideBySide(servers, reps, [&](int s) {
                return run(servers[s]->port, s == 0 ? QString() : ca, connections, inFlight,
                           seconds);
            });
            allAnswered = allAnswered && runs.allAnswered;
            runs.print(modeName, connections, runs.medianRate(1) / runs.medianRate(0));
        }
    }

    const long long plainCount = plain.countedPackets(4000);
    const long long tlsCount = tls.countedPackets(4000);
    std::printf("packets: plain %lld of %lld sent, TLS %lld of %lld sent\n", plainCount, plain.sent,
                tlsCount, tls.sent);
    plain.end();
    tls.end();
    const bool ok = allAnswered && plainCount == plain.sent && tlsCount == tls.sent;
    std::printf("every frame answered and counted: %s\n", ok ? "yes" : "NO");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    tuneAllocatorForBursts();
    if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0) {
        std::optional<TlsSettings> files;
        if (argc >= 5)
            files = TlsSettings {QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                                 QString()};
        return serveListener(argc, argv, quint16(std::atoi(argv[2])), std::move(files));
    }
    return generate(argc, argv);
}
