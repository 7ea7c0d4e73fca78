#include "models/message_masker.h"

#include "models/hl7_bytes.h"
#include "models/segment_splitter.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {

// HL7 v2.5 field definitions: the fields of the person segments that name, number, locate or
// reach a person, and the free text that may do so.
// clang-format off
const MaskedField maskedFieldTable[] = {
    {"PID", 2, MaskedAs::Identifier},    // Patient ID
    {"PID", 3, MaskedAs::Identifier},    // Patient Identifier List
    {"PID", 4, MaskedAs::Identifier},    // Alternate Patient ID
    {"PID", 5, MaskedAs::PersonName},    // Patient Name
    {"PID", 6, MaskedAs::PersonName},    // Mother's Maiden Name
    {"PID", 7, MaskedAs::DateToYear},    // Date/Time of Birth
    {"PID", 9, MaskedAs::PersonName},    // Patient Alias
    {"PID", 11, MaskedAs::Address},      // Patient Address
    {"PID", 12, MaskedAs::WholeValue},   // County Code
    {"PID", 13, MaskedAs::Phone},        // Phone Number - Home
    {"PID", 14, MaskedAs::Phone},        // Phone Number - Business
    {"PID", 18, MaskedAs::Identifier},   // Patient Account Number
    {"PID", 19, MaskedAs::WholeValue},   // SSN Number - Patient
    {"PID", 20, MaskedAs::LicenseNumber}, // Driver's License Number - Patient
    {"PID", 21, MaskedAs::Identifier},   // Mother's Identifier
    {"PID", 23, MaskedAs::WholeValue},   // Birth Place
    {"PID", 29, MaskedAs::DateToYear},   // Patient Death Date and Time
    {"PD1", 4, MaskedAs::Person},        // Patient Primary Care Provider Name & ID No.
    {"PD1", 10, MaskedAs::Identifier},   // Duplicate Patient
    {"NK1", 2, MaskedAs::PersonName},    // Name
    {"NK1", 4, MaskedAs::Address},       // Address
    {"NK1", 5, MaskedAs::Phone},         // Phone Number
    {"NK1", 6, MaskedAs::Phone},         // Business Phone Number
    {"NK1", 12, MaskedAs::Identifier},   // Next of Kin / Associated Parties Employee Number
    {"NK1", 16, MaskedAs::DateToYear},   // Date/Time of Birth
    {"NK1", 26, MaskedAs::PersonName},   // Mother's Maiden Name
    {"NK1", 30, MaskedAs::PersonName},   // Contact Person's Name
    {"NK1", 31, MaskedAs::Phone},        // Contact Person's Telephone Number
    {"NK1", 32, MaskedAs::Address},      // Contact Person's Address
    {"NK1", 33, MaskedAs::Identifier},   // Next of Kin/Associated Party's Identifiers
    {"NK1", 37, MaskedAs::WholeValue},   // Contact Person Social Security Number
    {"NK1", 38, MaskedAs::WholeValue},   // Next of Kin Birth Place
    {"PV1", 5, MaskedAs::Identifier},    // Preadmit Number
    {"PV1", 7, MaskedAs::Person},        // Attending Doctor
    {"PV1", 8, MaskedAs::Person},        // Referring Doctor
    {"PV1", 9, MaskedAs::Person},        // Consulting Doctor
    {"PV1", 17, MaskedAs::Person},       // Admitting Doctor
    {"PV1", 19, MaskedAs::Identifier},   // Visit Number
    {"PV1", 50, MaskedAs::Identifier},   // Alternate Visit ID
    {"PV1", 52, MaskedAs::Person},       // Other Healthcare Provider
    {"PV2", 13, MaskedAs::Person},       // Referral Source Code
    {"GT1", 2, MaskedAs::Identifier},    // Guarantor Number
    {"GT1", 3, MaskedAs::PersonName},    // Guarantor Name
    {"GT1", 4, MaskedAs::PersonName},    // Guarantor Spouse Name
    {"GT1", 5, MaskedAs::Address},       // Guarantor Address
    {"GT1", 6, MaskedAs::Phone},         // Guarantor Ph Num - Home
    {"GT1", 7, MaskedAs::Phone},         // Guarantor Ph Num - Business
    {"GT1", 8, MaskedAs::DateToYear},    // Guarantor Date/Time of Birth
    {"GT1", 12, MaskedAs::WholeValue},   // Guarantor SSN
    {"GT1", 16, MaskedAs::PersonName},   // Guarantor Employer Name
    {"GT1", 17, MaskedAs::Address},      // Guarantor Employer Address
    {"GT1", 18, MaskedAs::Phone},        // Guarantor Employer Phone Number
    {"GT1", 19, MaskedAs::Identifier},   // Guarantor Employee ID Number
    {"GT1", 24, MaskedAs::DateToYear},   // Guarantor Death Date and Time
    {"GT1", 42, MaskedAs::PersonName},   // Mother's Maiden Name
    {"GT1", 45, MaskedAs::PersonName},   // Contact Person's Name
    {"GT1", 46, MaskedAs::Phone},        // Contact Person's Telephone Number
    {"IN1", 6, MaskedAs::PersonName},    // Insurance Co Contact Person
    {"IN1", 16, MaskedAs::PersonName},   // Name of Insured
    {"IN1", 18, MaskedAs::DateToYear},   // Insured's Date of Birth
    {"IN1", 19, MaskedAs::Address},      // Insured's Address
    {"IN1", 36, MaskedAs::WholeValue},   // Policy Number
    {"IN1", 44, MaskedAs::Address},      // Insured's Employer's Address
    {"IN1", 49, MaskedAs::Identifier},   // Insured's ID Number
    {"IN1", 52, MaskedAs::WholeValue},   // Insured's Birth Place
    {"IN2", 1, MaskedAs::Identifier},    // Insured's Employee ID
    {"IN2", 2, MaskedAs::WholeValue},    // Insured's Social Security Number
    {"IN2", 3, MaskedAs::Person},        // Insured's Employer's Name and ID
    {"IN2", 6, MaskedAs::WholeValue},    // Medicare Health Ins Card Number
    {"IN2", 7, MaskedAs::PersonName},    // Medicaid Case Name
    {"IN2", 8, MaskedAs::WholeValue},    // Medicaid Case Number
    {"IN2", 9, MaskedAs::PersonName},    // Military Sponsor Name
    {"IN2", 10, MaskedAs::WholeValue},   // Military ID Number
    {"IN2", 22, MaskedAs::PersonName},   // Special Coverage Approval Name
    {"IN2", 26, MaskedAs::Identifier},   // Payor Subscriber ID
    {"IN2", 40, MaskedAs::PersonName},   // Mother's Maiden Name
    {"IN2", 49, MaskedAs::PersonName},   // Employer Contact Person Name
    {"IN2", 50, MaskedAs::Phone},        // Employer Contact Person Phone Number
    {"IN2", 52, MaskedAs::PersonName},   // Insured's Contact Person's Name
    {"IN2", 53, MaskedAs::Phone},        // Insured's Contact Person Phone Number
    {"IN2", 61, MaskedAs::Identifier},   // Patient Member Number
    {"IN2", 63, MaskedAs::Phone},        // Insured's Phone Number - Home
    {"IN2", 64, MaskedAs::Phone},        // Insured's Employer Phone Number
    {"MRG", 1, MaskedAs::Identifier},    // Prior Patient Identifier List
    {"MRG", 2, MaskedAs::Identifier},    // Prior Alternate Patient ID
    {"MRG", 3, MaskedAs::Identifier},    // Prior Patient Account Number
    {"MRG", 4, MaskedAs::Identifier},    // Prior Patient ID
    {"MRG", 5, MaskedAs::Identifier},    // Prior Visit Number
    {"MRG", 6, MaskedAs::Identifier},    // Prior Alternate Visit ID
    {"MRG", 7, MaskedAs::PersonName},    // Prior Patient Name
    {"NTE", 3, MaskedAs::WholeValue},    // Comment
    {"OBX", 5, MaskedAs::WholeValue, true}, // Observation Value, when TX or FT
};
// clang-format on

// The components replaced, 1-based, in order; none for the kinds that are not cut into
// components.
std::span<const int> _components(MaskedAs as)
{
    static constexpr int personName[] = {1, 2, 3};
    static constexpr int person[] = {1, 2, 3, 4};
    static constexpr int identifier[] = {1, 2};
    static constexpr int address[] = {1, 2, 3, 5, 8, 9, 10};
    static constexpr int phone[] = {1, 4, 6, 7, 8, 9, 12};
    static constexpr int first[] = {1};
    switch (as) {
    case MaskedAs::PersonName:
        return personName;
    case MaskedAs::Person:
        return person;
    case MaskedAs::Identifier:
        return identifier;
    case MaskedAs::Address:
        return address;
    case MaskedAs::Phone:
        return phone;
    case MaskedAs::DateToYear:
    case MaskedAs::LicenseNumber:
        return first;
    case MaskedAs::WholeValue:
        return {};
    }
    return {};
}

bool _isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool _isHexDigit(char c)
{
    return _isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The escape sequences whose letters are data, not a name: hexadecimal (X), locally defined (Z)
// and character set (C, M) escapes.
bool _carriesData(char type)
{
    return type == 'X' || type == 'Z' || type == 'C' || type == 'M';
}

// Where the escape sequence that starts at `at` ends (the closing escape character), or -1 when
// the escape character there opens none: an escape is a known letter or "." followed by its
// text, short, on one piece.
qsizetype _escapeEnd(QByteArrayView value, qsizetype at, char escape)
{
    constexpr qsizetype longest = 64;
    if (at + 2 >= value.size())
        return -1;
    const char type = value[at + 1];
    if (!QByteArrayView("FSTRENHXZCM.").contains(type))
        return -1;
    const qsizetype end = value.indexOf(escape, at + 1);
    if (end < 0 || end - at > longest)
        return -1;
    return end;
}

// Whether `drawn` would start a segment of its own where it stands: the splitter cuts in front
// of a known identifier followed by "|", so no three letters of a replacement may form one before
// a "|" (inside it, or the separator that may follow it).
bool _opensSegment(QByteArrayView drawn)
{
    for (qsizetype at = 0; at + 3 <= drawn.size(); ++at) {
        if (at + 3 < drawn.size() && drawn[at + 3] != '|')
            continue;
        const QByteArrayView three = drawn.sliced(at, 3);
        for (QStringView id : knownSegmentIds) {
            if (QLatin1StringView(three) == id)
                return true;
        }
    }
    return false;
}

// A segment's masked fields, found by a walk over the table.
QList<const MaskedField *> _rulesOf(QByteArrayView segment)
{
    QList<const MaskedField *> rules;
    if (segment.size() != 3)
        return rules;
    for (const MaskedField &field : maskedFieldTable) {
        if (segment == field.segment)
            rules.append(&field);
    }
    return rules;
}

} // namespace

std::span<const MaskedField> maskedFields()
{
    return maskedFieldTable;
}

MaskingSession::MaskingSession()
    : MaskingSession(QRandomGenerator::system()->generate64())
{ }

MaskingSession::MaskingSession(quint64 seed)
    : _random(seed)
{ }

char MaskingSession::_randomIn(char first, int count)
{
    return char(first + int(_random() % quint64(count)));
}

QByteArray MaskingSession::_draw(QByteArrayView value, char escape)
{
    QByteArray drawn(value.toByteArray());
    for (qsizetype i = 0; i < drawn.size(); ++i) {
        const char c = drawn[i];
        if (c == escape) {
            const qsizetype end = _escapeEnd(value, i, escape);
            if (end >= 0) {
                // Formatting escapes stay as they are; the ones that carry text get other
                // hexadecimal digits of the same count.
                if (_carriesData(value[i + 1])) {
                    for (qsizetype k = i + 2; k < end; ++k) {
                        if (_isHexDigit(drawn[k]))
                            drawn[k] = "0123456789ABCDEF"[_random() % 16];
                    }
                }
                i = end;
            }
            continue;
        }
        if (c >= 'A' && c <= 'Z')
            drawn[i] = _randomIn('A', 26);
        else if (c >= 'a' && c <= 'z')
            drawn[i] = _randomIn('a', 26);
        else if (_isDigit(c))
            drawn[i] = _randomIn('0', 10);
        else if (static_cast<unsigned char>(c) >= 0x80)
            // A letter of another alphabet, or one byte of a UTF-8 sequence: an ASCII letter is
            // valid in every character set a message may declare.
            drawn[i] = _randomIn('A', 26);
    }
    return drawn;
}

QByteArray MaskingSession::_replacement(QByteArrayView value, char escape)
{
    const QByteArray key = value.toByteArray();
    const auto known = _replacements.constFind(key);
    if (known != _replacements.constEnd())
        return *known;
    // A replacement never opens a segment (that would change the structure) and never is the
    // value itself; it is not another value's replacement either, unless the value's shape
    // leaves too little room (one digit, one letter).
    auto acceptable = [&](const QByteArray &drawn) {
        return !_opensSegment(drawn) && drawn != key;
    };
    const bool changeable = std::any_of(value.begin(), value.end(), [](char c) {
        return _isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                static_cast<unsigned char>(c) >= 0x80;
    });
    if (!changeable)
        return value.toByteArray();
    QByteArray drawn = _draw(value, escape);
    int attempt = 1;
    for (; attempt < 64 && (!acceptable(drawn) || _used.contains(drawn)); ++attempt)
        drawn = _draw(value, escape);
    for (; attempt < 256 && !acceptable(drawn); ++attempt)
        drawn = _draw(value, escape);
    _replacements.insert(key, drawn);
    _used.insert(drawn);
    return drawn;
}

QByteArray MaskingSession::mask(QByteArrayView message)
{
    const ByteSeparators separators = ByteSeparators::of(message);
    QByteArray masked;
    masked.reserve(message.size());
    qsizetype copied = 0;
    // Replaces [begin, end) of the message; calls come in message order.
    auto replace = [&](qsizetype begin, qsizetype end, const QByteArray &with) {
        masked.append(message.sliced(copied, begin - copied));
        masked.append(with);
        copied = end;
    };
    auto offsetOf = [&](QByteArrayView part) {
        return qsizetype(part.data() - message.data());
    };
    auto maskValue = [&](QByteArrayView value) {
        if (!value.isEmpty())
            replace(offsetOf(value), offsetOf(value) + value.size(),
                    _replacement(value, separators.escape));
    };

    for (const QByteArrayView line : splitSegmentLines(message)) {
        const qsizetype idEnd = line.indexOf(separators.field);
        if (idEnd < 0)
            continue;
        const QList<const MaskedField *> rules = _rulesOf(line.first(idEnd));
        if (rules.isEmpty())
            continue;
        const QList<QByteArrayView> values = partsOf(line.sliced(idEnd + 1), separators.field);
        for (const MaskedField *rule : rules) {
            if (rule->field > values.size())
                continue;
            const QByteArrayView value = values[rule->field - 1];
            if (rule->onlyFreeText) {
                const QByteArrayView type = values.size() > 1 ? values[1].trimmed() : "";
                if (type != "TX" && type != "FT")
                    continue;
            }
            if (rule->as == MaskedAs::WholeValue) {
                maskValue(value);
                continue;
            }
            for (const QByteArrayView repetition : partsOf(value, separators.repetition)) {
                const QList<QByteArrayView> components = partsOf(repetition, separators.component);
                for (const int number : _components(rule->as)) {
                    if (number > components.size())
                        break;
                    const QByteArrayView component = components[number - 1];
                    const bool toYear = rule->as == MaskedAs::DateToYear && component.size() >= 4 &&
                            std::all_of(component.begin(), component.begin() + 4, _isDigit) &&
                            !component.contains(separators.subcomponent) &&
                            !component.contains(separators.escape);
                    if (toYear) {
                        if (component.size() > 4)
                            replace(offsetOf(component), offsetOf(component) + component.size(),
                                    component.first(4).toByteArray());
                    } else {
                        // Each subcomponent on its own, so that a family name maps the same
                        // whether or not a prefix stands beside it.
                        for (const QByteArrayView part :
                             partsOf(component, separators.subcomponent))
                            maskValue(part);
                    }
                }
            }
        }
    }
    masked.append(message.sliced(copied));
    return masked;
}
