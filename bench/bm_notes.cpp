#include "lab_messages.h"
#include "models/byte_notes.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

// The cost of a packet's notes. The listener decodes every message from Latin-1 anyway; it now
// decodes and notes in one pass, so the notes cost what that pass adds to the decoding alone.
// Both are measured here side by side, for a short message, a common lab result and 1 MB.

namespace {

const QByteArray &message(int size)
{
    static const QByteArray small = labMessage(1, 200).toLatin1();
    static const QByteArray common = labMessage(1, 2048).toLatin1();
    static const QByteArray large = labMessage(1, 1024 * 1024).toLatin1();
    return size <= 200 ? small : size <= 2048 ? common : large;
}

void decodeOnly(benchmark::State &state)
{
    const QByteArray &bytes = message(int(state.range(0)));
    for (auto _ : state) {
        QString text = QString::fromLatin1(bytes);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void decodeWithNotes(benchmark::State &state)
{
    const QByteArray &bytes = message(int(state.range(0)));
    for (auto _ : state) {
        NotedText noted = latin1WithNotes(bytes);
        benchmark::DoNotOptimize(noted);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void notesOfBytes(benchmark::State &state)
{
    const QByteArray &bytes = message(int(state.range(0)));
    for (auto _ : state) {
        QList<ByteNote> notes = messageNotes(bytes);
        benchmark::DoNotOptimize(notes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

// A packet made from a text (not the listener's way): the notes read its UTF-16 units.
void notesOfText(benchmark::State &state)
{
    const QString text = QString::fromLatin1(message(int(state.range(0))));
    for (auto _ : state) {
        QList<ByteNote> notes = messageNotes(text);
        benchmark::DoNotOptimize(notes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

} // namespace

BENCHMARK(decodeOnly)->Name("BM_decodeLatin1")->Arg(200)->Arg(2048)->Arg(1024 * 1024);
BENCHMARK(decodeWithNotes)->Name("BM_decodeLatin1WithNotes")->Arg(200)->Arg(2048)->Arg(1024 * 1024);
BENCHMARK(notesOfBytes)->Name("BM_messageNotes")->Arg(2048)->Arg(1024 * 1024);
BENCHMARK(notesOfText)->Name("BM_messageNotesOfText")->Arg(2048);
