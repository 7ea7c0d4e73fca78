/*
 * Keeps each answer fault's stored text and string-table key in one table, read both ways: by
 * fault for saving and showing, and by text for loading. Also builds the row tooltip's localized
 * lines.
 */
#include "models/answer_fault.h"

#include "l10n/app_localizations.h"

#include <iterator>

namespace {

struct FaultName
{
    AnswerFault fault;
    QStringView text;
    const char *key;
};

// nameOf falls back to the first entry, so None must stay first.
constexpr FaultName kFaultNames[] = {
        {AnswerFault::None, u"none", "faultNone"},
        {AnswerFault::NoAnswer, u"noAnswer", "faultNoAnswer"},
        {AnswerFault::Close, u"close", "faultClose"},
        {AnswerFault::WrongControlId, u"wrongControlId", "faultWrongControlId"},
        {AnswerFault::Split, u"split", "faultSplit"},
        {AnswerFault::Unframed, u"unframed", "faultUnframed"},
};

const FaultName &nameOf(AnswerFault fault)
{
    for (const FaultName &name : kFaultNames) {
        if (name.fault == fault)
            return name;
    }
    return kFaultNames[0];
}

} // namespace

QString answerFaultText(AnswerFault fault)
{
    return nameOf(fault).text.toString();
}

std::optional<AnswerFault> answerFaultFromText(QStringView text)
{
    for (const FaultName &name : kFaultNames) {
        // The comparison is exact and case-sensitive: "Split" or "none " gives no fault.
        if (text == name.text)
            return name.fault;
    }
    return std::nullopt;
}

const char *answerFaultKey(AnswerFault fault)
{
    return nameOf(fault).key;
}

QString appliedFaultText(const AppliedFault &applied)
{
    QStringList lines;
    if (applied.fault != AnswerFault::None)
        lines << l10n::text("answerFaultApplied").arg(l10n::text(answerFaultKey(applied.fault)));
    // A delay of zero or less adds no line. A split with 500 ms gives two lines joined by a
    // newline.
    if (applied.delayMs > 0)
        lines << l10n::text("answerDelayed").arg(applied.delayMs);
    return lines.join(QLatin1Char('\n'));
}
