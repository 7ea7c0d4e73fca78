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

#include "models/packet.h"
#include "services/allocator_tuning.h"
#include "services/hl7_ack.h"
#include "services/diagnostics.h"
#include "services/listener_service.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string message =
        "MSH|^~\\&|MONITOR|ICU|QUILLON|HOSPITAL|20261214130854||ORU^R01|MSG0001|"
        "P|2.5\rPID|1||12345^^^HOSP^MR||Doe^John||19700101|M\rOBR|1|||HR^Heart "
        "rate\rOBX|1|NM|8867-4^Heart rate^LN||72|/min|||||F\rOBX|2|NM|8480-6^"
        "Systolic^LN||120|mm[Hg]|||||F";
const std::string frame = "\x0b" + message + "\x1c\r";

int listenOn(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        std::perror("reference server");
        std::exit(1);
    }
    return fd;
}

quint16 localPort(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

// ---------------------------------------------------------------------------------------------
// Servers

int serve(int argc, char **argv, quint16 port)
{
    QCoreApplication app(argc, argv);
    Diagnostics lines;
    ListenerService service(lines);
    service.setAutoAck(true);
    qint64 packets = 0;
    qint64 invalid = 0;
    service.packetStream()->subscribe(&app, [&](const std::shared_ptr<Packet> &packet) {
        ++packets;
        if (!packet->isValid())
            ++invalid;
    });
    service.startTCP("127.0.0.1", port, [&](const QString &status) {
        if (!service.isRunning()) {
            std::fprintf(stderr, "%s\n", qPrintable(status));
            app.exit(1);
            return;
        }
        std::printf("ready %u\n", unsigned(service.boundPort()));
        std::fflush(stdout);
    });
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, &app, [&] {
        std::printf("packets %lld invalid %lld\n", packets, invalid);
        std::fflush(stdout);
    });
    report.start(1000);
    return app.exec();
}

// One thread, poll(), the same cutting rules for frames, the same fixed answer: what the
// machine can do with no framework in between.
int serveReference(quint16 port)
{
    const int listener = listenOn(port);
    std::printf("ready %u\n", unsigned(localPort(listener)));
    std::fflush(stdout);
    const std::string ack = Hl7Ack::frameNow().toStdString();

    struct Peer
    {
        std::string in;
        std::string out;
    };
    std::map<int, Peer> peers;
    long long packets = 0;
    auto nextReport = Clock::now() + std::chrono::seconds(1);
    std::vector<pollfd> fds;
    char chunk[65536];
    for (;;) {
        fds.clear();
        fds.push_back({listener, POLLIN, 0});
        for (const auto &[fd, peer] : peers)
            fds.push_back({fd, short(POLLIN | (peer.out.empty() ? 0 : POLLOUT)), 0});
        ::poll(fds.data(), fds.size(), 100);
        if (Clock::now() >= nextReport) {
            std::printf("packets %lld invalid 0\n", packets);
            std::fflush(stdout);
            nextReport += std::chrono::seconds(1);
        }
        for (const pollfd &p : fds) {
            if (!p.revents)
                continue;
            if (p.fd == listener) {
                const int fd = ::accept(listener, nullptr, nullptr);
                if (fd >= 0) {
                    const int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    ::fcntl(fd, F_SETFL, O_NONBLOCK);
                    peers[fd];
                }
                continue;
            }
            Peer &peer = peers[p.fd];
            bool closed = false;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(p.fd, chunk, sizeof chunk);
                if (n <= 0 && !(n < 0 && errno == EAGAIN)) {
                    closed = true;
                } else if (n > 0) {
                    peer.in.append(chunk, size_t(n));
                    size_t pos = 0;
                    for (;;) {
                        const size_t i = peer.in.find('\x0b', pos);
                        if (i == std::string::npos) {
                            pos = peer.in.size();
                            break;
                        }
                        const size_t j = peer.in.find('\x1c', i);
                        if (j == std::string::npos || j + 1 >= peer.in.size()) {
                            pos = i;
                            break;
                        }
                        ++packets;
                        peer.out += ack;
                        pos = j + 2;
                    }
                    peer.in.erase(0, pos);
                }
            }
            if (!closed && !peer.out.empty()) {
                const ssize_t n = ::write(p.fd, peer.out.data(), peer.out.size());
                if (n > 0)
                    peer.out.erase(0, size_t(n));
                else if (n < 0 && errno != EAGAIN)
                    closed = true;
            }
            if (closed) {
                ::close(p.fd);
                peers.erase(p.fd);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Load generator

struct RunResult
{
    double messagesPerSecond = 0;
    double p50Us = 0;
    double p99Us = 0;
    long long sent = 0;
    long long answered = 0;
    long long badAnswers = 0;
};

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout {5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

bool sendAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// One connection: keeps `depth` frames in flight until the deadline, then waits for the
// answers still owed.
void drive(quint16 port, int depth, Clock::time_point deadline, std::vector<double> &latenciesUs,
           long long &sent, long long &answered, long long &bad)
{
    const int fd = connectTo(port);
    std::deque<Clock::time_point> inFlight;
    std::string received;
    char chunk[65536];
    auto sendOne = [&] {
        inFlight.push_back(Clock::now());
        ++sent;
        return sendAll(fd, frame);
    };
    for (int i = 0; i < depth; ++i)
        sendOne();
    while (!inFlight.empty()) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break; // closed or 5 s without an answer: the missing answers are reported
        received.append(chunk, size_t(n));
        size_t end;
        while ((end = received.find("\x1c\r")) != std::string::npos) {
            const auto now = Clock::now();
            const std::string ack = received.substr(0, end + 2);
            received.erase(0, end + 2);
            if (ack.size() != 99 || ack.front() != '\x0b' ||
                ack.find("|ACK^R01|ACK") == std::string::npos ||
                ack.compare(ack.size() - 12, 12, "MSA|AA|ACK\x1c\r") != 0)
                ++bad;
            ++answered;
            if (!inFlight.empty()) {
                latenciesUs.push_back(
                        std::chrono::duration<double, std::micro>(now - inFlight.front()).count());
                inFlight.pop_front();
            }
            if (now < deadline)
                sendOne();
        }
    }
    ::close(fd);
}

RunResult runLoad(quint16 port, int connections, int depth, double seconds)
{
    const auto count = static_cast<size_t>(connections);
    std::vector<std::vector<double>> latencies(count);
    std::vector<long long> sent(count), answered(count), bad(count);
    const auto start = Clock::now();
    const auto deadline = start +
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            drive(port, depth, deadline, latencies[size_t(c)], sent[size_t(c)], answered[size_t(c)],
                  bad[size_t(c)]);
        });
    }
    for (std::thread &t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    RunResult result;
    std::vector<double> all;
    for (int c = 0; c < connections; ++c) {
        all.insert(all.end(), latencies[size_t(c)].begin(), latencies[size_t(c)].end());
        result.sent += sent[size_t(c)];
        result.answered += answered[size_t(c)];
        result.badAnswers += bad[size_t(c)];
    }
    std::sort(all.begin(), all.end());
    auto percentile = [&](double q) {
        return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(q * double(all.size())))];
    };
    result.messagesPerSecond = double(result.answered) / elapsed;
    result.p50Us = percentile(0.50);
    result.p99Us = percentile(0.99);
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

struct Server
{
    QString name;
    QProcess process;
    quint16 port = 0;
    long long sent = 0;
    QByteArray pending;

    bool start(const QString &program, const QString &option)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, {option, QStringLiteral("0")});
        if (!process.waitForStarted(5000))
            return false;
        while (port == 0) {
            const std::optional<QByteArray> line = readLine(5000);
            if (!line)
                return false;
            if (line->startsWith("ready "))
                port = quint16(line->mid(6).trimmed().toUInt());
        }
        return true;
    }

    std::optional<QByteArray> readLine(int timeoutMs)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            pending += process.readAllStandardOutput();
            const qsizetype newline = pending.indexOf('\n');
            if (newline >= 0) {
                const QByteArray line = pending.left(newline);
                pending.remove(0, newline + 1);
                return line;
            }
            if (Clock::now() >= until || process.state() != QProcess::Running)
                return std::nullopt;
            process.waitForReadyRead(100);
        }
    }

    // Waits for a report that counts every frame sent so far; returns the last count seen.
    long long countedPackets(int timeoutMs)
    {
        long long last = -1;
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < until) {
            const std::optional<QByteArray> line = readLine(1500);
            if (!line)
                continue;
            if (line->startsWith("packets ")) {
                last = line->split(' ').value(1).toLongLong();
                if (last >= sent)
                    break;
            }
        }
        return last;
    }

    void end()
    {
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
};

std::vector<int> parseList(const char *text)
{
    std::vector<int> values;
    for (const QByteArray &part : QByteArray(text).split(','))
        if (part.toInt() > 0)
            values.push_back(part.toInt());
    return values;
}

int generate(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Short runs, several of them: on a shared machine the median of many beats one long run.
    double seconds = 0.8;
    int reps = 5;
    int depth = 32;
    std::vector<int> connectionCounts {1, 4, 16};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (option == "--reps")
            reps = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--depth")
            depth = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--connections")
            connectionCounts = parseList(argv[i + 1]);
    }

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
            std::vector<double> rate[2], p50[2], p99[2];
            for (int rep = 0; rep < reps; ++rep) {
                Server *servers[2] = {&ours, &reference};
                for (int s = 0; s < 2; ++s) {
                    const RunResult r = runLoad(servers[s]->port, connections, modeDepth, seconds);
                    servers[s]->sent += r.sent;
                    if (r.answered != r.sent || r.badAnswers != 0) {
                        allAnswered = false;
                        std::printf("  %s: %lld sent, %lld answered, %lld malformed answers\n",
                                    qPrintable(servers[s]->name), r.sent, r.answered, r.badAnswers);
                    }
                    rate[s].push_back(r.messagesPerSecond);
                    p50[s].push_back(r.p50Us);
                    p99[s].push_back(r.p99Us);
                }
            }
            const double ratio = median(rate[0]) / median(rate[1]);
            if (std::string(modeName) == "closed" && connections == 1)
                closedOneRatio = ratio;
            std::printf("%-10s %4d | %12.0f %9.1f %9.1f | %12.0f %9.1f %9.1f | %6.2f\n", modeName,
                        connections, median(rate[0]), median(p50[0]), median(p99[0]),
                        median(rate[1]), median(p50[1]), median(p99[1]), ratio);
            std::fflush(stdout);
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
        return serve(argc, argv, quint16(std::atoi(argv[2])));
    if (argc >= 3 && std::strcmp(argv[1], "--reference") == 0)
        return serveReference(quint16(std::atoi(argv[2])));
    return generate(argc, argv);
}
