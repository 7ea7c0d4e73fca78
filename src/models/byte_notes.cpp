#include "models/byte_notes.h"

#include "l10n/app_localizations.h"
#include "models/hl7_bytes.h"

#include <algorithm>
#include <cstring>

namespace {

// Eight bytes, or four UTF-16 units, are looked at together: a word is passed over at once
// unless one of its units is below 0x20, at or above 0x7F, or an "M" (a header may begin there).
// A message of printable ASCII with CR breaks then costs one pass of a few operations per word.
template<typename Unit>
struct Lanes;

template<>
struct Lanes<char>
{
    static constexpr qsizetype perWord = 8;
    static constexpr quint64 ones = 0x0101010101010101ULL;
    static constexpr quint64 high = 0x8080808080808080ULL;
    // Added to a unit, carries a unit at or above 0x7F into the high bit.
    static constexpr quint64 toHigh = ones * 0x01;
};

template<>
struct Lanes<char16_t>
{
    static constexpr qsizetype perWord = 4;
    static constexpr quint64 ones = 0x0001000100010001ULL;
    static constexpr quint64 high = 0x8000800080008000ULL;
    static constexpr quint64 toHigh = ones * 0x7F81;
};

template<typename Unit>
bool _anyNotable(quint64 word)
{
    using L = Lanes<Unit>;
    // The classic "has a lane below n" and "has a zero lane" tests: exact about whether any lane
    // matches, which is all that is asked here.
    const quint64 below20 = (word - L::ones * 0x20) & ~word & L::high;
    const quint64 from7F = ((word + L::toHigh) | word) & L::high;
    const quint64 m = word ^ (L::ones * 'M');
    const quint64 isM = (m - L::ones) & ~m & L::high;
    return (below20 | from7F | isM) != 0;
}

inline unsigned _unit(char c)
{
    return static_cast<unsigned char>(c);
}

inline unsigned _unit(char16_t c)
{
    return c;
}

bool _isNotable(unsigned u)
{
    return u < 0x20 || u >= 0x7F || u == 'M';
}

bool _isBreakUnit(unsigned u)
{
    return u == '\r' || u == '\n';
}

bool _usableSeparatorUnit(unsigned u)
{
    if (u > 0xFF || _isBreakUnit(u))
        return false;
    const QChar c(static_cast<char16_t>(u));
    return !c.isLetterOrNumber() && !c.isSpace();
}

bool _namesUtf8(QByteArrayView name)
{
    const QByteArrayView names[] = {"UNICODE UTF-8", "UNICODE", "UTF-8", "UTF8"};
    return std::any_of(std::begin(names), std::end(names), [&](QByteArrayView candidate) {
        return name.compare(candidate, Qt::CaseInsensitive) == 0;
    });
}

// The first repetition of MSH-18 of the header line `line`, trimmed.
QByteArray _characterSet(const QByteArray &line)
{
    const ByteSeparators separators = ByteSeparators::of(line);
    const QList<QByteArrayView> fields = segmentFields(line, separators);
    if (fields.size() <= 18)
        return {};
    return partOf(fields[18], separators.repetition, 0).trimmed().toByteArray();
}

QByteArray _headerLine(const char *data, qsizetype from, qsizetype size)
{
    qsizetype end = from;
    while (end < size && !_isBreakUnit(_unit(data[end])))
        ++end;
    return QByteArray(data + from, end - from);
}

QByteArray _headerLine(const char16_t *data, qsizetype from, qsizetype size)
{
    qsizetype end = from;
    while (end < size && !_isBreakUnit(_unit(data[end])))
        ++end;
    return QStringView(data + from, end - from).toLatin1();
}

// Where the first byte sequence that is not UTF-8 starts at or after `from`, or -1.
template<typename Unit>
qsizetype _firstInvalidUtf8(const Unit *data, qsizetype from, qsizetype size)
{
    auto continuation = [&](qsizetype at, unsigned low, unsigned high) {
        if (at >= size)
            return false;
        const unsigned u = _unit(data[at]);
        return u >= low && u <= high;
    };
    qsizetype i = from;
    while (i < size) {
        const unsigned u = _unit(data[i]);
        if (u < 0x80) {
            ++i;
            continue;
        }
        // The first continuation byte's range narrows for the lead bytes that would otherwise
        // allow overlong forms, surrogates or code points past U+10FFFF.
        qsizetype length = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (u >= 0xC2 && u <= 0xDF) {
            length = 2;
        } else if (u >= 0xE0 && u <= 0xEF) {
            length = 3;
            if (u == 0xE0)
                low = 0xA0;
            else if (u == 0xED)
                high = 0x9F;
        } else if (u >= 0xF0 && u <= 0xF4) {
            length = 4;
            if (u == 0xF0)
                low = 0x90;
            else if (u == 0xF4)
                high = 0x8F;
        } else {
            return i;
        }
        if (!continuation(i + 1, low, high))
            return i;
        for (qsizetype k = 2; k < length; ++k) {
            if (!continuation(i + k, 0x80, 0xBF))
                return i;
        }
        i += length;
    }
    return -1;
}

template<typename Unit>
QList<ByteNote> _scan(const Unit *data, qsizetype size)
{
    qsizetype lf = -1;
    qsizetype crlf = -1;
    qsizetype bom = -1;
    qsizetype afterLeadingBom = -1;
    qsizetype nul = -1;
    qsizetype nulCount = 0;
    qsizetype control = -1;
    qsizetype controlCount = 0;
    qsizetype above7F = -1; // the first byte above 0x7F of any kind, a byte-order mark included
    qsizetype eightBit = -1;
    qsizetype eightBitCount = 0;
    qsizetype header = -1;
    qsizetype secondHeader = -1;
    qsizetype headerCount = 0;
    unsigned fieldSeparator = '|';

    auto at = [&](qsizetype i) -> unsigned {
        return i < size ? _unit(data[i]) : 0x100000;
    };

    qsizetype i = 0;
    while (i < size) {
        constexpr qsizetype perWord = Lanes<Unit>::perWord;
        while (i + perWord <= size) {
            quint64 word;
            std::memcpy(&word, data + i, sizeof word);
            if (_anyNotable<Unit>(word))
                break;
            i += perWord;
        }
        if (i >= size)
            break;
        const unsigned u = _unit(data[i]);
        if (!_isNotable(u)) {
            ++i;
            continue;
        }
        if (u == '\r') {
            if (at(i + 1) == '\n') {
                if (crlf < 0)
                    crlf = i;
                i += 2;
            } else {
                ++i;
            }
        } else if (u == '\n') {
            if (lf < 0)
                lf = i;
            ++i;
        } else if (u == 0) {
            if (nul < 0)
                nul = i;
            ++nulCount;
            ++i;
        } else if (u < 0x20 || u == 0x7F) {
            if (control < 0)
                control = i;
            ++controlCount;
            ++i;
        } else if (u == 'M') {
            if (at(i + 1) != 'S' || at(i + 2) != 'H') {
                ++i;
                continue;
            }
            const bool lineStart = i == 0 || _isBreakUnit(at(i - 1)) || i == afterLeadingBom;
            const unsigned next = at(i + 3);
            bool isHeader = false;
            if (headerCount == 0) {
                // The splitter's rule for the first header: a line that begins with "MSH", or
                // "MSH|" anywhere.
                isHeader = lineStart || next == '|';
                if (isHeader) {
                    header = i;
                    fieldSeparator = _usableSeparatorUnit(next) ? next : '|';
                }
            } else {
                isHeader = next == '|' || (lineStart && next == fieldSeparator);
                if (isHeader && secondHeader < 0)
                    secondHeader = i;
            }
            if (isHeader)
                ++headerCount;
            i += isHeader ? 3 : 1;
        } else {
            if (above7F < 0)
                above7F = i;
            if (u == 0xEF && at(i + 1) == 0xBB && at(i + 2) == 0xBF) {
                if (bom < 0)
                    bom = i;
                if (i == 0)
                    afterLeadingBom = 3;
                i += 3;
            } else if (i == 0 && ((u == 0xFE && at(1) == 0xFF) || (u == 0xFF && at(1) == 0xFE))) {
                bom = 0;
                afterLeadingBom = 2;
                i += 2;
            } else {
                if (eightBit < 0)
                    eightBit = i;
                ++eightBitCount;
                ++i;
            }
        }
    }

    QList<ByteNote> notes;
    if (lf >= 0)
        notes.append({ByteNoteCode::LfBreaks, lf, 0});
    if (crlf >= 0)
        notes.append({ByteNoteCode::CrLfBreaks, crlf, 0});
    if (bom >= 0)
        notes.append({ByteNoteCode::ByteOrderMark, bom, 0});
    if (nul >= 0)
        notes.append({ByteNoteCode::NulBytes, nul, nulCount});
    if (control >= 0)
        notes.append({ByteNoteCode::ControlBytes, control, controlCount});
    if (eightBit >= 0) {
        // Only now is MSH-18 read: a message of ASCII never needs it.
        const QByteArray characterSet =
                header < 0 ? QByteArray() : _characterSet(_headerLine(data, header, size));
        if (characterSet.isEmpty()) {
            notes.append({ByteNoteCode::EightBitUndeclared, eightBit, eightBitCount});
        } else if (_namesUtf8(characterSet)) {
            const qsizetype invalid = _firstInvalidUtf8(data, above7F, size);
            if (invalid >= 0)
                notes.append({ByteNoteCode::InvalidUtf8, invalid, 0});
        }
    }
    if (headerCount > 1)
        notes.append({ByteNoteCode::SeveralHeaders, secondHeader, headerCount});
    sortByteNotes(notes);
    return notes;
}

} // namespace

bool isStreamNote(ByteNoteCode code)
{
    switch (code) {
    case ByteNoteCode::SkippedBeforeStartBlock:
    case ByteNoteCode::SkippedBeforeText:
    case ByteNoteCode::FrameEndWithoutCr:
        return true;
    default:
        return false;
    }
}

QString byteNoteKey(ByteNoteCode code)
{
    switch (code) {
    case ByteNoteCode::LfBreaks:
        return QStringLiteral("noteLfBreaks");
    case ByteNoteCode::CrLfBreaks:
        return QStringLiteral("noteCrLfBreaks");
    case ByteNoteCode::ByteOrderMark:
        return QStringLiteral("noteByteOrderMark");
    case ByteNoteCode::NulBytes:
        return QStringLiteral("noteNulBytes");
    case ByteNoteCode::ControlBytes:
        return QStringLiteral("noteControlBytes");
    case ByteNoteCode::InvalidUtf8:
        return QStringLiteral("noteInvalidUtf8");
    case ByteNoteCode::EightBitUndeclared:
        return QStringLiteral("noteEightBitUndeclared");
    case ByteNoteCode::SeveralHeaders:
        return QStringLiteral("noteSeveralHeaders");
    case ByteNoteCode::MllpInDatagram:
        return QStringLiteral("noteMllpInDatagram");
    case ByteNoteCode::SkippedBeforeStartBlock:
        return QStringLiteral("noteSkippedBeforeStartBlock");
    case ByteNoteCode::SkippedBeforeText:
        return QStringLiteral("noteSkippedBeforeText");
    case ByteNoteCode::FrameEndWithoutCr:
        return QStringLiteral("noteFrameEndWithoutCr");
    }
    return {};
}

QString byteNoteText(const ByteNote &note, const AppLocalizations &localizations)
{
    const QString text = localizations.translate(byteNoteKey(note.code));
    if (!text.contains(u"%1"))
        return text;
    if (note.code == ByteNoteCode::FrameEndWithoutCr)
        return text.arg(QString::number(note.value & 0xFF, 16).toUpper().rightJustified(2, u'0'));
    return text.arg(note.value);
}

QList<ByteNote> messageNotes(QByteArrayView bytes)
{
    return _scan(bytes.data(), bytes.size());
}

QList<ByteNote> messageNotes(QStringView latin1Text)
{
    return _scan(latin1Text.utf16(), latin1Text.size());
}

QList<ByteNote> datagramNotes(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\x0b' || bytes[i] == '\x1c')
            return {{ByteNoteCode::MllpInDatagram, i, 0}};
    }
    return {};
}

void sortByteNotes(QList<ByteNote> &notes)
{
    std::stable_sort(notes.begin(), notes.end(),
                     [](const ByteNote &a, const ByteNote &b) { return a.offset < b.offset; });
}
