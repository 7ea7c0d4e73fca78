/*
 * Decides and plans how an automatic answer is disturbed: AnswerFaults::appliedTo picks the fault
 * and delay for the n-th message, and AnswerPlan::steps turns that choice and the framed answer
 * into timed writes or a close. For a wrong control ID the frame is unwrapped, its MSA-2 is
 * rewritten from the message's MSH-10 found by controlIdOf, and it is wrapped again. Bytes that
 * are not a whole 0x0B … 0x1C 0x0D frame pass through unframed unchanged.
 */
#include "services/answer_faults.h"

#include "models/segment_splitter.h"

AppliedFault AnswerFaults::appliedTo(quint64 n) const
{
    AppliedFault applied;
    // An `every` of 1 or less means every message; with every = 3 the fault goes to n = 3, 6, 9
    // and so on.
    const quint64 period = every > 1 ? quint64(every) : 1;
    if (fault != AnswerFault::None && n % period == 0)
        applied.fault = fault;
    // Nothing is written for these: there is no answer to hold back.
    if (applied.fault != AnswerFault::NoAnswer && applied.fault != AnswerFault::Close)
        applied.delayMs = delayMs;
    return applied;
}

namespace AnswerPlan {

namespace {

bool isFramed(const QByteArray &frame)
{
    return frame.size() >= 3 && frame.startsWith('\x0b') && frame.endsWith("\x1c\x0d");
}

QByteArray unframed(const QByteArray &frame)
{
    return isFramed(frame) ? frame.mid(1, frame.size() - 3) : frame;
}

QByteArray framed(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() + 3);
    out.append('\x0b');
    out.append(text);
    out.append("\x1c\x0d");
    return out;
}

} // namespace

QString controlIdOf(QStringView message)
{
    const QStringView line = firstMshLine(message);
    if (line.size() < 4)
        return {};
    const QChar separator = line.at(3);
    // After "MSH" and MSH-1, the pieces are MSH-2, MSH-3, ...: MSH-10 is the ninth.
    qsizetype from = 4;
    for (int piece = 0; piece < 8; ++piece) {
        const qsizetype at = line.indexOf(separator, from);
        if (at < 0)
            return {};
        from = at + 1;
    }
    const qsizetype end = line.indexOf(separator, from);
    return line.sliced(from, (end < 0 ? line.size() : end) - from).toString();
}

QByteArray withWrongControlId(const QByteArray &text, QStringView message)
{
    if (text.size() < 4)
        return text;
    const char separator = text.at(3);
    // The search needs a CR before MSA, so MSA must begin a later segment; an answer that opens
    // with MSA is returned unchanged.
    const QByteArray head = QByteArray("\rMSA") + separator;
    const qsizetype segment = text.indexOf(head);
    if (segment < 0)
        return text;
    // MSA-1 runs to the next separator; MSA-2 from there to the next separator or segment end.
    const qsizetype codeEnd = text.indexOf(separator, segment + head.size());
    const qsizetype lineEnd = text.indexOf('\r', segment + 1);
    const qsizetype segmentEnd = lineEnd < 0 ? text.size() : lineEnd;
    // With MSH-10 "123" the new MSA-2 is "123X"; with no control ID found it is just "X".
    const QByteArray wrong = controlIdOf(message).toLatin1() + 'X';
    // A codeEnd past segmentEnd means the next separator lies in a later segment, so this MSA line
    // ends after MSA-1.
    if (codeEnd < 0 || codeEnd > segmentEnd) {
        // No MSA-2 at all: one is added.
        QByteArray out = text;
        out.insert(segmentEnd, separator + wrong);
        return out;
    }
    const qsizetype from = codeEnd + 1;
    qsizetype to = text.indexOf(separator, from);
    if (to < 0 || to > segmentEnd)
        to = segmentEnd;
    QByteArray out = text;
    out.replace(from, to - from, wrong);
    return out;
}

QList<Step> steps(const AppliedFault &applied, const QByteArray &frame, QStringView message)
{
    const int at = applied.delayMs;
    switch (applied.fault) {
    case AnswerFault::NoAnswer:
        return {};
    case AnswerFault::Close:
        // The close is at 0 whatever the delay, and appliedTo gives Close no delay anyway.
        return {Step {0, {}, true}};
    case AnswerFault::WrongControlId:
        return {Step {at, framed(withWrongControlId(unframed(frame), message)), false}};
    case AnswerFault::Split: {
        // For an odd size the second half gets the extra byte: 7 bytes go out as 3, then 4.
        const qsizetype half = frame.size() / 2;
        return {Step {at, frame.first(half), false},
                Step {at + AnswerFaults::splitGapMs, frame.sliced(half), false}};
    }
    case AnswerFault::Unframed:
        return {Step {at, unframed(frame), false}};
    case AnswerFault::None:
        break;
    }
    return {Step {at, frame, false}};
}

} // namespace AnswerPlan
