#include "models/message_lines.h"

#include <cstring>

namespace {

// Whether any of the eight bytes of `word` is CR or LF.
inline bool holdsBreak(quint64 word)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    const quint64 cr = word ^ (ones * '\r');
    const quint64 lf = word ^ (ones * '\n');
    return (((cr - ones) & ~cr) | ((lf - ones) & ~lf)) & highs;
}

// The position of the first CR or LF at or after `from`, or `size`.
qsizetype nextBreak(const uchar *data, qsizetype size, qsizetype from)
{
    // Eight bytes at a time: lines are long runs without a break.
    while (size - from >= 8) {
        quint64 word;
        std::memcpy(&word, data + from, sizeof word);
        if (holdsBreak(word))
            break;
        from += 8;
    }
    while (from < size && data[from] != '\r' && data[from] != '\n')
        ++from;
    return from;
}

qsizetype nextBreak(const char16_t *data, qsizetype size, qsizetype from)
{
    while (from < size && data[from] != u'\r' && data[from] != u'\n')
        ++from;
    return from;
}

// The lines between line breaks: CR LF as one break, or every CR and LF as one. A text always
// has a line, the last one after its last break.
template<typename Char>
QList<TextSpan> linesBetweenBreaks(const Char *data, qsizetype size, bool crLfIsOne)
{
    QList<TextSpan> spans;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = nextBreak(data, size, start);
        spans.append({start, end});
        if (end == size)
            break;
        start = end + 1;
        if (crLfIsOne && data[end] == '\r' && start < size && data[start] == '\n')
            ++start;
    }
    return spans;
}

template<typename Char>
QList<TextSpan> linesOf(const Char *data, qsizetype size, MessageLines::Breaks breaks)
{
    return linesBetweenBreaks(data, size, breaks == MessageLines::Breaks::AnyBreak);
}

bool isSegmentBlank(QStringView line)
{
    // The splitter's rule, on the decoded line.
    return splitSegments(line.toString()).isEmpty();
}

// Where the first MSH segment starts, as HL7Separators::of finds it: at the start of a line, or
// anywhere in front of "|"; -1 when there is none.
qsizetype firstMsh(QByteArrayView bytes)
{
    for (qsizetype at = bytes.indexOf("MSH"); at >= 0; at = bytes.indexOf("MSH", at + 1)) {
        if (at == 0 || bytes[at - 1] == '\r' || bytes[at - 1] == '\n')
            return at;
        if (at + 3 < bytes.size() && bytes[at + 3] == '|')
            return at;
    }
    return -1;
}

} // namespace

MessageLines::MessageLines(const MessageText &text, TextEncoding encoding, Breaks breaks)
    : _text(text)
{
    if (!text.isLatin1()) {
        const DecodedText decoded = decodePacketText(text.utf16().toString(), encoding);
        _whole = decoded.text;
        _isWhole = true;
        _unknownCharacterSet = decoded.unknownCharacterSet;
        _unknownShownAsUtf8 = decoded.unknownShownAsUtf8;
    } else {
        _decoding = TextDecoding::of(text.bytes(), encoding);
        _unknownCharacterSet = _decoding.unknownCharacterSet;
        _unknownShownAsUtf8 = _decoding.unknownShownAsUtf8;
        if (!_decoding.isLineSafe()) {
            _whole = _decoding.decode(text.bytes());
            _isWhole = true;
        }
    }
    _cut(breaks);
}

MessageLines MessageLines::recut(Breaks breaks) const
{
    MessageLines lines = *this;
    lines._cut(breaks);
    return lines;
}

void MessageLines::_cut(Breaks breaks)
{
    if (!_byLine()) {
        const auto *data = reinterpret_cast<const char16_t *>(_whole.constData());
        _spans = breaks == Breaks::Segments ? segmentSpans(QStringView(_whole))
                                            : linesOf(data, _whole.size(), breaks);
        return;
    }
    const QLatin1StringView held = _text.latin1();
    if (breaks != Breaks::Segments) {
        _spans = linesOf(reinterpret_cast<const uchar *>(held.data()), held.size(), breaks);
    } else if (_decoding.isLatin1()) {
        _spans = segmentSpans(held);
    } else {
        _spans = segmentSpans(held, [this, held](qsizetype start, qsizetype end) {
            return !isSegmentBlank(_decoding.decodePiece(
                    QByteArrayView(held.data() + start, end - start), start == 0));
        });
    }
}

QString MessageLines::line(qsizetype n) const
{
    const TextSpan span = _spans.at(n);
    if (!_byLine())
        return _whole.sliced(span.start, span.length());
    return _decoding.decodePiece(QByteArrayView(_text.latin1().data() + span.start, span.length()),
                                 span.start == 0);
}

bool MessageLines::startsWith(qsizetype n, QLatin1StringView prefix) const
{
    const TextSpan span = _spans.at(n);
    if (span.length() < prefix.size())
        return false;
    if (!_byLine())
        return QStringView(_whole).sliced(span.start, prefix.size()) == prefix;
    return _text.latin1().sliced(span.start, prefix.size()) == prefix;
}

bool MessageLines::holdsAtLeast(qsizetype n, char c, qsizetype times) const
{
    const TextSpan span = _spans.at(n);
    qsizetype found = 0;
    if (!_byLine()) {
        const QStringView line = QStringView(_whole).sliced(span.start, span.length());
        for (qsizetype at = line.indexOf(QLatin1Char(c)); at >= 0 && ++found < times;
             at = line.indexOf(QLatin1Char(c), at + 1)) { }
        return found >= times;
    }
    const QByteArrayView line(_text.latin1().data() + span.start, span.length());
    for (qsizetype at = line.indexOf(c); at >= 0 && ++found < times; at = line.indexOf(c, at + 1)) {
    }
    return found >= times;
}

bool MessageLines::contains(qsizetype n, QChar c) const
{
    const TextSpan span = _spans.at(n);
    if (!_byLine())
        return QStringView(_whole).sliced(span.start, span.length()).contains(c);
    // An ASCII character is found in the bytes: in a text decoded a line at a time it stands for
    // itself alone.
    if (c.unicode() < 0x80)
        return QByteArrayView(_text.latin1().data() + span.start, span.length())
                .contains(char(c.unicode()));
    return line(n).contains(c);
}

HL7Separators MessageLines::separators() const
{
    if (!_byLine())
        return HL7Separators::of(_whole);
    const QByteArrayView bytes(_text.latin1().data(), _text.size());
    const qsizetype msh = firstMsh(bytes);
    if (msh < 0)
        return {};
    qsizetype end = msh;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    // The separators are read from that line alone, decoded as the rest is.
    return HL7Separators::of(_decoding.decodePiece(bytes.sliced(msh, end - msh), msh == 0));
}

QString MessageLines::joined() const
{
    QString text;
    qsizetype size = 0;
    for (const TextSpan &span : _spans)
        size += span.length() + 1;
    text.reserve(size);
    for (qsizetype n = 0; n < _spans.size(); ++n) {
        if (n > 0)
            text += QLatin1Char('\n');
        if (!_byLine())
            text += QStringView(_whole).sliced(_spans.at(n).start, _spans.at(n).length());
        else if (_decoding.isLatin1())
            text += _text.latin1().sliced(_spans.at(n).start, _spans.at(n).length());
        else
            text += line(n);
    }
    return text;
}
