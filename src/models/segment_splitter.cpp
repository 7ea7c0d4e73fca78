#include "models/segment_splitter.h"

#include <QList>

#include <cstdint>

namespace {

constexpr std::array<const char16_t *, 33> kKnownIds = {
        u"MSH", u"EVN", u"PID", u"PD1", u"NK1", u"PV1", u"PV2", u"OBR", u"OBX", u"AL1", u"DG1",
        u"PR1", u"GT1", u"IN1", u"IN2", u"IN3", u"ACC", u"UB1", u"UB2", u"ORC", u"RXA", u"RXR",
        u"RXE", u"RXD", u"RXG", u"RXC", u"NTE", u"FT1", u"TXA", u"TQ1", u"ZDS", u"ZPI", u"ZPU",
};

constexpr std::array<QStringView, 33> idViews()
{
    std::array<QStringView, 33> views {};
    for (std::size_t i = 0; i < kKnownIds.size(); ++i)
        views[i] = QStringView(kKnownIds[i], 3);
    return views;
}

} // namespace

const std::array<QStringView, 33> knownSegmentIds = idViews();

namespace {

// Identifiers are three upper-case letters or digits, so each fits a base-36 number below
// 36^3; one bit per number answers "is this a known identifier" without comparing strings.
// Both tables are built at compile time: the test sits in the splitter's innermost loop.
constexpr int kIdSpace = 36 * 36 * 36;

constexpr std::array<std::int8_t, 128> kIdDigits = [] {
    std::array<std::int8_t, 128> digits {};
    for (auto &digit : digits)
        digit = -1;
    for (int c = '0'; c <= '9'; ++c)
        digits[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'A'; c <= 'Z'; ++c)
        digits[c] = static_cast<std::int8_t>(10 + c - 'A');
    return digits;
}();

// A code unit's value: a byte is read as its Latin-1 character.
constexpr char16_t unitValue(char c)
{
    return static_cast<unsigned char>(c);
}
constexpr char16_t unitValue(uchar c)
{
    return c;
}
constexpr char16_t unitValue(char16_t c)
{
    return c;
}

constexpr int idDigit(char16_t c)
{
    return c < 128 ? kIdDigits[c] : -1;
}

constexpr std::array<std::uint64_t, (kIdSpace + 63) / 64> kKnownIdBits = [] {
    std::array<std::uint64_t, (kIdSpace + 63) / 64> bits {};
    for (const char16_t *id : kKnownIds) {
        const int key = (idDigit(id[0]) * 36 + idDigit(id[1])) * 36 + idDigit(id[2]);
        bits[key / 64] |= std::uint64_t(1) << (key % 64);
    }
    return bits;
}();

template<typename Char>
inline bool isKnownId(const Char *p)
{
    const int a = idDigit(unitValue(p[0]));
    const int b = idDigit(unitValue(p[1]));
    const int c = idDigit(unitValue(p[2]));
    if ((a | b | c) < 0)
        return false;
    const int key = (a * 36 + b) * 36 + c;
    return (kKnownIdBits[key / 64] >> (key % 64)) & 1;
}

// The white-space set of the segment filter. U+001C, the frame end byte, is deliberately not in it.
bool isSegmentSpace(char16_t c)
{
    if (c <= 0x20)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85)
        return false;
    switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Walks the segment lines of a text in order and hands each kept one to `visit(start, end,
// solid)`; `visit` returns false to stop early. One pass: a line ends at CR or LF, or just in
// front of a known identifier whose "|" is being looked at. `Char` is char16_t for UTF-16 and
// char or uchar for bytes read as Latin-1. With `highIsUnsure`, bytes above 0x7F are not judged
// (the text is shown decoded otherwise than as Latin-1, where they may or may not be white space):
// a line that holds nothing else but white space is handed over with `solid` false, for the caller
// to judge.
template<typename Char, bool highIsUnsure, typename Visit>
void forEachSegment(const Char *data, qsizetype size, Visit &&visit)
{
    qsizetype start = 0;
    qsizetype firstSolid = -1; // first non-white-space position of the current line
    bool unsure = false;

    auto finishLine = [&](qsizetype end) {
        if (firstSolid >= 0 && firstSolid < end)
            return visit(start, end, true);
        if (unsure)
            return visit(start, end, false);
        return true;
    };

    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = unitValue(data[i]);
        if (c > u'\r' && c != u'|') {
            // Ordinary text, by far the most common case.
            if (firstSolid < 0) {
                if (highIsUnsure && c >= 0x80)
                    unsure = true;
                else if (!isSegmentSpace(c))
                    firstSolid = i;
            }
        } else if (c == u'|') {
            // The three characters in front cannot hold a line break, so they lie in this line.
            if (i >= 3 && isKnownId(data + i - 3)) {
                if (!finishLine(i - 3))
                    return;
                start = i - 3;
                firstSolid = start;
                unsure = false;
            } else if (firstSolid < 0) {
                firstSolid = i;
            }
        } else if (c == u'\r' || c == u'\n') {
            if (!finishLine(i))
                return;
            start = i + 1;
            firstSolid = -1;
            unsure = false;
        } else if (firstSolid < 0 && !isSegmentSpace(c)) {
            firstSolid = i;
        }
    }
    finishLine(size);
}

const uchar *bytesOf(QLatin1StringView text)
{
    return reinterpret_cast<const uchar *>(text.data());
}

} // namespace

QStringView firstMshLine(QStringView text)
{
    QStringView found;
    forEachSegment<char16_t, false>(text.utf16(), text.size(),
                                    [&](qsizetype start, qsizetype end, bool) {
                                        const QStringView line = text.sliced(start, end - start);
                                        if (line.startsWith(u"MSH")) {
                                            found = line;
                                            return false;
                                        }
                                        return true;
                                    });
    return found;
}

QLatin1StringView firstMshLine(QLatin1StringView text)
{
    QLatin1StringView found;
    forEachSegment<uchar, false>(bytesOf(text), text.size(),
                                 [&](qsizetype start, qsizetype end, bool) {
                                     if (end - start >= 3 && text[start] == 'M' &&
                                         text[start + 1] == 'S' && text[start + 2] == 'H') {
                                         found = text.sliced(start, end - start);
                                         return false;
                                     }
                                     return true;
                                 });
    return found;
}

QList<TextSpan> segmentSpans(QStringView text)
{
    QList<TextSpan> spans;
    forEachSegment<char16_t, false>(text.utf16(), text.size(),
                                    [&](qsizetype start, qsizetype end, bool) {
                                        spans.append({start, end});
                                        return true;
                                    });
    return spans;
}

QList<TextSpan> segmentSpans(QLatin1StringView text)
{
    QList<TextSpan> spans;
    forEachSegment<uchar, false>(bytesOf(text), text.size(),
                                 [&](qsizetype start, qsizetype end, bool) {
                                     spans.append({start, end});
                                     return true;
                                 });
    return spans;
}

QList<TextSpan> segmentSpans(QLatin1StringView text,
                             const std::function<bool(qsizetype, qsizetype)> &keepUnsure)
{
    QList<TextSpan> spans;
    forEachSegment<uchar, true>(bytesOf(text), text.size(),
                                [&](qsizetype start, qsizetype end, bool solid) {
                                    if (solid || keepUnsure(start, end))
                                        spans.append({start, end});
                                    return true;
                                });
    return spans;
}

QStringList splitSegments(const QString &text)
{
    QStringList lines;
    forEachSegment<char16_t, false>(QStringView(text).utf16(), text.size(),
                                    [&](qsizetype start, qsizetype end, bool) {
                                        lines.append(text.sliced(start, end - start));
                                        return true;
                                    });
    return lines;
}

QStringView firstSegmentLine(QStringView text, QStringView prefix)
{
    QStringView found;
    forEachSegment<char16_t, false>(text.utf16(), text.size(),
                                    [&](qsizetype start, qsizetype end, bool) {
                                        const QStringView line = text.sliced(start, end - start);
                                        if (line.startsWith(prefix)) {
                                            found = line;
                                            return false;
                                        }
                                        return true;
                                    });
    return found;
}

QList<QByteArrayView> splitSegmentLines(QByteArrayView bytes)
{
    QList<QByteArrayView> lines;
    forEachSegment<char, false>(bytes.data(), bytes.size(),
                                [&](qsizetype start, qsizetype end, bool) {
                                    lines.append(bytes.sliced(start, end - start));
                                    return true;
                                });
    return lines;
}
