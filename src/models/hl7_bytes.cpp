/*
 * Finds the first MSH segment in a message's raw bytes, reads the separators it declares, and cuts
 * values and segment lines at a separator. Every result is a view into the caller's bytes, so
 * those bytes must outlive the views.
 */
#include "models/hl7_bytes.h"

#include <QChar>

namespace {

bool _isLineBreakByte(char c)
{
    return c == '\r' || c == '\n';
}

// As for HL7Separators: a visible character that cannot be mistaken for text or a line break.
bool _usableSeparatorByte(char c)
{
    const QChar character = QChar::fromLatin1(c);
    // Refuses letters, digits, whitespace and CR/LF, so a byte such as 'A' after "MSH" is not
    // taken as the field separator.
    return !_isLineBreakByte(c) && !character.isLetterOrNumber() && !character.isSpace();
}

} // namespace

qsizetype firstMshOffset(QByteArrayView bytes)
{
    for (qsizetype at = bytes.indexOf("MSH"); at >= 0; at = bytes.indexOf("MSH", at + 1)) {
        // An "MSH" at the start or right after CR or LF counts whatever follows it; elsewhere it
        // counts only when followed by '|'. In "PID|MSH\rMSH|" the hit at 4 follows '|' and is
        // followed by CR, so the search moves on and returns 8.
        if (at == 0 || _isLineBreakByte(bytes[at - 1]))
            return at;
        if (at + 3 < bytes.size() && bytes[at + 3] == '|')
            return at;
    }
    return -1;
}

ByteSeparators ByteSeparators::of(QByteArrayView bytes)
{
    ByteSeparators separators;
    const qsizetype msh = firstMshOffset(bytes);
    // Without an MSH, or with no usable byte right after it, every separator keeps its default.
    if (msh < 0 || msh + 3 >= bytes.size() || !_usableSeparatorByte(bytes[msh + 3]))
        return separators;
    separators.field = bytes[msh + 3];
    char *const encoding[] = {&separators.component, &separators.repetition, &separators.escape,
                              &separators.subcomponent};
    qsizetype at = msh + 4;
    for (char *target : encoding) {
        // Stops at the end of the bytes, at an unusable byte, or at the field separator that
        // closes MSH-2, and the rest keep their defaults: "MSH|^~|" sets only component and
        // repetition.
        if (at >= bytes.size() || bytes[at] == separators.field || !_usableSeparatorByte(bytes[at]))
            break;
        *target = bytes[at++];
    }
    return separators;
}

QByteArrayView partOf(QByteArrayView value, char separator, qsizetype index)
{
    qsizetype begin = 0;
    // Skips `index` separators; with fewer, the part does not exist: partOf("a^b", '^', 2) finds
    // one '^' and then none, so it returns an empty view.
    for (qsizetype part = 0; part < index; ++part) {
        const qsizetype end = value.indexOf(separator, begin);
        if (end < 0)
            return {};
        begin = end + 1;
    }
    const qsizetype end = value.indexOf(separator, begin);
    return value.sliced(begin, (end < 0 ? value.size() : end) - begin);
}

QList<QByteArrayView> partsOf(QByteArrayView value, char separator)
{
    QList<QByteArrayView> parts;
    qsizetype begin = 0;
    for (;;) {
        const qsizetype end = value.indexOf(separator, begin);
        if (end < 0) {
            // Text after the last separator is a part even when empty: "a^" gives "a" and "".
            parts.append(value.sliced(begin));
            return parts;
        }
        parts.append(value.sliced(begin, end - begin));
        begin = end + 1;
    }
}

QList<QByteArrayView> segmentFields(QByteArrayView line, const ByteSeparators &separators)
{
    const qsizetype idEnd = line.indexOf(separators.field);
    if (idEnd < 0)
        return {line};
    QList<QByteArrayView> fields {line.first(idEnd)};
    const QByteArrayView rest = line.sliced(idEnd + 1);
    // MSH-1 is the separator itself, so it is added as a field of its own and MSH-2 follows it;
    // cut like other segments, every MSH field would shift down by one.
    if (line.first(idEnd) == "MSH") {
        fields.append(line.sliced(idEnd, 1));
        const qsizetype encodingEnd = rest.indexOf(separators.field);
        // The encoding characters are kept whole, not cut at the component separator they contain.
        fields.append(encodingEnd < 0 ? rest : rest.first(encodingEnd));
        if (encodingEnd >= 0)
            fields.append(partsOf(rest.sliced(encodingEnd + 1), separators.field));
        return fields;
    }
    fields.append(partsOf(rest, separators.field));
    return fields;
}
