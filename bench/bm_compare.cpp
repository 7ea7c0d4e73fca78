#include "lab_messages.h"
#include "models/message_compare.h"
#include "models/message_masker.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

// Comparing and masking messages of about 1 MB (15,000 observations).

namespace {

constexpr int megabyte = 1024 * 1024;

const QByteArray &largeResult(int n)
{
    static const QByteArray first = labMessage(1, megabyte).toLatin1();
    static const QByteArray second = labMessage(2, megabyte).toLatin1();
    return n == 1 ? first : second;
}

// The same result with every observation's value changed: a difference on every line.
const QByteArray &largeResultAllChanged()
{
    static const QByteArray changed = QByteArray(largeResult(1)).replace("||13.", "||14.");
    return changed;
}

void compare(benchmark::State &state, const QByteArray &left, const QByteArray &right, bool showAll)
{
    qsizetype rows = 0;
    for (auto _ : state) {
        const MessageComparison comparison = compareMessages(left, right, {showAll});
        rows = comparison.rows.size();
        benchmark::DoNotOptimize(comparison);
    }
    state.counters["rows"] = double(rows);
    state.SetBytesProcessed(int64_t(state.iterations()) * (left.size() + right.size()));
}

} // namespace

// Two results of the same analyser for two patients: the header, patient and order differ.
static void BM_compare_1MB_patientsDiffer(benchmark::State &state)
{
    compare(state, largeResult(1), largeResult(2), false);
}
BENCHMARK(BM_compare_1MB_patientsDiffer)->Unit(benchmark::kMillisecond);

// Every observation differs: one row per line.
static void BM_compare_1MB_everyLineDiffers(benchmark::State &state)
{
    compare(state, largeResult(1), largeResultAllChanged(), false);
}
BENCHMARK(BM_compare_1MB_everyLineDiffers)->Unit(benchmark::kMillisecond);

// "Show all": a row for every field of both messages.
static void BM_compare_1MB_showAll(benchmark::State &state)
{
    compare(state, largeResult(1), largeResult(2), true);
}
BENCHMARK(BM_compare_1MB_showAll)->Unit(benchmark::kMillisecond);

static void BM_mask_1MB(benchmark::State &state)
{
    const QByteArray &message = largeResult(1);
    MaskingSession session(1);
    for (auto _ : state) {
        QByteArray masked = session.mask(message);
        benchmark::DoNotOptimize(masked);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * message.size());
}
BENCHMARK(BM_mask_1MB)->Unit(benchmark::kMillisecond);
