#include "models/byte_notes.h"

#include "l10n/app_localizations.h"
#include "models/hl7_bytes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <immintrin.h>
#endif

namespace {

// The scan looks at 32 units at a time and stops only at the notable ones: control bytes other
// than CR, bytes from 0x7F up, and "MS" (a header may begin there). A clean message has about one
// such place per header, so the scan costs a few instructions per sixteen bytes. A block gives a
// bit per unit, and reads one unit past its end for the "S".
constexpr qsizetype blockSize = 32;
constexpr qsizetype blockReach = blockSize + 1;

// The test for a single unit; an "M" is looked at more closely by the caller.
inline bool _isNotable(unsigned u)
{
    return (u < 0x20 && u != '\r') || u >= 0x7F || u == 'M';
}

// QUILLON_NOTES_PORTABLE builds the portable path on x86 too, to test it.
#if !defined(QUILLON_NOTES_PORTABLE) && \
        (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define QUILLON_NOTES_SSE2 1
#endif

#ifdef QUILLON_NOTES_SSE2
// Printable ASCII (0x20 to 0x7E) is told apart in one signed comparison after shifting the range
// to the bottom of the signed values. "MS" is found without a branch: an "M" is common in data
// ("NM", "MR"), and a branch on it would often be mispredicted.
inline __m128i _load(const void *p)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

inline void _store(void *p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i *>(p), v);
}

// With `decoded`, also writes the units' Latin-1 characters there: the block is in registers.
quint32 _notableBlock(const char *p, char16_t *decoded)
{
    quint32 mask = 0;
    for (qsizetype half = 0; half < 2; ++half) {
        const char *at = p + 16 * half;
        const __m128i v = _load(at);
        const __m128i printable =
                _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x60)), _mm_set1_epi8(-33));
        const __m128i quiet = _mm_or_si128(printable, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
        const __m128i header = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('M')),
                                             _mm_cmpeq_epi8(_load(at + 1), _mm_set1_epi8('S')));
        const __m128i notable = _mm_or_si128(_mm_andnot_si128(quiet, _mm_set1_epi8(-1)), header);
        mask |= quint32(_mm_movemask_epi8(notable)) << (16 * half);
        if (decoded) {
            const __m128i zero = _mm_setzero_si128();
            _store(decoded + 16 * half, _mm_unpacklo_epi8(v, zero));
            _store(decoded + 16 * half + 8, _mm_unpackhi_epi8(v, zero));
        }
    }
    return mask;
}

// Eight units: 0xFFFF in each notable lane.
inline __m128i _notableEight(const char16_t *p)
{
    const __m128i v = _load(p);
    const __m128i printable =
            _mm_cmplt_epi16(_mm_add_epi16(v, _mm_set1_epi16(0x7FE0)), _mm_set1_epi16(-32673));
    const __m128i quiet = _mm_or_si128(printable, _mm_cmpeq_epi16(v, _mm_set1_epi16('\r')));
    const __m128i header = _mm_and_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('M')),
                                         _mm_cmpeq_epi16(_load(p + 1), _mm_set1_epi16('S')));
    return _mm_or_si128(_mm_andnot_si128(quiet, _mm_set1_epi16(-1)), header);
}

quint32 _notableBlock(const char16_t *p, char16_t *)
{
    quint32 mask = 0;
    for (qsizetype half = 0; half < 2; ++half) {
        const char16_t *at = p + 16 * half;
        const __m128i packed = _mm_packs_epi16(_notableEight(at), _notableEight(at + 8));
        mask |= quint32(_mm_movemask_epi8(packed)) << (16 * half);
    }
    return mask;
}

// Where the compiler can build a function for AVX2 and ask the processor for it, bytes are taken
// 32 to an instruction: about a third less time on the listener's road. QUILLON_NOTES_NO_AVX2
// leaves it out, to test the SSE2 blocks on such a processor.
#if !defined(QUILLON_NOTES_NO_AVX2) && (defined(__GNUC__) || defined(__clang__)) && \
        (defined(__x86_64__) || defined(__i386__))
#define QUILLON_NOTES_AVX2 1

bool _hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The blocks of `data` that fit, as the SSE2 blocks do; returns where it stopped.
template<typename Visit>
__attribute__((target("avx2"))) qsizetype _scanBlocksAvx2(const char *data, qsizetype size,
                                                          char16_t *decoded, Visit &visit)
{
    qsizetype i = 0;
    for (; i + blockReach <= size; i += blockSize) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i));
        const __m256i printable = _mm256_cmpgt_epi8(_mm256_set1_epi8(-33),
                                                    _mm256_add_epi8(v, _mm256_set1_epi8(0x60)));
        const __m256i quiet =
                _mm256_or_si256(printable, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')));
        const __m256i header = _mm256_and_si256(
                _mm256_cmpeq_epi8(v, _mm256_set1_epi8('M')),
                _mm256_cmpeq_epi8(
                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i + 1)),
                        _mm256_set1_epi8('S')));
        const __m256i notable =
                _mm256_or_si256(_mm256_andnot_si256(quiet, _mm256_set1_epi8(-1)), header);
        if (decoded) {
            __m256i *to = reinterpret_cast<__m256i *>(decoded + i);
            _mm256_storeu_si256(to, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
            _mm256_storeu_si256(to + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
        }
        for (quint32 mask = quint32(_mm256_movemask_epi8(notable)); mask != 0; mask &= mask - 1)
            visit(i + std::countr_zero(mask));
    }
    return i;
}
#endif
#else
// Without SSE2: eight bytes at a time are passed over when none is below 0x20, from 0x7F up or
// an "M" (a CR also stops this test); the rest are looked at one by one.
template<typename Unit>
quint32 _notableBlock(const Unit *p, char16_t *decoded)
{
    using Value = std::make_unsigned_t<Unit>;
    constexpr qsizetype perWord = 8 / sizeof(Unit);
    constexpr quint64 ones = sizeof(Unit) == 1 ? 0x0101010101010101ULL : 0x0001000100010001ULL;
    constexpr quint64 high = ones << (8 * sizeof(Unit) - 1);
    constexpr quint64 toHigh = ones * (sizeof(Unit) == 1 ? 0x01 : 0x7F81);
    if (decoded) {
        for (qsizetype k = 0; k < blockSize; ++k)
            decoded[k] = static_cast<Value>(p[k]);
    }
    quint32 mask = 0;
    for (qsizetype at = 0; at < blockSize; at += perWord) {
        quint64 word;
        std::memcpy(&word, p + at, sizeof word);
        const quint64 below20 = (word - ones * 0x20) & ~word & high;
        const quint64 from7F = ((word + toHigh) | word) & high;
        const quint64 m = word ^ (ones * 'M');
        if (((below20 | from7F | ((m - ones) & ~m & high))) == 0)
            continue;
        for (qsizetype k = at; k < at + perWord; ++k) {
            const Value u = static_cast<Value>(p[k]);
            const bool header = u == 'M' && static_cast<Value>(p[k + 1]) == 'S';
            if (header || (u != 'M' && _isNotable(u)))
                mask |= quint32(1) << k;
        }
    }
    return mask;
}
#endif

inline unsigned _unit(char c)
{
    return static_cast<unsigned char>(c);
}

inline unsigned _unit(char16_t c)
{
    return c;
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

// The notes of `data`; with `decoded`, also writes each unit's Latin-1 character there in the
// same pass (bytes only).
template<typename Unit>
QList<ByteNote> _scan(const Unit *data, qsizetype size, char16_t *decoded = nullptr)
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
        return i >= 0 && i < size ? _unit(data[i]) : 0x100000;
    };

    // Each notable unit is judged by what stands around it, so the units can be taken in any
    // grouping; they are taken in order, which the header rule needs.
    auto visit = [&](qsizetype i) {
        const unsigned u = _unit(data[i]);
        if (u == '\n') {
            if (at(i - 1) == '\r') {
                if (crlf < 0)
                    crlf = i - 1;
            } else if (lf < 0) {
                lf = i;
            }
        } else if (u == 0) {
            if (nul < 0)
                nul = i;
            ++nulCount;
        } else if (u < 0x20 || u == 0x7F) {
            if (control < 0)
                control = i;
            ++controlCount;
        } else if (u == 'M') {
            if (at(i + 1) != 'S' || at(i + 2) != 'H')
                return;
            const bool lineStart = i == 0 || _isBreakUnit(at(i - 1)) || i == afterLeadingBom;
            const unsigned next = at(i + 3);
            if (headerCount == 0) {
                // The splitter's rule for the first header: a line that begins with "MSH", or
                // "MSH|" anywhere.
                if (!lineStart && next != '|')
                    return;
                header = i;
                fieldSeparator = _usableSeparatorUnit(next) ? next : '|';
            } else {
                if (next != '|' && !(lineStart && next == fieldSeparator))
                    return;
                if (secondHeader < 0)
                    secondHeader = i;
            }
            ++headerCount;
        } else {
            if (above7F < 0)
                above7F = i;
            const bool utf8Mark = (u == 0xEF && at(i + 1) == 0xBB && at(i + 2) == 0xBF);
            const bool utf16Mark =
                    i == 0 && ((u == 0xFE && at(1) == 0xFF) || (u == 0xFF && at(1) == 0xFE));
            if (utf8Mark || utf16Mark) {
                if (bom < 0)
                    bom = i;
                if (i == 0)
                    afterLeadingBom = utf8Mark ? 3 : 2;
                return;
            }
            const bool insideMark = (u == 0xBB && at(i - 1) == 0xEF && at(i + 1) == 0xBF) ||
                    (u == 0xBF && at(i - 2) == 0xEF && at(i - 1) == 0xBB) ||
                    (i == 1 && afterLeadingBom == 2);
            if (insideMark)
                return;
            if (eightBit < 0)
                eightBit = i;
            ++eightBitCount;
        }
    };

    qsizetype i = 0;
#ifdef QUILLON_NOTES_AVX2
    if constexpr (sizeof(Unit) == 1) {
        if (_hasAvx2())
            i = _scanBlocksAvx2(data, size, decoded, visit);
    }
#endif
    for (; i + blockReach <= size; i += blockSize) {
        const quint32 notable = _notableBlock(data + i, decoded ? decoded + i : nullptr);
        for (quint32 mask = notable; mask != 0; mask &= mask - 1)
            visit(i + std::countr_zero(mask));
    }
    for (; i < size; ++i) {
        if (decoded)
            decoded[i] = char16_t(_unit(data[i]));
        if (_isNotable(_unit(data[i])))
            visit(i);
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
    QString text = localizations.translate(byteNoteKey(note.code));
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

NotedText latin1WithNotes(QByteArrayView bytes)
{
    NotedText result;
    result.text = QString(bytes.size(), Qt::Uninitialized);
    result.notes =
            _scan(bytes.data(), bytes.size(), reinterpret_cast<char16_t *>(result.text.data()));
    return result;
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
    // Taking an iterator would give an empty list its own allocation.
    if (notes.size() < 2)
        return;
    std::stable_sort(notes.begin(), notes.end(),
                     [](const ByteNote &a, const ByteNote &b) { return a.offset < b.offset; });
}
