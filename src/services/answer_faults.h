#pragma once

#include "models/answer_fault.h"

#include <QByteArray>
#include <QList>
#include <QStringView>

// The answer faults a listener run applies while Auto ACK is on: a delay for every answer, and
// one fault for every `every`-th message of the run. Off (the default) changes no byte.
struct AnswerFaults
{
    static constexpr int maxDelayMs = 600 * 1000;
    // The time between the two writes of a split answer.
    static constexpr int splitGapMs = 200;

    int delayMs = 0;
    AnswerFault fault = AnswerFault::None;
    int every = 1;

    bool isOn() const { return delayMs > 0 || fault != AnswerFault::None; }
    // What the `n`-th message of the run (counted from 1) gets: the fault when `n` is a multiple
    // of `every` (below 1 counts as 1), and the delay when an answer is written at all.
    AppliedFault appliedTo(quint64 n) const;

    bool operator==(const AnswerFaults &) const = default;
};

// How one answer goes out under its fault, without a socket or a clock, so that every byte and
// every gap can be pinned by a table test.
namespace AnswerPlan {

// One write of an answer, `atMs` after the message was read; or, with `close`, the end of the
// connection at that time (after everything before it was written).
struct Step
{
    int atMs = 0;
    QByteArray bytes;
    bool close = false;

    bool operator==(const Step &) const = default;
};

// The steps for `applied` given the answer `frame` (0x0B, text, 0x1C 0x0D) to `message`: none for
// NoAnswer, one close at once for Close, two halves `splitGapMs` apart for Split, otherwise one
// write after the delay.
QList<Step> steps(const AppliedFault &applied, const QByteArray &frame, QStringView message);

// `text` (an answer without framing) with its MSA-2 replaced by the message's control ID followed
// by "X", so that it can never match it. The answer's own field separator (its fourth byte) is
// used. Unchanged when the answer has no MSA segment.
QByteArray withWrongControlId(const QByteArray &text, QStringView message);

// MSH-10 of the message's first MSH line, in its own field separator; "" when there is none.
QString controlIdOf(QStringView message);

} // namespace AnswerPlan
