/*
 * Finds where a character stands in HL7 text and builds the field tree of a message.
 * HL7Separators::of reads the delimiters from the first MSH found the way the splitter cuts lines.
 * hl7PositionAt bounds the segment around an offset by line breaks and by known ids followed by
 * "|". It then narrows through field, repetition, component and subcomponent with _partAt, each
 * step working in offsets relative to the part found before. hl7Segment and _field cut a line into
 * nested HL7Field, HL7Repetition and HL7Component records named from the dictionary; hl7FieldTree
 * does this for each line with one set of separators.
 */
#include "models/hl7_structure.h"

#include "models/hl7_fields.h"
#include "models/packet.h"

#include <algorithm>

namespace {

bool _isLineBreak(QChar c)
{
    return c == u'\r' || c == u'\n';
}

// A declared separator must be a visible character that cannot be mistaken for text or a line
// break; otherwise the standard one stays.
bool _usableSeparator(QChar c)
{
    // "|" and "^" pass, while "A", "5", a blank or CR fail.
    return !_isLineBreak(c) && !c.isLetterOrNumber() && !c.isSpace();
}

// Where the first segment that begins with "MSH" starts, as the splitter cuts lines: at the start
// of the text or of a line, or anywhere in front of "MSH|"; -1 when there is none.
qsizetype _firstMsh(QStringView text)
{
    // A hit counts at the start of the text, after CR or LF, or when "|" follows it. Other hits,
    // such as "MSH" inside a value like "XMSHY", are passed over by searching again from the next
    // character.
    for (qsizetype at = text.indexOf(u"MSH"); at >= 0; at = text.indexOf(u"MSH", at + 1)) {
        if (at == 0 || _isLineBreak(text[at - 1]))
            return at;
        if (at + 3 < text.size() && text[at + 3] == u'|')
            return at;
    }
    return -1;
}

// The start of the segment that holds `offset` on the line [lineStart, lineEnd): the last place,
// not before the line, where a known identifier and "|" begin a segment.
qsizetype _segmentStart(QStringView text, qsizetype lineStart, qsizetype offset)
{
    // Each known id is searched backward from `offset`, and std::max keeps the latest qualifying
    // hit across all ids. A hit at lineStart itself is not needed, since start already begins
    // there.
    qsizetype start = lineStart;
    for (QStringView id : knownSegmentIds) {
        for (qsizetype from = offset;;) {
            if (from < lineStart + 1)
                break;
            const qsizetype at = text.lastIndexOf(id, from);
            if (at <= lineStart)
                break;
            if (at + 3 < text.size() && text[at + 3] == u'|') {
                start = std::max(start, at);
                break;
            }
            from = at - 1;
        }
    }
    return start;
}

qsizetype _segmentEnd(QStringView text, qsizetype offset, qsizetype lineEnd)
{
    // The mirror of _segmentStart: each id is searched forward, and `end` only shrinks, so the
    // nearest id followed by "|" after the offset ends the segment.
    qsizetype end = lineEnd;
    for (QStringView id : knownSegmentIds) {
        for (qsizetype from = offset + 1; from < end;) {
            const qsizetype at = text.indexOf(id, from);
            if (at < 0 || at >= end)
                break;
            if (at + 3 < text.size() && text[at + 3] == u'|') {
                end = at;
                break;
            }
            from = at + 1;
        }
    }
    return end;
}

// Which of the parts of `value`, cut at `separator`, holds relative offset `at` (a separator
// belongs to the part it ends); also how many parts there are. Numbers are 1-based.
struct Part
{
    int number = 1;
    int count = 1;
    // begin and end are offsets relative to `value`; end is exclusive and lies on the part's
    // separator or at the end of the value.
    qsizetype begin = 0;
    qsizetype end = 0;
};

Part _partAt(QStringView value, QChar separator, qsizetype at)
{
    Part part;
    // The count is separators plus one, so "a^b^" has three parts, the last one empty.
    part.count = int(value.count(separator)) + 1;
    qsizetype begin = 0;
    for (int number = 1;; ++number) {
        qsizetype end = value.indexOf(separator, begin);
        if (end < 0)
            end = value.size();
        // For "ab^cd" cut at "^": at 2, the "^", gives part 1 [0,2); at 3 gives part 2 [3,5). An
        // `at` of 5 or beyond also falls to the last part.
        if (at <= end || end == value.size()) {
            part.number = number;
            part.begin = begin;
            part.end = end;
            return part;
        }
        begin = end + 1;
    }
}

QList<QStringView> _split(QStringView value, QChar separator)
{
    return value.split(separator);
}

HL7Field _field(const QString &segment, int number, QStringView value,
                const HL7Separators &separators)
{
    HL7Field field;
    field.number = number;
    field.position = segment + u'-' + QString::number(number);
    field.name = hl7FieldName(segment, number);
    field.value = value.toString();
    // MSH-1 and MSH-2 become one repetition holding the whole value with no components, so "^~\&"
    // is not cut at its own characters.
    const bool whole = segment == u"MSH" && number <= 2;
    const QList<QStringView> repetitions =
            whole ? QList<QStringView> {value} : _split(value, separators.repetition);
    int repetitionNumber = 0;
    for (QStringView repetitionValue : repetitions) {
        HL7Repetition repetition;
        repetition.number = ++repetitionNumber;
        repetition.value = repetitionValue.toString();
        // Components are listed only when the repetition holds a component separator: "Smith" gets
        // none, "Smith^John" gets two.
        if (!whole && repetitionValue.contains(separators.component)) {
            int componentNumber = 0;
            for (QStringView componentValue : _split(repetitionValue, separators.component)) {
                HL7Component component;
                component.number = ++componentNumber;
                component.name = hl7ComponentName(segment, number, component.number);
                component.value = componentValue.toString();
                if (componentValue.contains(separators.subcomponent)) {
                    for (QStringView sub : _split(componentValue, separators.subcomponent))
                        component.subcomponents.append(sub.toString());
                }
                repetition.components.append(component);
            }
        }
        field.repetitions.append(repetition);
    }
    return field;
}

} // namespace

HL7Separators HL7Separators::of(QStringView text)
{
    HL7Separators separators;
    const qsizetype msh = _firstMsh(text);
    // Without an MSH, with nothing after it, or with an unusable character after it, all five
    // standard separators stay.
    if (msh < 0 || msh + 3 >= text.size() || !_usableSeparator(text[msh + 3]))
        return separators;
    separators.field = text[msh + 3];
    QChar *const encoding[] = {&separators.component, &separators.repetition, &separators.escape,
                               &separators.subcomponent};
    // MSH-2 is read one character at a time until the field separator, the end of the text or an
    // unusable character. "MSH|^~|" sets component "^" and repetition "~" and leaves escape and
    // subcomponent standard.
    qsizetype at = msh + 4;
    for (QChar *target : encoding) {
        if (at >= text.size() || text[at] == separators.field || !_usableSeparator(text[at]))
            break;
        *target = text[at++];
    }
    return separators;
}

QString HL7Position::label() const
{
    // Segment PID, field 3, repetition 2, component 1 gives "PID-3[2].1"; zero levels are left
    // out.
    if (!isValid())
        return {};
    QString text = segment;
    if (field > 0)
        text += u'-' + QString::number(field);
    if (repetition > 0)
        text += u'[' + QString::number(repetition) + u']';
    if (component > 0)
        text += u'.' + QString::number(component);
    if (subcomponent > 0)
        text += u'.' + QString::number(subcomponent);
    return text;
}

QString HL7Position::name() const
{
    if (!isValid() || field < 1)
        return {};
    // The component's name is preferred; when the dictionary has none, the field's name is used.
    if (component > 0) {
        QString componentName = hl7ComponentName(segment, field, component);
        if (!componentName.isEmpty())
            return componentName;
    }
    return hl7FieldName(segment, field);
}

QString HL7Position::text() const
{
    const QString fieldName = name();
    return fieldName.isEmpty() ? label() : label() + u' ' + fieldName;
}

HL7Position hl7PositionAt(QStringView text, qsizetype offset)
{
    return hl7PositionAt(text, offset, HL7Separators::of(text));
}

HL7Position hl7PositionAt(QStringView text, qsizetype offset, const HL7Separators &separators)
{
    HL7Position position;
    // `offset` may equal the text's size, which is the end of the last line.
    if (offset < 0 || offset > text.size())
        return position;

    // The line: a line break at `offset` ends the line before it.
    qsizetype lineStart = offset;
    while (lineStart > 0 && !_isLineBreak(text[lineStart - 1]))
        --lineStart;
    qsizetype lineEnd = offset;
    while (lineEnd < text.size() && !_isLineBreak(text[lineEnd]))
        ++lineEnd;
    // Using lineEnd - 1 means an offset on the line break ending a line searches from that line's
    // last character. On an empty line the search finds nothing and start stays lineStart.
    const qsizetype start = _segmentStart(text, lineStart, std::min(offset, lineEnd - 1));
    const qsizetype end = _segmentEnd(text, offset, lineEnd);
    const QStringView line = text.sliced(start, end - start);
    if (line.trimmed().isEmpty())
        return position;

    // `at` is relative to the segment start, like every offset below.
    const qsizetype at = offset - start;
    const QChar separator = separators.field;
    const qsizetype idEnd = line.indexOf(separator);
    const QStringView id = idEnd < 0 ? line : line.first(idEnd);
    if (id.isEmpty())
        return position;
    position.segment = id.toString();
    const bool msh = id == u"MSH";

    // The first field after the id: MSH-1 is the separator itself, MSH-2 the text after it.
    qsizetype begin = 0;
    int number = 0;
    // An offset inside the id gives the segment alone. For a segment other than MSH, the separator
    // after the id also belongs to the id, because a separator belongs to what it ends.
    if (idEnd < 0 || at < idEnd || (!msh && at == idEnd))
        return position;
    if (msh) {
        if (at == idEnd) {
            position.field = 1;
            return position;
        }
        // For MSH the first part after the separator is field 2. In "MSH|^~\&|APP" the "A" at
        // offset 9 is 5 into the rest, which _partAt puts in part 2, so the field is 2 + 2 - 1 =
        // 3.
        begin = idEnd + 1;
        number = 2;
    } else {
        begin = idEnd + 1;
        number = 1;
    }
    const Part field = _partAt(line.sliced(begin), separator, at - begin);
    position.field = number + field.number - 1;
    // MSH-1 and MSH-2 are never cut into repetitions or components.
    if (msh && position.field <= 2)
        return position;

    const QStringView fieldValue = line.sliced(begin + field.begin, field.end - field.begin);
    const qsizetype inField = at - begin - field.begin;
    const Part repetition = _partAt(fieldValue, separators.repetition, inField);
    if (repetition.count > 1)
        position.repetition = repetition.number;
    const QStringView repetitionValue =
            fieldValue.sliced(repetition.begin, repetition.end - repetition.begin);
    const qsizetype inRepetition = inField - repetition.begin;
    const Part component = _partAt(repetitionValue, separators.component, inRepetition);
    // With fewer than two components, the position stops at the field or repetition.
    if (component.count < 2)
        return position;
    position.component = component.number;
    const QStringView componentValue =
            repetitionValue.sliced(component.begin, component.end - component.begin);
    const Part subcomponent =
            _partAt(componentValue, separators.subcomponent, inRepetition - component.begin);
    if (subcomponent.count > 1)
        position.subcomponent = subcomponent.number;
    return position;
}

HL7Segment hl7Segment(const QString &line, const HL7Separators &separators)
{
    HL7Segment segment;
    segment.line = line;
    const qsizetype idEnd = line.indexOf(separators.field);
    segment.id = idEnd < 0 ? line : line.first(idEnd);
    // A line without the field separator gives a segment whose id is the whole line and which has
    // no fields.
    if (idEnd < 0)
        return segment;
    const QStringView rest = QStringView(line).sliced(idEnd + 1);
    int number = 1;
    if (segment.id == u"MSH") {
        segment.fields.append(
                _field(segment.id, number++, QStringView(line).sliced(idEnd, 1), separators));
        const qsizetype encodingEnd = rest.indexOf(separators.field);
        segment.fields.append(_field(segment.id, number++,
                                     encodingEnd < 0 ? rest : rest.first(encodingEnd), separators));
        if (encodingEnd >= 0) {
            for (QStringView value : _split(rest.sliced(encodingEnd + 1), separators.field))
                segment.fields.append(_field(segment.id, number++, value, separators));
        }
    } else {
        // "PID|1||X" gives fields "1", "" and "X"; "PID|" gives a single empty field 1.
        for (QStringView value : _split(rest, separators.field))
            segment.fields.append(_field(segment.id, number++, value, separators));
    }
    return segment;
}

QList<HL7Segment> hl7FieldTree(const QString &text)
{
    // The separators come from the whole text once and apply to every line, including lines before
    // the first MSH.
    const HL7Separators separators = HL7Separators::of(text);
    QList<HL7Segment> tree;
    for (const QString &line : splitSegments(text))
        tree.append(hl7Segment(line, separators));
    return tree;
}
