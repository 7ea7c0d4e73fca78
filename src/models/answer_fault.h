#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// A fault the listener puts into its answers on purpose, so that a sender's handling of a
// missing, broken or misplaced answer can be tried before go-live. Stored as its text
// (answerFaultText).
enum class AnswerFault : quint8 {
    None,           // the answer as the ACK mode builds it
    NoAnswer,       // nothing is written back
    Close,          // the connection is closed right after the message was read, unanswered
    WrongControlId, // MSA-2 is not the message's control ID (MSH-10)
    Split,          // the answer in two writes, 200 ms apart
    Unframed,       // the answer without its MLLP framing
};

// The stored text of a fault: "none", "noAnswer", "close", "wrongControlId", "split" or
// "unframed".
QString answerFaultText(AnswerFault fault);
// The fault a text names exactly; none for any other text.
std::optional<AnswerFault> answerFaultFromText(QStringView text);
// The string-table key of the fault's name on screen.
const char *answerFaultKey(AnswerFault fault);

// What was done on purpose to the answer of one packet: kept beside the packet (never in its
// fields, its JSON or the exports) so that its row can tell why its answer looked as it did.
struct AppliedFault
{
    AnswerFault fault = AnswerFault::None;
    // How long the answer was held back.
    int delayMs = 0;

    bool any() const { return fault != AnswerFault::None || delayMs > 0; }
    bool operator==(const AppliedFault &) const = default;
};

// The row tooltip's line for `applied` in the language in force ("Answer fault: split", "Answer
// delayed by 500 ms", or both), or "" when nothing was done.
QString appliedFaultText(const AppliedFault &applied);
