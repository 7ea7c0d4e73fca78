/*
 * Measures the model layer's core operations on a bedside-monitor ORU message of about 1.5 KB and
 * on a message of about 1 MB built by repeating its observations. The operations are segment
 * splitting (with a reference splitter for comparison), building a packet and reading its version,
 * conversion to JSON, parsing into HL7Message, and making a packet from received bytes. Both
 * messages are built once and kept in function-local statics, so their construction never falls
 * inside a timed loop. The helpers splitBench and packetFromBytes share one timing loop between
 * the small and the large message.
 */
#include "harness/reference_split.h"
#include "models/hl7_message.h"
#include "models/packet.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

namespace {

// A vital-signs result as a bedside monitor sends it: header, patient, visit, order and 15
// observations, about 1.5 KB.
QString oruMessage()
{
    // Four segments before the observations: header, patient, visit and order, each ended by a
    // carriage return as segment separator.
    QString text = QStringLiteral(
            "MSH|^~\\&|BEDSIDE_MONITOR|ICU_WARD_3|LAB_INFO_SYSTEM|CITY_HOSPITAL|20261214130854||"
            "ORU^R01^ORU_R01|MSG0000012345|P|2.5|||AL|NE|TUR\r"
            "PID|1||PAT0012345^^^CITY_HOSPITAL^MR||YILMAZ^AYSE^K||19750412|F|||ATATURK CAD "
            "12^^ISTANBUL^^34000^TUR||^PRN^PH^^90^212^5551234\r"
            "PV1|1|I|ICU^0301^A^CITY_HOSPITAL||||1234^DEMIR^MEHMET^^^DR|||MED||||ADM|||||"
            "VIS000987|||||||||||||||||||||||||20261214080000\r"
            "OBR|1|ORD000123^MONITOR|FIL000456^LIS|VITALS^Vital signs panel^L|||20261214130800|||"
            "||||||1234^DEMIR^MEHMET^^^DR||||||20261214130854|||F\r");
    // Each row is code, name, value, unit and reference range; the last row has an empty range,
    // giving an empty field.
    const char *const observations[][5] = {
            {"8867-4", "Heart rate", "72", "/min", "60-100"},
            {"59408-5", "Oxygen saturation", "98", "%", "94-100"},
            {"8480-6", "Systolic blood pressure", "121", "mm[Hg]", "90-140"},
            {"8462-4", "Diastolic blood pressure", "79", "mm[Hg]", "60-90"},
            {"8478-0", "Mean blood pressure", "93", "mm[Hg]", "70-105"},
            {"9279-1", "Respiratory rate", "16", "/min", "12-20"},
            {"8310-5", "Body temperature", "36.8", "Cel", "36.1-37.5"},
            {"19889-5", "End tidal CO2", "38", "mm[Hg]", "35-45"},
            {"20564-1", "Oxygen saturation venous", "71", "%", "60-80"},
            {"76282-3", "Heart rate pulse oximetry", "73", "/min", "60-100"},
            {"8889-8", "Heart rate by pulse oximeter", "72", "/min", "60-100"},
            {"60985-9", "Central venous pressure", "8", "mm[Hg]", "2-8"},
            {"8867-4", "Heart rate ECG lead II", "72", "/min", "60-100"},
            {"2708-6", "Oxygen saturation arterial", "97", "%", "95-100"},
            {"3141-9", "Body weight measured", "68.5", "kg", ""},
    };
    int seq = 1;
    for (const auto &obx : observations) {
        // The five strings are substituted in a single multi-argument arg call, so a % in a value,
        // such as the "%" unit, is not taken as a placeholder by a later pass.
        text += QStringLiteral("OBX|%1|NM|%2^%3^LN||%4|%5|%6|N|||F|||20261214130800||MON01\r")
                        .arg(seq++)
                        .arg(QLatin1String(obx[0]), QLatin1String(obx[1]), QLatin1String(obx[2]),
                             QLatin1String(obx[3]), QLatin1String(obx[4]));
    }
    return text;
}

// One message of about 1 MB: the same header with a long run of observations.
QString megabyteMessage()
{
    const QString oru = oruMessage();
    // Everything before the first OBX is kept once, and only the observation block is repeated
    // until the text reaches 1,048,576 characters; the last copy can overshoot by up to one block
    // of about 1.2 KB.
    const qsizetype firstObx = oru.indexOf(QStringLiteral("OBX|"));
    const QString head = oru.left(firstObx);
    const QString body = oru.mid(firstObx);
    QString text = head;
    while (text.size() < 1024 * 1024)
        text += body;
    return text;
}

const QString &oru()
{
    // Built on first use, so the first benchmark calling this pays the cost before its timed loop
    // starts.
    static const QString text = oruMessage();
    return text;
}

const QString &megabyte()
{
    static const QString text = megabyteMessage();
    return text;
}

Packet packetOf(const QString &text)
{
    return Packet(Packet::currentTimestamp(), QStringLiteral("TCP"), QStringLiteral("127.0.0.1"),
                  text);
}

// Bytes as received: the text is decoded from Latin-1, one character per byte.
void splitBench(benchmark::State &state, const QString &text, QStringList (*split)(const QString &))
{
    for (auto _ : state) {
        QStringList lines = split(text);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

// Passes straight through to splitByReplacePasses, giving splitBench a plain function pointer to
// call.
QStringList referenceSplit(const QString &text)
{
    return splitByReplacePasses(text);
}

void referenceBench(benchmark::State &state, const QString &text)
{
    // A ratio between two splitters only means something when they agree.
    if (splitByReplacePasses(text) != splitSegments(text)) {
        // Skipping leaves no timing at all for this benchmark rather than a misleading one.
        state.SkipWithError("the splitters disagree");
        return;
    }
    splitBench(state, text, &referenceSplit);
}

} // namespace

static void BM_splitSegments_oru(benchmark::State &state)
{
    splitBench(state, oru(), &splitSegments);
}
BENCHMARK(BM_splitSegments_oru);

static void BM_splitSegments_1MB(benchmark::State &state)
{
    splitBench(state, megabyte(), &splitSegments);
}
BENCHMARK(BM_splitSegments_1MB);

static void BM_splitSegments_replacePasses_oru(benchmark::State &state)
{
    referenceBench(state, oru());
}
BENCHMARK(BM_splitSegments_replacePasses_oru);

static void BM_splitSegments_replacePasses_1MB(benchmark::State &state)
{
    referenceBench(state, megabyte());
}
BENCHMARK(BM_splitSegments_replacePasses_1MB);

static void BM_packetConstructAndVersion_oru(benchmark::State &state)
{
    const QString &text = oru();
    for (auto _ : state) {
        // A fresh packet per iteration with the current timestamp, so reading the clock and
        // formatting it are part of the measured cost.
        Packet packet = packetOf(text);
        packet.setVersion(packet.extractVersion());
        benchmark::DoNotOptimize(packet);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_packetConstructAndVersion_oru);

static void BM_toJson_oru(benchmark::State &state)
{
    // The packet is built and its version set once; only toJson runs in the timed loop.
    Packet packet = packetOf(oru());
    packet.setVersion(packet.extractVersion());
    for (auto _ : state) {
        nlohmann::ordered_json json = packet.toJson();
        benchmark::DoNotOptimize(json);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_toJson_oru);

static void BM_hl7Message_oru(benchmark::State &state)
{
    const QString &text = oru();
    for (auto _ : state) {
        // The full parse runs per iteration; the message is discarded at the end of each.
        HL7Message message(text);
        benchmark::DoNotOptimize(message);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_hl7Message_oru);

// A packet as the listener makes it from a frame's bytes: taken as received, validated, its
// version read. The reception's own cost per message.
static void packetFromBytes(benchmark::State &state, const QString &text)
{
    // The Latin-1 bytes are made once; each iteration pays for decoding them through
    // MessageText::fromBytes and for Packet::received.
    const QByteArray bytes = text.toLatin1();
    for (auto _ : state) {
        auto packet = Packet::received(Packet::currentTimestamp(), QStringLiteral("TCP"),
                                       QStringLiteral("127.0.0.1"), MessageText::fromBytes(bytes));
        benchmark::DoNotOptimize(packet);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    // Both rates are set, so results can be read per message or per byte across the two sizes.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

static void BM_packetFromBytes_oru(benchmark::State &state)
{
    packetFromBytes(state, oru());
}
BENCHMARK(BM_packetFromBytes_oru);

static void BM_packetFromBytes_1MB(benchmark::State &state)
{
    packetFromBytes(state, megabyte());
}
BENCHMARK(BM_packetFromBytes_1MB);

static void BM_toJson_1MB(benchmark::State &state)
{
    Packet packet = packetOf(megabyte());
    packet.setVersion(packet.extractVersion());
    for (auto _ : state) {
        nlohmann::ordered_json json = packet.toJson();
        benchmark::DoNotOptimize(json);
    }
    // The byte rate counts the megabyte message's characters, one per byte in Latin-1.
    state.SetBytesProcessed(int64_t(state.iterations()) * megabyte().size());
}
BENCHMARK(BM_toJson_1MB)->Unit(benchmark::kMillisecond);
