// Hostile traffic against the listener, each case in a fresh process of its own:
//
//   fault_bench [--tcp MB | --udp N | --stalled N silent|half | --quiet N plain|tls]
//
// --tcp: a peer sends MB megabytes of empty MLLP frames with auto-ACK on and never reads an
// answer; prints how much it got to send and the listener process's peak resident memory.
// --udp: a sender fires N datagrams as fast as it can; prints how many became packets and the
// receive buffer the system granted.
// --stalled: the listener with TLS in a process of its own; a thread holds N connections that
// send nothing (silent) or half a ClientHello (half), reopening each one the listener closes,
// while 25 real TLS clients, one after another, connect, send a frame and wait up to 5 s for
// its answer; prints how many were served and their time from connect to the answer.
// --quiet: the listener (plain or TLS) in a process of its own; N peers send empty frames and
// never read an answer until the listener holds them back; prints the listener's peak resident
// memory, and its resident memory once every peer has closed.
// --settings: the settings store loads a hostile settings file (huge: 300 MB; fifo: a FIFO
// nobody writes to; zero: a link to /dev/zero; nested: one key nested 5,000 deep, then one value
// is set, which writes the file back); prints the outcome, the time and the peak resident memory.
// The process may take at most 2 GB of address space, so that a store without bounds fails fast.
// Without arguments every case runs with its defaults.

#include "proc_status.h"
#include "models/packet.h"
#include "services/allocator_tuning.h"
#include "services/diagnostics.h"
#include "services/listener_service.h"
#include "services/preferences_store.h"
#include "harness/tls_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs the event loop until `done` holds or `ms` pass.
void runUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool start(ListenerService &service, bool tcp)
{
    QString status;
    service.setAutoAck(true);
    auto done = [&](const QString &text) {
        status = text;
    };
    if (tcp)
        service.startTCP(QStringLiteral("127.0.0.1"), 0, done);
    else
        service.startUDP(QStringLiteral("127.0.0.1"), 0, done);
    runUntil([&] { return !status.isEmpty(); }, 5000);
    if (!service.isRunning())
        std::fprintf(stderr, "%s\n", qPrintable(status));
    return service.isRunning();
}

int neverReadingPeer(qint64 megabytes)
{
    Diagnostics lines;
    ListenerService service(lines);
    if (!start(service, true))
        return 1;
    const qint64 startKb = procStatusKb("VmRSS:");
    const qint64 target = megabytes * 1024 * 1024;
    std::atomic<qint64> sent = 0;
    std::atomic<bool> finished = false;
    std::thread peer([&, port = service.boundPort()] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = loopback(port);
        // A send that makes no progress for this long means the listener holds the peer back.
        const timeval stall {2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
            const QByteArray block = QByteArray("\x0b\x1c\r").repeated(64 * 1024 / 3);
            while (sent < target) {
                const ssize_t n = ::send(fd, block.constData(), size_t(block.size()), 0);
                if (n <= 0)
                    break;
                sent += n;
            }
        }
        finished = true;
        // Held open, unread, while the listener is looked at once more.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ::close(fd);
    });
    runUntil([&] { return finished.load(); }, 600000);
    runUntil([] { return false; }, 500);
    const qint64 peakKb = procStatusKb("VmHWM:");
    const qint64 unsent = service.unsentAnswerBytes();
    peer.join();
    std::printf("never-reading peer: sent %.1f of %lld MB (held back: %s), RSS %.0f MB at start,"
                " peak %.0f MB, unsent answers %.1f MB\n",
                double(sent) / 1048576.0, megabytes, sent < target ? "yes" : "no",
                double(startKb) / 1024.0, double(peakKb) / 1024.0, double(unsent) / 1048576.0);
    return 0;
}

int udpBurst(int datagrams)
{
    Diagnostics lines;
    ListenerService service(lines);
    if (!start(service, false))
        return 1;
    qint64 received = 0;
    service.packetStream()->subscribe(&service,
                                      [&](const std::shared_ptr<const Packet> &) { ++received; });
    std::atomic<bool> finished = false;
    std::thread sender([&, port = service.boundPort()] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in address = loopback(port);
        for (int i = 0; i < datagrams; ++i) {
            const QByteArray message = "MSH|^~\\&|MONITOR|ICU|LIS|LAB|20240101120000||ORU^R01|UDP" +
                    QByteArray::number(i) + "|P|2.5.1\rOBX|1|NM|8867-4^Heart rate^LN||72|/min";
            ::sendto(fd, message.constData(), size_t(message.size()), 0,
                     reinterpret_cast<const sockaddr *>(&address), sizeof address);
        }
        ::close(fd);
        finished = true;
    });
    runUntil([&] { return finished.load(); }, 600000);
    sender.join();
    // Until nothing more arrives for half a second.
    qint64 seen = -1;
    while (seen != received) {
        seen = received;
        runUntil([] { return false; }, 500);
    }
    std::printf("UDP burst: received %lld of %d datagrams (%.1f%%), receive buffer granted %d "
                "bytes\n",
                received, datagrams, 100.0 * double(received) / datagrams,
                service.udpReceiveBufferGranted());
    return 0;
}

// The listener alone, as the program runs it: "ready PORT" and then, every 100 ms,
// "held CONNECTIONS HANDSHAKES UNSENT BUFFERED", on standard error (standard output carries its
// diagnostic lines, which the benchmark discards).
int serve(const QStringList &tlsFiles)
{
    tuneAllocatorForBursts();
    Diagnostics lines;
    ListenerService service(lines);
    if (tlsFiles.size() == 2)
        service.setTls(TlsSettings {tlsFiles.at(0), tlsFiles.at(1), QString()});
    if (!start(service, true))
        return 1;
    std::fprintf(stderr, "ready %u\n", unsigned(service.boundPort()));
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, &service, [&] {
        std::fprintf(stderr, "held %lld %lld %lld %lld\n", qint64(service.connectionCount()),
                     qint64(service.pendingHandshakes()), service.unsentAnswerBytes(),
                     qint64(service.bufferedBytes()));
    });
    report.start(100);
    return QCoreApplication::exec();
}

// A listener started by serve() in a process of its own, looked at from outside.
class ListenerProcess
{
public:
    ~ListenerProcess()
    {
        _process.kill();
        _process.waitForFinished(10000);
    }

    bool start(const QStringList &tlsFiles = {})
    {
        // FAULT_BENCH_LINES names a file for the listener's diagnostic lines.
        _process.setStandardOutputFile(
                qEnvironmentVariable("FAULT_BENCH_LINES", QProcess::nullDevice()));
        QObject::connect(&_process, &QProcess::readyReadStandardError, &_process, [this] {
            _pending += _process.readAllStandardError();
            qsizetype end;
            while ((end = _pending.indexOf('\n')) >= 0) {
                const QList<QByteArray> words = _pending.left(end).split(' ');
                _pending.remove(0, end + 1);
                if (words.size() == 2 && words.at(0) == "ready")
                    port = quint16(words.at(1).toUInt());
                if (words.size() == 5 && words.at(0) == "held") {
                    connections = words.at(1).toLongLong();
                    handshakes = words.at(2).toLongLong();
                    unsent = words.at(3).toLongLong();
                    peakUnsent = std::max(peakUnsent, unsent);
                    ++reports;
                }
            }
        });
        _process.start(QCoreApplication::applicationFilePath(),
                       QStringList {QStringLiteral("--serve")} + tlsFiles);
        runUntil([&] { return port != 0 || _process.state() == QProcess::NotRunning; }, 30000);
        return port != 0;
    }

    // A field of the listener process's /proc status in kilobytes.
    qint64 kb(const char *field) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith(field))
                return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
        }
        return -1;
    }

    // Runs the event loop until a status line newer than now has come.
    void refresh()
    {
        const qint64 seen = reports;
        runUntil([&] { return reports > seen + 1; }, 2000);
    }

    quint16 port = 0;
    qint64 connections = -1;
    qint64 handshakes = -1;
    qint64 unsent = 0;
    qint64 peakUnsent = 0;
    qint64 reports = 0;

private:
    QProcess _process;
    QByteArray _pending;
};

QSslConfiguration trusting(const TlsFixture &fixture)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(fixture.certificate("ca")));
    return configuration;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The start of a ClientHello record of 256 bytes, cut short: the listener waits for the rest.
const QByteArray halfClientHello = QByteArray::fromHex("16030101000100"
                                                       "00fc0303") +
        QByteArray(24, '\x5a');

int stalledHandshakes(int count, bool half)
{
    TlsFixture fixture;
    const QString error = fixture.make();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    ListenerProcess listener;
    if (!listener.start({fixture.certificate("server"), fixture.key("server")}))
        return 1;
    const sockaddr_in address = loopback(listener.port);

    std::atomic<bool> stop = false;
    std::atomic<qint64> opened = 0;
    std::thread attacker([&] {
        std::vector<pollfd> sockets(static_cast<size_t>(count));
        const auto open = [&](pollfd &entry) {
            entry = {::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), POLLIN, 0};
            const timeval patience {1, 0};
            ::setsockopt(entry.fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
            if (::connect(entry.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) ==
                        0 &&
                half)
                ::send(entry.fd, halfClientHello.constData(), size_t(halfClientHello.size()),
                       MSG_NOSIGNAL);
            ++opened;
        };
        for (pollfd &entry : sockets)
            open(entry);
        while (!stop) {
            if (::poll(sockets.data(), sockets.size(), 100) <= 0)
                continue;
            for (pollfd &entry : sockets) {
                if (entry.revents == 0)
                    continue;
                // Nothing comes from the listener before a whole ClientHello: this is its close.
                char byte;
                if (::recv(entry.fd, &byte, 1, MSG_DONTWAIT) > 0)
                    continue;
                ::close(entry.fd);
                open(entry);
            }
        }
        for (const pollfd &entry : sockets)
            ::close(entry.fd);
    });
    runUntil([&] { return opened >= count; }, 30000);
    // Held for a while before the real clients come.
    runUntil([] { return false; }, 1000);
    const qint64 openedBefore = opened;

    const QByteArray frame = "\x0bMSH|^~\\&|SND|SFAC|RCV|RFAC|20240311142530||ADT^A01|C1|P|2.5"
                             "\rPID|1\x1c\r";
    constexpr int clients = 25;
    std::vector<double> servedMs;
    for (int i = 0; i < clients; ++i) {
        QSslSocket client;
        client.setSslConfiguration(trusting(fixture));
        QElapsedTimer elapsed;
        elapsed.start();
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.port);
        if (!client.waitForEncrypted(5000))
            continue;
        client.write(frame);
        QByteArray answer;
        while (!answer.contains("\x1c\r") && elapsed.elapsed() < 5000 &&
               client.waitForReadyRead(int(5000 - elapsed.elapsed())))
            answer += client.readAll();
        if (answer.contains("\x1c\r"))
            servedMs.push_back(double(elapsed.nsecsElapsed()) / 1e6);
    }
    const qint64 reopened = opened - openedBefore;
    listener.refresh();
    stop = true;
    attacker.join();
    const auto withinOneSecond =
            std::count_if(servedMs.begin(), servedMs.end(), [](double ms) { return ms <= 1000; });
    std::printf("%d stalled handshakes (%s, reopened when closed: %lld times while the clients "
                "ran; in progress at the listener: %lld): %zu of %d real clients served, "
                "%td within 1 s; time to the answer median %.1f ms, max %.1f ms\n",
                count, half ? "half a ClientHello" : "silent", reopened, listener.handshakes,
                servedMs.size(), clients, withinOneSecond, median(servedMs),
                servedMs.empty() ? 0.0 : *std::max_element(servedMs.begin(), servedMs.end()));
    return 0;
}

int quietPeers(int count, bool tls)
{
    TlsFixture fixture;
    if (tls) {
        const QString error = fixture.make();
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    ListenerProcess listener;
    if (!listener.start(tls ? QStringList {fixture.certificate("server"), fixture.key("server")}
                            : QStringList {}))
        return 1;
    listener.refresh();
    const qint64 startKb = listener.kb("VmRSS:");

    // Each peer writes blocks of empty frames as the system takes them and reads nothing (Qt
    // stops reading from the system once this little waits), until the listener holds it back.
    const QByteArray block = QByteArray("\x0b\x1c\r").repeated(64 * 1024 / 3);
    constexpr qint64 perPeerLimit = qint64(32) * 1024 * 1024;
    qint64 sent = 0;
    QElapsedTimer progress;
    progress.start();
    qint64 reportsAtProgress = 0;
    std::vector<std::unique_ptr<QSslSocket>> peers;
    for (int i = 0; i < count; ++i) {
        auto peer = std::make_unique<QSslSocket>();
        QSslSocket *socket = peer.get();
        socket->setReadBufferSize(1024);
        auto written = std::make_shared<qint64>(0);
        const auto feed = [socket, written, &block, &sent, &progress, &reportsAtProgress, &listener,
                           tls] {
            const bool ready = tls ? socket->isEncrypted()
                                   : socket->state() == QAbstractSocket::ConnectedState;
            if (ready && *written < perPeerLimit &&
                socket->bytesToWrite() + socket->encryptedBytesToWrite() < block.size()) {
                socket->write(block);
                *written += block.size();
                sent += block.size();
                progress.restart();
                reportsAtProgress = listener.reports;
            }
        };
        QObject::connect(socket, &QSslSocket::connected, socket, feed);
        QObject::connect(socket, &QSslSocket::encrypted, socket, feed);
        QObject::connect(socket, &QSslSocket::bytesWritten, socket, feed);
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, feed);
        if (tls) {
            socket->setSslConfiguration(trusting(fixture));
            socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.port);
        } else {
            socket->connectToHost(QStringLiteral("127.0.0.1"), listener.port);
        }
        peers.push_back(std::move(peer));
    }
    // Held back once no peer has got anything out for three seconds while the listener was free
    // to report twenty times (a listener busy with a long read reports less).
    runUntil([&] { return progress.elapsed() > 3000 && listener.reports - reportsAtProgress > 20; },
             600000);
    listener.refresh();
    const qint64 peakKb = listener.kb("VmHWM:");
    const qint64 heldConnections = listener.connections;
    for (const auto &peer : peers)
        peer->abort();
    runUntil([&] { return listener.connections == 0; }, 60000);
    // Time for the listener to hand freed memory back.
    runUntil([] { return false; }, 2000);
    const qint64 afterKb = listener.kb("VmRSS:");
    std::printf("%d %s peers sending empty frames, never reading: sent %.1f MB, %lld connections "
                "held, unsent answers at most %.1f MB; listener RSS %.0f MB at start, peak %.0f "
                "MB, %.0f MB after every peer closed\n",
                count, tls ? "TLS" : "plain", double(sent) / 1048576.0, heldConnections,
                double(listener.peakUnsent) / 1048576.0, double(startKb) / 1024.0,
                double(peakKb) / 1024.0, double(afterKb) / 1024.0);
    return 0;
}

int settingsFile(const QString &kind)
{
    const rlimit addressSpace {rlim_t(2) << 30, rlim_t(2) << 30};
    ::setrlimit(RLIMIT_AS, &addressSpace);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    const QByteArray name = QFile::encodeName(path);
    std::atomic<bool> done = false;
    std::atomic<bool> rescued = false;
    std::thread rescue;
    if (kind == QLatin1String("huge")) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("{\"kept\": \"");
        const QByteArray block(1024 * 1024, 'x');
        for (int i = 0; i < 300; ++i)
            file.write(block);
        file.write("\"}");
    } else if (kind == QLatin1String("fifo")) {
        if (::mkfifo(name.constData(), 0600) != 0)
            return 1;
        // A store that waits in open is let go after 5 s, as if a writer had come.
        rescue = std::thread([&] {
            for (int i = 0; i < 500 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const int descriptor = done ? -1 : ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (descriptor >= 0) {
                rescued = true;
                ::close(descriptor);
            }
        });
    } else if (kind == QLatin1String("zero")) {
        if (!QFile::link(QStringLiteral("/dev/zero"), path))
            return 1;
    } else if (kind == QLatin1String("nested")) {
        constexpr int depth = 5000;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("{\"kept\": " + QByteArray(depth, '[') + QByteArray(depth, ']') + "}");
    } else {
        return 1;
    }
    PreferencesStore store(path);
    QElapsedTimer elapsed;
    elapsed.start();
    std::optional<Outcome<PreferencesStore *>> loaded;
    store.obtain([&loaded](const Outcome<PreferencesStore *> &outcome) { loaded = outcome; });
    runUntil([&] { return loaded.has_value(); }, 120000);
    done = true;
    if (rescue.joinable())
        rescue.join();
    const double loadMs = double(elapsed.nsecsElapsed()) / 1e6;
    QString outcome = !loaded ? QStringLiteral("no answer")
            : loaded->ok()    ? QStringLiteral("loaded")
                              : QStringLiteral("refused (") +
                    QString(loaded->error()).replace(path, QStringLiteral("settings.json")) +
                    QLatin1Char(')');
    if (rescued)
        outcome += QStringLiteral(", only once something opened the FIFO for writing");
    QString write;
    if (loaded && loaded->ok() && kind == QLatin1String("nested")) {
        elapsed.restart();
        const Outcome<Done> written = store.setBoolean(QStringLiteral("autoLog"), true);
        write = QStringLiteral("; one value set in %1 ms (%2, file %3 KB)")
                        .arg(double(elapsed.nsecsElapsed()) / 1e6, 0, 'f', 1)
                        .arg(written.ok() ? QStringLiteral("written") : written.error())
                        .arg(QFileInfo(path).size() / 1024);
    }
    std::printf("settings file %s: %s in %.1f ms, peak RSS %.0f MB%s\n", qPrintable(kind),
                qPrintable(outcome), loadMs, double(procStatusKb("VmHWM:")) / 1024.0,
                qPrintable(write));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--tcp"))
        return neverReadingPeer(args.at(2).toLongLong());
    if (args.size() == 3 && args.at(1) == QLatin1String("--udp"))
        return udpBurst(args.at(2).toInt());
    if (args.size() == 3 && args.at(1) == QLatin1String("--stalled"))
        return stalledHandshakes(args.at(2).toInt(), false);
    if (args.size() == 4 && args.at(1) == QLatin1String("--stalled"))
        return stalledHandshakes(args.at(2).toInt(), args.at(3) == QLatin1String("half"));
    if (args.size() == 4 && args.at(1) == QLatin1String("--quiet"))
        return quietPeers(args.at(2).toInt(), args.at(3) == QLatin1String("tls"));
    if (args.size() >= 2 && args.at(1) == QLatin1String("--serve"))
        return serve(args.mid(2));
    if (args.size() == 3 && args.at(1) == QLatin1String("--settings"))
        return settingsFile(args.at(2));
    // Each case in a fresh process, so that the peak memory is its own.
    int failures = 0;
    const QList<QStringList> cases = {{"--tcp", "20"},
                                      {"--udp", "100000"},
                                      {"--stalled", "300", "silent"},
                                      {"--stalled", "300", "half"},
                                      {"--quiet", "200", "plain"},
                                      {"--quiet", "200", "tls"},
                                      {"--settings", "huge"},
                                      {"--settings", "fifo"},
                                      {"--settings", "zero"},
                                      {"--settings", "nested"}};
    for (const QStringList &arguments : cases) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
