#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSet>

#include <random>
#include <span>

// Masked copies of messages, safe to hand to someone outside: the fields that identify a person
// (names, identifiers, addresses, phone numbers, dates of birth and death, free text) are
// replaced, everything else stays byte for byte. The structure stays valid HL7: the message's own
// separators (MSH-1, MSH-2) stay where they were, so segments, fields, repetitions, components
// and subcomponents keep their number; a replaced value keeps its length and its shape (a letter
// for a letter in the same case, a digit for a digit, punctuation and escape sequences kept), and
// a date is cut to its year.

// How a field is masked; the components named are those replaced (1-based).
enum class MaskedAs {
    PersonName,    // XPN: 1 family name, 2 given name, 3 further given names or initials
    Person,        // XCN: 1 ID number, 2 family name, 3 given name, 4 further given names
    Identifier,    // CX: 1 ID number, 2 check digit
    Address,       // XAD: 1 street, 2 other designation, 3 city, 5 postal code,
                   //      8 other geographic designation, 9 county, 10 census tract
    Phone,         // XTN: 1 number, 4 e-mail, 6 area code, 7 local number, 8 extension,
                   //      9 any text, 12 unformatted number
    DateToYear,    // TS: 1 the time, cut to its year
    LicenseNumber, // DLN: 1 license number
    WholeValue,    // the whole field: free text and identifiers of the string types
};

struct MaskedField
{
    const char *segment;
    int field;
    MaskedAs as;
    // Masked only when OBX-2 (the value type) is TX or FT: OBX-5 holds free text then.
    bool onlyFreeText = false;
};

// Every field a session masks, by segment in message order.
std::span<const MaskedField> maskedFields();

// One masking session, living for one export or copy: the same value gets the same replacement
// in every message masked in it, so that a patient's messages still go together; two different
// values never get the same one (as far as the value's shape leaves room). Replacements are drawn
// at random, not derived from the values, so a masked copy cannot be reversed by trying values.
class MaskingSession
{
public:
    // Replacements from the system's random source.
    MaskingSession();
    // The same replacements on every run (for tests).
    explicit MaskingSession(quint64 seed);

    // The masked copy of `message`. Any bytes are taken; what has no masked field comes back as
    // it was.
    QByteArray mask(QByteArrayView message);

    // Distinct values replaced so far.
    qsizetype replacementCount() const { return _replacements.size(); }

private:
    QByteArray _replacement(QByteArrayView value, char escape);
    QByteArray _draw(QByteArrayView value, char escape);
    char _randomIn(char first, int count);

    QHash<QByteArray, QByteArray> _replacements;
    QSet<QByteArray> _used;
    std::mt19937_64 _random;
};
