// Hostile traffic against the listener, each case in a fresh process of its own:
//
//   fault_bench [--tcp MB | --udp N]
//
// --tcp: a peer sends MB megabytes of empty MLLP frames with auto-ACK on and never reads an
// answer; prints how much it got to send and the listener process's peak resident memory.
// --udp: a sender fires N datagrams as fast as it can; prints how many became packets and the
// receive buffer the system granted. Without arguments both run with their defaults.

#include "proc_status.h"
#include "models/packet.h"
#include "services/diagnostics.h"
#include "services/listener_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--tcp"))
        return neverReadingPeer(args.at(2).toLongLong());
    if (args.size() == 3 && args.at(1) == QLatin1String("--udp"))
        return udpBurst(args.at(2).toInt());
    // Each case in a fresh process, so that the peak memory is its own.
    int failures = 0;
    const QList<QStringList> cases = {{"--tcp", "20"}, {"--udp", "100000"}};
    for (const QStringList &arguments : cases) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
