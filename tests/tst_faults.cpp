// Hostile peers and a failing disk: the listener and the auto-log keep their bounds and their
// exactness.

#include "models/packet.h"
#include "services/file_writer.h"
#include "services/diagnostics.h"
#include "services/listener_service.h"
#include "support/frames.h"
#include "support/listener_test.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <vector>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Lines written by the writer's worker thread, read on the test's thread.
struct WriterLines
{
    QMutex mutex;
    QStringList lines;

    QStringList take()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(lines, {});
    }
};

#if defined(Q_OS_UNIX)
// Lowers a soft resource limit for as long as it lives.
class LoweredLimit
{
public:
    LoweredLimit(int resource, rlim_t soft)
        : _resource(resource)
    {
        ::getrlimit(resource, &_old);
        rlimit lowered = _old;
        lowered.rlim_cur = soft;
        _ok = ::setrlimit(resource, &lowered) == 0;
    }
    ~LoweredLimit() { ::setrlimit(_resource, &_old); }
    bool ok() const { return _ok; }

private:
    int _resource;
    rlimit _old {};
    bool _ok = false;
};

double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
#endif

} // namespace

class tst_Faults : public ListenerTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void faults_data();
    void faults();
    void autoLogQueueIsBounded();

private:
    quint16 startService();
    void peerNeverReads();
    void peerResetsRightAfterSending();
    void connectionsTogetherPastTheTotalCap();
    void neverReadingPeersTogetherPastTheAnswersShare();
    void descriptorsRunOut();
    void appendPastTheFileSizeLimit();

    // The lines of the writers the tests make, written on their worker threads.
    Diagnostics writerDiagnostics;
    WriterLines writerLines;
    QTemporaryDir dir;
};

void tst_Faults::init()
{
    makeListener();
    writerLines.take();
    // Written on the writer's thread: collected there, under the lock.
    connect(
            &writerDiagnostics, &Diagnostics::line, this,
            [this](const QString &line) {
                QMutexLocker lock(&writerLines.mutex);
                writerLines.lines.append(line);
            },
            Qt::DirectConnection);
}

void tst_Faults::cleanup()
{
    disconnect(&writerDiagnostics, nullptr, this, nullptr);
    endListener();
}

quint16 tst_Faults::startService()
{
    QString status;
    service->setAutoAck(true);
    service->startTCP("127.0.0.1", 0, [&](const QString &text) { status = text; });
    [&] {
        QTRY_COMPARE(status, QStringLiteral("TCP listening on 127.0.0.1:0"));
    }();
    return service->boundPort();
}

namespace {
enum Fault {
    NeverReads,
    ResetsAfterSending,
    PastTheTotalCap,
    NeverReadingPeersPastTheAnswersShare,
    DescriptorsRunOut,
    PastTheFileSizeLimit,
};
} // namespace

void tst_Faults::faults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("posixOnly");
    QTest::newRow("peer never reads its answers") << int(NeverReads) << false;
    QTest::newRow("peer resets right after sending") << int(ResetsAfterSending) << true;
    QTest::newRow("connections together past the total cap") << int(PastTheTotalCap) << false;
    QTest::newRow("never-reading peers together past the answers' share")
            << int(NeverReadingPeersPastTheAnswersShare) << true;
    QTest::newRow("descriptors run out") << int(DescriptorsRunOut) << true;
    QTest::newRow("append past the file-size limit") << int(PastTheFileSizeLimit) << true;
}

void tst_Faults::faults()
{
    QFETCH(int, fault);
    QFETCH(bool, posixOnly);
#if !defined(Q_OS_UNIX)
    if (posixOnly)
        QSKIP("needs POSIX resource limits or socket options");
#else
    Q_UNUSED(posixOnly);
#endif
    switch (Fault(fault)) {
    case NeverReads:
        return peerNeverReads();
    case ResetsAfterSending:
        return peerResetsRightAfterSending();
    case PastTheTotalCap:
        return connectionsTogetherPastTheTotalCap();
    case NeverReadingPeersPastTheAnswersShare:
        return neverReadingPeersTogetherPastTheAnswersShare();
    case DescriptorsRunOut:
        return descriptorsRunOut();
    case PastTheFileSizeLimit:
        return appendPastTheFileSizeLimit();
    }
}

// Empty frames answered with a 99-byte acknowledgement each: unread answers would outgrow what
// was sent thirty-fold.
void tst_Faults::peerNeverReads()
{
    const quint16 port = startService();
    QTcpSocket peer;
    // Qt stops reading from the system once this little waits: the peer reads nothing.
    peer.setReadBufferSize(1024);
    peer.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(peer.waitForConnected(5000));

    qint64 written = 0;
    qint64 peakUnsent = 0;
    floodWithoutReading(peer, 512 * 1024, 0, written, peakUnsent);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(service->connectionCount(), 1);
    readEveryAnswer(peer, written / 3);
}

void tst_Faults::peerResetsRightAfterSending()
{
#if defined(Q_OS_UNIX)
    const quint16 port = startService();
    constexpr int peers = 100;
    for (int i = 0; i < peers; ++i) {
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(peer.waitForConnected(5000));
        peer.write(frame("MSH|^~\\&|A|B|C|D|E||ADT^A01|" + QByteArray::number(i) + "|P|2.5"));
        QVERIFY(peer.waitForBytesWritten(5000));
        // A zero linger time turns the close into a reset.
        const linger reset {1, 0};
        QCOMPARE(::setsockopt(int(peer.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                              sizeof reset),
                 0);
        peer.abort();
    }
    // Connections are accepted in order: once this one is served, all before it were.
    QTcpSocket last;
    last.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(last.waitForConnected(5000));
    last.write(frame("MSH|last"));
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(packets.cbegin(), packets.cend(),
                                         [](const auto &p) { return p->rawData() == "MSH|last"; }),
                             20000);
    QVERIFY2(packets.size() > 1, "no reset connection was read");
    for (const std::shared_ptr<const Packet> &packet : std::as_const(packets))
        QCOMPARE(packet->sourceIp(), QStringLiteral("127.0.0.1"));
#endif
}

void tst_Faults::connectionsTogetherPastTheTotalCap()
{
    constexpr qsizetype totalCap = 1024 * 1024;
    service->setTotalBufferCap(totalCap);
    const quint16 port = startService();
    QTcpSocket holder;
    holder.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(holder.waitForConnected(5000));
    QTcpSocket grower;
    grower.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(grower.waitForConnected(5000));
    QTRY_COMPARE(service->connectionCount(), 2);

    // Each stays far under its own cap; together they pass the total.
    const QByteArray open = "\x0bMSH|" + QByteArray(700 * 1024, 'x');
    holder.write(open);
    QTRY_COMPARE(service->bufferedBytes(), open.size());
    QSignalSpy closed(&grower, &QTcpSocket::disconnected);
    grower.write(open);
    QVERIFY(closed.wait(10000) || grower.state() == QAbstractSocket::UnconnectedState);
    QCOMPARE(diagnostics.count(
                     QStringLiteral("Connection buffer limit exceeded, closing: 127.0.0.1")),
             1);
    QTRY_COMPARE(service->connectionCount(), 1);
    QCOMPARE(service->bufferedBytes(), open.size());

    // The one that stayed within the bound is still served.
    holder.write("\x1c\r");
    QTRY_COMPARE(packets.size(), 1);
    QCOMPARE(packets.at(0)->rawData().size(), open.size() - 1);
}

// Several peers that never read, each within its own bound, together would hold far more
// unsent answers than half the total bound: past it, they are paused, a client that reads its
// answers is still served, and once they read, every answer comes.
void tst_Faults::neverReadingPeersTogetherPastTheAnswersShare()
{
#if defined(Q_OS_UNIX)
    constexpr qsizetype totalCap = 4 * 1024 * 1024;
    service->setTotalBufferCap(totalCap);
    const quint16 port = startService();
    constexpr int peerCount = 8;
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < peerCount; ++i) {
        // A receive buffer this small must be set before connecting to hold its window down: the
        // system then takes little of the answers, which wait in the listener.
        const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(descriptor >= 0);
        const int small = 4096;
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(
                ::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address),
                0);
        auto peer = std::make_unique<QTcpSocket>();
        QVERIFY(peer->setSocketDescriptor(descriptor));
        // Qt stops reading from the system once this little waits.
        peer->setReadBufferSize(1024);
        peers.push_back(std::move(peer));
    }
    QTRY_COMPARE(service->connectionCount(), peerCount);

    // Each alone stays within its own 1 MiB of unsent answers (and one read's answers past it).
    const QByteArray block = QByteArray("\x0b\x1c\r").repeated(8 * 1024);
    constexpr qint64 blocksEach = 6;
    qint64 written = 0;
    qint64 peakUnsent = 0;
    QElapsedTimer stalled;
    stalled.start();
    // Until the answers pass half the bound, not for a fixed time: on a loaded machine (or under
    // the sanitizers) the listener may take longer than the peers' writes to get there.
    QElapsedTimer overall;
    overall.start();
    while ((stalled.elapsed() < 2000 || peakUnsent <= totalCap / 2) && overall.elapsed() < 60000) {
        for (const auto &peer : peers) {
            if (peer->property("blocks").toLongLong() < blocksEach && peer->bytesToWrite() == 0) {
                peer->write(block);
                peer->setProperty("blocks", peer->property("blocks").toLongLong() + 1);
                written += block.size();
                stalled.restart();
            }
        }
        QTest::qWait(5);
        peakUnsent = std::max(peakUnsent, service->unsentAnswerBytes());
    }
    // Past half the bound only a connection holding little is read, and only a slice at a time.
    constexpr qint64 oneRead = 64 * 1024 / 3 * 100;
    constexpr qint64 slice = 4 * 1024 / 3 * 100;
    constexpr qint64 bound = totalCap / 2 + oneRead +
            peerCount * (ListenerService::unsentShareUnderPressure + slice);
    QVERIFY2(peakUnsent > totalCap / 2, QByteArray::number(peakUnsent));
    QVERIFY2(peakUnsent <= bound, QByteArray::number(peakUnsent));
    QCOMPARE(service->connectionCount(), peerCount);

    // A client that reads its answers is served meanwhile.
    QTcpSocket reader;
    reader.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(reader.waitForConnected(5000));
    reader.write(frame("MSH|read"));
    QTRY_VERIFY_WITH_TIMEOUT(reader.bytesAvailable() > 0 && reader.peek(1024).contains("\x1c\r"),
                             10000);
    reader.abort();

    // Nothing held back was lost.
    std::vector<QByteArray> answers(peers.size());
    for (size_t i = 0; i < peers.size(); ++i) {
        QTcpSocket *socket = peers.at(i).get();
        QByteArray *received = &answers.at(i);
        socket->setReadBufferSize(0);
        connect(socket, &QTcpSocket::readyRead, this,
                [received, socket] { *received += socket->readAll(); });
        *received += socket->readAll();
    }
    const auto answered = [&answers] {
        qsizetype count = 0;
        for (const QByteArray &received : answers)
            count += received.count("\x1c\r");
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(answered(), written / 3, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(packets.size(), written / 3 + 1, 10000);
#endif
}

void tst_Faults::descriptorsRunOut()
{
#if defined(Q_OS_UNIX)
    const quint16 port = startService();
    // Few descriptors, all taken but one, which the waiting client gets.
    LoweredLimit limit(RLIMIT_NOFILE, 256);
    QVERIFY(limit.ok());
    QList<int> filler;
    auto freeFiller = qScopeGuard([&] {
        for (int descriptor : std::as_const(filler))
            ::close(descriptor);
    });
    const int devNull = ::open("/dev/null", O_RDONLY);
    QVERIFY(devNull >= 0);
    filler.append(devNull);
    for (int i = 0; i < 256; ++i) {
        const int descriptor = ::dup(devNull);
        if (descriptor < 0)
            break;
        filler.append(descriptor);
    }
    QVERIFY(!filler.isEmpty());
    ::close(filler.takeLast());

    QTcpSocket waiting;
    waiting.connectToHost(QHostAddress::LocalHost, port);
    // The system completes the handshake from its backlog; the listener cannot accept it.
    QVERIFY(waiting.waitForConnected(5000));
    QTRY_VERIFY(service->isAcceptPaused());
    QCOMPARE(diagnostics, QStringList {"Out of descriptors, accepting paused: 0"});

    // Paused, the loop does not spin (one retry falls in this window).
    const double cpuBefore = cpuSeconds();
    QTest::qWait(1500);
    const double cpuWhilePaused = cpuSeconds() - cpuBefore;
    QVERIFY2(cpuWhilePaused < 0.075, QByteArray::number(cpuWhilePaused));
    QCOMPARE(diagnostics.size(), 1);

    // Once descriptors are free again, the waiting client is served.
    freeFiller.dismiss();
    for (int descriptor : std::as_const(filler))
        ::close(descriptor);
    waiting.write(frame("MSH|served at last"));
    QTRY_COMPARE_WITH_TIMEOUT(packets.size(), 1, 5000);
    QCOMPARE(packets.at(0)->rawData(), QStringLiteral("MSH|served at last"));
    QCOMPARE(packets.at(0)->sourceIp(), QStringLiteral("127.0.0.1"));
    QVERIFY(!service->isAcceptPaused());
    QCOMPARE(diagnostics.size(), 1);
#endif
}

void tst_Faults::appendPastTheFileSizeLimit()
{
#if defined(Q_OS_UNIX)
    // Past the limit a write fails with an error instead of ending the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    auto restoreHandler = qScopeGuard([&] { std::signal(SIGXFSZ, oldHandler); });
    FileWriter writer(writerDiagnostics);
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    const QByteArray first = "[t] TCP from 127.0.0.1\nMSH|1\n";
    const QByteArray entry = "[t] TCP from 127.0.0.1\nMSH|" + QByteArray(200, 'x') + "\n";
    writer.append(path, first);
    writer.waitUntilIdle();
    const QString failed =
            QStringLiteral("Auto-log write failed: Cannot write %1: File too large").arg(path);
    {
        // Room for a part of the next entry only.
        LoweredLimit limit(RLIMIT_FSIZE, rlim_t(first.size() + 50));
        QVERIFY(limit.ok());
        writer.append(path, entry);
        writer.waitUntilIdle();
        QCOMPARE(QFileInfo(path).size(), first.size());
        writer.append(path, entry);
        writer.waitUntilIdle();
        QCOMPARE(QFileInfo(path).size(), first.size());
    }
    // One line for the run of two failures.
    QCOMPARE(writerLines.take(), QStringList {failed});
    writer.append(path, entry);
    writer.waitUntilIdle();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), first + entry);
    QCOMPARE(writerLines.take(), QStringList());
    {
        LoweredLimit limit(RLIMIT_FSIZE, rlim_t(first.size() + entry.size() + 10));
        writer.append(path, entry);
        writer.waitUntilIdle();
    }
    // A new run of failures, a new line.
    QCOMPARE(writerLines.take(), QStringList {failed});
    QCOMPARE(QFileInfo(path).size(), first.size() + entry.size());
#endif
}

void tst_Faults::autoLogQueueIsBounded()
{
    // A low cap, so that a few entries fill it.
    FileWriter writer(writerDiagnostics, 1000);
    const QString log = dir.filePath(QStringLiteral("queued.txt"));
    const QString exported = dir.filePath(QStringLiteral("export.txt"));
    // The worker is held on an export while entries arrive faster than it writes.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    writer.replace(exported, [&entered, released]() {
        entered.set_value();
        released.wait();
        return Outcome<QByteArray>::success(QByteArray("export"));
    });
    entered.get_future().wait();
    const QByteArray entry(300, 'e');
    std::atomic<int> failed = 0;
    for (int i = 0; i < 10; ++i)
        writer.append(log, entry, [&failed](Outcome<Done> outcome) { failed += !outcome.ok(); });
    // An export is never dropped.
    writer.replace(exported, [] { return Outcome<QByteArray>::success(QByteArray("second")); });
    release.set_value();
    writer.waitUntilIdle();

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), entry.repeated(3));
    QFile second(exported);
    QVERIFY(second.open(QIODevice::ReadOnly));
    QCOMPARE(second.readAll(), QByteArray("second"));
    QCOMPARE(failed.load(), 7);
    QCOMPARE(writerLines.take(), QStringList {"Auto-log queue full, dropped 7 entries"});
}

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
