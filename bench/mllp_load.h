// Shared by the MLLP benchmarks: the listener served alone, a minimal reference server, and a
// load generator that drives either over the loopback in closed loop or with frames in flight.
// Linux only, like the benchmarks that use it.
#pragma once

#include "models/packet.h"
#include "services/hl7_ack.h"
#include "services/diagnostics.h"
#include "services/listener_service.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <deque>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace MllpLoad {

using Clock = std::chrono::steady_clock;

inline int listenOn(quint16 port)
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

inline quint16 localPort(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

// Keeps the calling process (and the threads it starts from now on) on one processor, so that
// server and load generator do not take turns on the same one. False when there is no such
// processor or the system refuses.
inline bool pinToCpu(int cpu)
{
    if (cpu < 0)
        return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// The n-th processor this process may run on, or -1.
inline int allowedCpu(int n)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set) && n-- == 0)
            return cpu;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Servers

// ListenerService on 127.0.0.1:`port` with auto-ACK on (and TLS from `tls`, when given), until
// ended: prints "ready PORT", then "packets N invalid M" once a second.
inline int serveListener(int argc, char **argv, quint16 port,
                         std::optional<TlsSettings> tls = std::nullopt)
{
    QCoreApplication app(argc, argv);
    Diagnostics lines;
    ListenerService service(lines);
    service.setAutoAck(true);
    service.setTls(std::move(tls));
    qint64 packets = 0;
    qint64 invalid = 0;
    service.packetStream()->subscribe(&app, [&](const std::shared_ptr<const Packet> &packet) {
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
// machine can do with no framework in between. Prints "ready PORT", then "packets N invalid 0"
// once a second.
[[noreturn]] inline void serveReference(quint16 port)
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
    static char chunk[65536];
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

inline int connectTo(quint16 port)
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

inline bool sendAll(int fd, const std::string &bytes)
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

// The fixed acknowledgement, framed: 99 bytes ending in "MSA|AA|ACK".
inline bool isAck(const std::string &ack)
{
    return ack.size() == 99 && ack.front() == '\x0b' &&
            ack.find("|ACK^R01|ACK") != std::string::npos &&
            ack.compare(ack.size() - 12, 12, "MSA|AA|ACK\x1c\r") == 0;
}

// One connection: keeps `depth` copies of `frame` in flight until the deadline or until
// `limit` frames went out (0: no limit), then waits for the answers still owed.
inline void drive(quint16 port, const std::string &frame, int depth, Clock::time_point deadline,
                  long long limit, std::vector<double> &latenciesUs, long long &sent,
                  long long &answered, long long &bad)
{
    const int fd = connectTo(port);
    std::deque<Clock::time_point> inFlight;
    std::string received;
    std::vector<char> chunk(65536);
    auto mayGoOn = [&](Clock::time_point now) {
        return now < deadline && (limit <= 0 || sent < limit);
    };
    auto sendOne = [&] {
        inFlight.push_back(Clock::now());
        ++sent;
        return sendAll(fd, frame);
    };
    for (int i = 0; i < depth && mayGoOn(Clock::now()); ++i)
        sendOne();
    while (!inFlight.empty()) {
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0)
            break; // closed or 5 s without an answer: the missing answers are reported
        received.append(chunk.data(), size_t(n));
        size_t end;
        while ((end = received.find("\x1c\r")) != std::string::npos) {
            const auto now = Clock::now();
            if (!isAck(received.substr(0, end + 2)))
                ++bad;
            received.erase(0, end + 2);
            ++answered;
            if (!inFlight.empty()) {
                latenciesUs.push_back(
                        std::chrono::duration<double, std::micro>(now - inFlight.front()).count());
                inFlight.pop_front();
            }
            if (mayGoOn(now))
                sendOne();
        }
    }
    ::close(fd);
}

// `connections` threads, each running `driveOne(deadline, latenciesUs, sent, answered, bad)` for
// one connection until `deadline`; their counts and answer latencies together.
template<typename Drive>
RunResult runConnections(int connections, double seconds, Drive driveOne)
{
    const auto count = static_cast<size_t>(connections);
    std::vector<std::vector<double>> latencies(count);
    std::vector<long long> sent(count), answered(count), bad(count);
    const auto start = Clock::now();
    const auto deadline = start +
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (size_t c = 0; c < count; ++c) {
        threads.emplace_back(
                [&, c] { driveOne(deadline, latencies[c], sent[c], answered[c], bad[c]); });
    }
    for (std::thread &t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    RunResult result;
    std::vector<double> all;
    for (size_t c = 0; c < count; ++c) {
        all.insert(all.end(), latencies[c].begin(), latencies[c].end());
        result.sent += sent[c];
        result.answered += answered[c];
        result.badAnswers += bad[c];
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

// `connections` connections, one thread each, for `seconds` or until each sent `limit` frames.
inline RunResult runLoad(quint16 port, const std::string &frame, int connections, int depth,
                         double seconds, long long limit = 0)
{
    return runConnections(connections, seconds,
                          [&](Clock::time_point deadline, std::vector<double> &latenciesUs,
                              long long &sent, long long &answered, long long &bad) {
                              drive(port, frame, depth, deadline, limit, latenciesUs, sent,
                                    answered, bad);
                          });
}

// "1,4,16" as numbers; parts that are not a positive number are left out.
inline std::vector<int> parseList(const char *text)
{
    std::vector<int> values;
    for (const QByteArray &part : QByteArray(text).split(','))
        if (part.toInt() > 0)
            values.push_back(part.toInt());
    return values;
}

// The 236-byte ORU^R01 message of the throughput benchmarks.
inline const std::string sampleMessage =
        "MSH|^~\\&|MONITOR|ICU|QUILLON|HOSPITAL|20261214130854||ORU^R01|MSG0001|"
        "P|2.5\rPID|1||12345^^^HOSP^MR||Doe^John||19700101|M\rOBR|1|||HR^Heart "
        "rate\rOBX|1|NM|8867-4^Heart rate^LN||72|/min|||||F\rOBX|2|NM|8480-6^"
        "Systolic^LN||120|mm[Hg]|||||F";

// The load options the throughput benchmarks share: --seconds S, --reps R, --depth D (frames in
// flight) and --connections N,M,...; what is not given keeps the caller's default.
struct LoadOptions
{
    double seconds = 0.8;
    int reps = 5;
    int depth = 32;
    std::vector<int> connectionCounts;
};

inline LoadOptions readLoadOptions(int argc, char **argv, LoadOptions options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seconds")
            options.seconds = std::atof(argv[i + 1]);
        else if (option == "--reps")
            options.reps = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--depth")
            options.depth = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--connections")
            options.connectionCounts = parseList(argv[i + 1]);
    }
    return options;
}

// A server run as a child process of this program, with `option` PORT (0: any free port).
struct Server
{
    QString name;
    QProcess process;
    quint16 port = 0;
    long long sent = 0;
    QByteArray pending;

    bool start(const QString &program, const QString &option, int cpu = -1,
               const QStringList &more = {})
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Pinned before it runs, so that even its start-up stays on that processor.
        if (cpu >= 0)
            process.setChildProcessModifier([cpu] { pinToCpu(cpu); });
        process.start(program, QStringList {option, QStringLiteral("0")} + more);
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

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// Medians of one mode's runs on two servers, taken in turns so that drift on a shared machine
// falls on both alike.
struct SideBySide
{
    std::vector<double> rate[2], p50[2], p99[2];
    bool allAnswered = true;

    double medianRate(int s) const { return median(rate[s]); }
    void print(const char *modeName, int connections, double ratio) const
    {
        std::printf("%-10s %4d | %12.0f %9.1f %9.1f | %12.0f %9.1f %9.1f | %6.2f\n", modeName,
                    connections, median(rate[0]), median(p50[0]), median(p99[0]), median(rate[1]),
                    median(p50[1]), median(p99[1]), ratio);
        std::fflush(stdout);
    }
};

// `reps` turns of `runOn(server index)` on each of the two servers; counts what each was sent
// and says which runs left frames unanswered.
inline SideBySide runSideBySide(Server *(&servers)[2], int reps,
                                const std::function<RunResult(int server)> &runOn)
{
    SideBySide result;
    for (int rep = 0; rep < reps; ++rep) {
        for (int s = 0; s < 2; ++s) {
            const RunResult r = runOn(s);
            servers[s]->sent += r.sent;
            if (r.answered != r.sent || r.badAnswers != 0) {
                result.allAnswered = false;
                std::printf("  %s: %lld sent, %lld answered, %lld malformed answers\n",
                            qPrintable(servers[s]->name), r.sent, r.answered, r.badAnswers);
            }
            result.rate[s].push_back(r.messagesPerSecond);
            result.p50[s].push_back(r.p50Us);
            result.p99[s].push_back(r.p99Us);
        }
    }
    return result;
}

} // namespace MllpLoad
