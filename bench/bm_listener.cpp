#include "lab_messages.h"
#include "services/diagnostics.h"
#include "services/listener_service.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

// The listener's time per message in one process: a client on the loopback writes a burst of
// framed lab results, the listener reads, cuts, makes and publishes a packet for each and
// answers it, and the burst is done when every packet has reached the subscriber. Both sides run
// on this thread's event loop, so the CPU time is what the whole road costs, sockets included,
// with less of the noise of two processes taking turns.

namespace {

constexpr int burst = 256;

void listenerBurst(benchmark::State &state, int size)
{
    Diagnostics diagnostics;
    ListenerService service(diagnostics);
    service.setAutoAck(true);
    QString status;
    service.startTCP(QStringLiteral("127.0.0.1"), 0, [&](const QString &text) { status = text; });
    QElapsedTimer waited;
    waited.start();
    while (status.isEmpty() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!status.startsWith(u"TCP listening")) {
        state.SkipWithError("the listener did not start");
        return;
    }
    QObject context;
    qint64 received = 0;
    service.packetStream()->subscribe(&context,
                                      [&](const std::shared_ptr<const Packet> &) { ++received; });

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, service.boundPort());
    if (!client.waitForConnected(5000)) {
        state.SkipWithError("no connection");
        return;
    }
    QByteArray frames;
    for (int n = 0; n < burst; ++n)
        frames += '\x0b' + labMessage(n, size).toLatin1() + "\x1c\r";

    for (auto _ : state) {
        const qint64 target = received + burst;
        client.write(frames);
        waited.restart();
        while (received < target && waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            client.readAll();
        }
        if (received < target) {
            state.SkipWithError("packets missing");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * burst);
    client.abort();
    service.stop();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

static void BM_listener_2KB(benchmark::State &state)
{
    listenerBurst(state, 2048);
}
BENCHMARK(BM_listener_2KB);

static void BM_listener_200B(benchmark::State &state)
{
    listenerBurst(state, 200);
}
BENCHMARK(BM_listener_200B);
