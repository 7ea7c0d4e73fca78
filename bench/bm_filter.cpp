#include "lab_messages.h"
#include "models/packet.h"
#include "models/packet_filter.h"

#include <benchmark/benchmark.h>

#include <QList>
#include <QString>

#include <memory>

namespace {

// A full list: 1,000 packets of about 2 KB, each a lab result with its own patient and control
// ID, the one-line text of its row and its search text, made once as the list's filter keeps it.
struct Listed
{
    std::shared_ptr<const Packet> packet;
    QString rowText;
    PacketSearchText searchText;
};

QList<Listed> fullList(QString (*message)(int, int))
{
    QList<Listed> list;
    for (int n = 0; n < 1000; ++n) {
        const QString text = message(n, 2048);
        auto packet = std::make_shared<Packet>(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                               QStringLiteral("192.168.1.%1").arg(n % 250), text);
        packet->setVersion(packet->extractVersion());
        const QString row = packet->protocol() + QStringLiteral(" - ") + packet->sourceIp() +
                QStringLiteral(" - ") + packet->timestamp().mid(11, 8) + QStringLiteral(" - ") +
                packet->version().value_or(QString());
        list.append({packet, row, PacketSearchText::of(text)});
    }
    return list;
}

// ASCII lab results, as most senders send.
const QList<Listed> &listed()
{
    static const QList<Listed> list = fullList(labMessage);
    return list;
}

// Lab results with a Turkish name in UTF-8: every packet also has a decoded text, with an İ.
const QList<Listed> &listedTurkish()
{
    static const QList<Listed> list = fullList(turkishLabMessage);
    return list;
}

// One keystroke: a new filter from the field's text, run over every listed packet.
void filterList(benchmark::State &state, const QString &text, bool errorsOnly,
                const QList<Listed> &list = listed())
{
    for (auto _ : state) {
        const PacketFilter filter(text, errorsOnly);
        int shown = 0;
        for (const Listed &entry : list) {
            const PacketFilter::Subject subject {&entry.packet->rawText(), entry.rowText,
                                                 &entry.searchText, entry.packet->isValid()};
            shown += filter.matches(subject) ? 1 : 0;
        }
        benchmark::DoNotOptimize(shown);
    }
}

// Nothing matches: every packet is searched to its end, the worst case.
void BM_FilterNoMatch(benchmark::State &state)
{
    filterList(state, QStringLiteral("xyzzy"), false);
}
BENCHMARK(BM_FilterNoMatch)->Unit(benchmark::kMillisecond);

// Three words in different case: the first matches every packet late, the others a few.
void BM_FilterThreeWords(benchmark::State &state)
{
    filterList(state, QStringLiteral("hemoglobin yilmaz42 192.168"), false);
}
BENCHMARK(BM_FilterThreeWords)->Unit(benchmark::kMillisecond);

// A word found in the row text only: the whole raw text is searched before the row.
void BM_FilterRowTextOnly(benchmark::State &state)
{
    filterList(state, QStringLiteral("tcp"), false);
}
BENCHMARK(BM_FilterRowTextOnly)->Unit(benchmark::kMillisecond);

// Over the Turkish list, a word beyond ASCII that matches nothing: the text as received and the
// decoded text are both searched to their ends.
void BM_FilterTurkishNoMatch(benchmark::State &state)
{
    filterList(state, QString::fromUtf8("ışık"), false, listedTurkish());
}
BENCHMARK(BM_FilterTurkishNoMatch)->Unit(benchmark::kMillisecond);

// A lower-case i that finds the İ of every packet, and a word found late in each.
void BM_FilterTurkishName(benchmark::State &state)
{
    filterList(state, QString::fromUtf8("şahin hemoglobin"), false, listedTurkish());
}
BENCHMARK(BM_FilterTurkishName)->Unit(benchmark::kMillisecond);

// What the first keystroke over a list adds: the decoded texts of 1,000 packets, made once.
void BM_FilterSearchTexts(benchmark::State &state, const QList<Listed> &list)
{
    for (auto _ : state) {
        qsizetype kept = 0;
        for (const Listed &entry : list)
            kept += PacketSearchText::of(entry.packet->rawText()).decoded.size();
        benchmark::DoNotOptimize(kept);
    }
}
BENCHMARK_CAPTURE(BM_FilterSearchTexts, ascii, listed())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FilterSearchTexts, turkish, listedTurkish())->Unit(benchmark::kMillisecond);

void BM_FilterErrorsOnly(benchmark::State &state)
{
    filterList(state, QStringLiteral("ctrl"), true);
}
BENCHMARK(BM_FilterErrorsOnly)->Unit(benchmark::kMillisecond);

} // namespace
