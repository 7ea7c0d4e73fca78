/*
 * Measures the file service's exports and auto-log appends over synthetic HL7 packets written into
 * a temporary folder. makePackets builds the packets once per benchmark, Documents points the
 * services' documents directory at the temporary folder and hands out FileService objects over one
 * shared writer, and each benchmark reports its own iteration time with manual timing. The export
 * benchmarks start a save, then run a local event loop until the completion callback arrives. The
 * auto-log benchmark times every single append, waits for the log to be written and checks the
 * file's bytes. Counters report how long the calling thread was held and the size of what was
 * written.
 */
#include "models/packet.h"
#include "services/app_services.h"
#include "services/file_service.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the CPU time used by the calling thread alone, in microseconds, so a call's own work can
// be told apart from time the thread spent not scheduled; CLOCK_THREAD_CPUTIME_ID is a POSIX
// clock.
double threadCpuMicroseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// A result message of about 1.5 KB: header, patient, order and observations.
QString messageText(int n)
{
    // Every %1 is filled with n, so the control ID, patient ID and order number differ from packet
    // to packet; \xfc puts one non-ASCII character in the patient name.
    QString text =
            QStringLiteral("MSH|^~\\&|MONITOR|ICU|QUILLON|LAB|20261214130854||ORU^R01|%1|P|2.5\r"
                           "PID|1||%1^^^HOSP||M\xfcller^Hans||19700101|M\r"
                           "OBR|1|%1|%1|VITALS^Vital signs\r")
                    .arg(n);
    int i = 1;
    // OBX lines are added until the text reaches 1,450 characters, so it ends a little past that;
    // the heart-rate value cycles through 60..99, e.g. i = 45 gives 60 + 5 = 65.
    while (text.size() < 1450) {
        text += QStringLiteral("OBX|%1|NM|8867-4^Heart rate^LN||%2|/min|60-100|N|||F\r")
                        .arg(i)
                        .arg(60 + i % 40);
        ++i;
    }
    return text;
}

QList<std::shared_ptr<const Packet>> makePackets(int count)
{
    QList<std::shared_ptr<const Packet>> packets;
    packets.reserve(count);
    for (int i = 0; i < count; ++i) {
        // The timestamp, protocol and source are fixed, so only the message text varies between
        // packets.
        auto packet = std::make_shared<Packet>(QStringLiteral("2026-12-14 13:08:54.123456"),
                                               QStringLiteral("TCP"), QStringLiteral("127.0.0.1"),
                                               messageText(i));
        // The version is read from the message and stored on the packet before export, as the
        // listener does, so the exports include it.
        packet->setVersion(packet->extractVersion());
        packets.append(std::move(packet));
    }
    return packets;
}

// A temporary Documents folder for the benchmark's files, and the services writing into it; the
// writer ends, after what is queued, before the folder goes.
class Documents
{
public:
    // The documents directory provider is replaced by a lambda returning the temporary folder's
    // path, so every file the services write lands in that folder.
    Documents()
    {
        const QString folder = _dir.path();
        _services.environment().documentsDirectory = [folder] {
            return folder;
        };
    }
    bool isValid() const { return _dir.isValid(); }
    // Every FileService returned is built over the same writer and environment held in _services.
    FileService files() { return FileService(_services.fileWriter(), _services.environment()); }
    QString filePath(const QString &name) const { return _dir.filePath(name); }

private:
    // _services is declared after _dir, so it is destroyed first, which is what lets the writer
    // finish its queue while the folder still exists.
    QTemporaryDir _dir;
    AppServices _services;
};

// Runs the loop until the export has completed, without spinning (the writer needs the CPU).
template<typename T>
bool waitFor(QEventLoop &loop, const std::optional<Outcome<T>> &outcome)
{
    // The sink may already have run inside the save call, in which case the loop is skipped.
    // Otherwise the loop runs until the sink or a 30-second timer quits it; a timeout leaves the
    // outcome empty and yields false.
    if (!outcome) {
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return outcome && outcome->ok();
}

enum class Kind { Json, Text };

void exportPackets(benchmark::State &state, Kind kind)
{
    Documents documents;
    if (!documents.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // The 1,000 packets of about 1.5 KB each are built once, outside the timed loop, and reused by
    // every iteration.
    const auto packets = makePackets(1000);
    FileService files = documents.files();
    std::vector<double> callMs;
    qint64 bytes = 0;
    for (auto _ : state) {
        QEventLoop loop;
        std::optional<Outcome<QString>> outcome;
        // The sink captures this iteration's outcome and loop by reference, and quitting the loop
        // is what ends waitFor.
        auto sink = [&outcome, &loop](const Outcome<QString> &o) {
            outcome = o;
            loop.quit();
        };
        // Three time points: the iteration time runs from start to completion, writer's work
        // included, while callMs keeps only how long the save call took to return.
        const auto start = Clock::now();
        if (kind == Kind::Json)
            files.saveAsJson(packets, nullptr, sink);
        else
            files.saveAsTxt(packets, nullptr, sink);
        const auto returned = Clock::now();
        const bool ok = waitFor(loop, outcome);
        const auto finished = Clock::now();
        if (!ok) {
            state.SkipWithError("export failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(finished - start).count());
        callMs.push_back(std::chrono::duration<double, std::milli>(returned - start).count());
        // The file is sized and then deleted, so iterations do not pile files up; bytes keeps the
        // last iteration's size.
        bytes = QFile(outcome->value()).size();
        QFile::remove(outcome->value());
    }
    // How long the call held the calling loop: the text is built and written on the writer's
    // thread.
    std::sort(callMs.begin(), callMs.end());
    if (!callMs.empty()) {
        // With an even count the index picks the upper of the two middle values; for 5 samples it
        // is index 2.
        state.counters["loop_ms_median"] = callMs[callMs.size() / 2];
        state.counters["loop_ms_max"] = callMs.back();
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_ExportJson1000(benchmark::State &state)
{
    exportPackets(state, Kind::Json);
}

void BM_ExportText1000(benchmark::State &state)
{
    exportPackets(state, Kind::Text);
}

void BM_AutoLogAppend5000(benchmark::State &state)
{
    constexpr int count = 5000;
    Documents documents;
    if (!documents.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const auto packets = makePackets(count);
    // The expected log is built in append order: for each packet, "[timestamp] protocol from ip",
    // a newline, the raw data and "\n---\n\n"; the whole file is compared byte for byte after each
    // iteration, so one lost or reordered entry fails the benchmark.
    QByteArray expected;
    for (const auto &packet : packets) {
        expected += (QLatin1Char('[') + packet->timestamp() + QLatin1String("] ") +
                     packet->protocol() + QLatin1String(" from ") + packet->sourceIp() +
                     QLatin1Char('\n') + packet->rawData() + QLatin1String("\n---\n\n"))
                            .toUtf8();
    }
    const QString logPath = documents.filePath(QStringLiteral("hl7_auto_log.txt"));

    double longestCallUs = 0;
    double longestCallCpuUs = 0;
    qint64 callsOver1ms = 0;
    std::vector<double> callUs;
    callUs.reserve(count);
    for (auto _ : state) {
        // The log is removed first so the file holds only this iteration's 5,000 entries when it
        // is checked.
        QFile::remove(logPath);
        FileService files = documents.files();
        const auto start = Clock::now();
        for (const auto &packet : packets) {
            const auto before = Clock::now();
            const double cpuBefore = threadCpuMicroseconds();
            files.appendToAutoLog(packet);
            const double cpuAfter = threadCpuMicroseconds();
            const double us =
                    std::chrono::duration<double, std::micro>(Clock::now() - before).count();
            longestCallUs = std::max(longestCallUs, us);
            callUs.push_back(us);
            longestCallCpuUs = std::max(longestCallCpuUs, cpuAfter - cpuBefore);
            if (us >= 1000)
                ++callsOver1ms;
        }
        // Blocks until the queued appends are on disk, so the iteration time covers writing, not
        // only queuing.
        files.waitForAutoLog();
        const auto written = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(written - start).count());

        QFile file(logPath);
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != expected) {
            state.SkipWithError("auto-log entries missing or out of order");
            return;
        }
    }
    // The longest-call figures and callsOver1ms accumulate over every iteration, not one.
    state.SetItemsProcessed(state.iterations() * count);
    // The bar: no call may hold the calling thread for 1 ms or more. The wall-clock figure also
    // counts the time the thread was not scheduled; the CPU-time figure is the call's own work.
    state.counters["longest_call_us"] = longestCallUs;
    state.counters["longest_call_cpu_us"] = longestCallCpuUs;
    state.counters["calls_over_1ms"] = static_cast<double>(callsOver1ms);
    std::sort(callUs.begin(), callUs.end());
    if (!callUs.empty()) {
        state.counters["call_p50_us"] = callUs[callUs.size() / 2];
        // The index is count × 99 / 100: 10,000 samples from two iterations give index 9,900.
        state.counters["call_p99_us"] = callUs[callUs.size() * 99 / 100];
    }
}

} // namespace

// With UseManualTime, each benchmark reports the times passed to SetIterationTime rather than its
// loop's own timing.
BENCHMARK(BM_ExportJson1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportText1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoLogAppend5000)->UseManualTime()->Unit(benchmark::kMillisecond);
