#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// A message's field structure as the standard counts it, for the field-under-cursor line and the
// "Fields" view: segment, field (MSH-1 being the field separator and MSH-2 the encoding
// characters, never split), repetition, component and subcomponent. The separators are the
// message's own, read from its first MSH segment.

struct HL7Separators
{
    QChar field = u'|';
    QChar component = u'^';
    QChar repetition = u'~';
    QChar escape = u'\\';
    QChar subcomponent = u'&';

    // The separators declared by the first segment line that begins with "MSH": MSH-1 is the
    // character after "MSH", MSH-2 gives the others in the order component, repetition, escape,
    // subcomponent. Anything not declared keeps the standard character.
    static HL7Separators of(QStringView text);

    bool operator==(const HL7Separators &) const = default;
};

// Where a character of a message stands. Numbers are 1-based; 0 means "not that deep".
struct HL7Position
{
    QString segment;      // the segment id; empty when the character is in no segment
    int field = 0;        // 0 on the segment id itself
    int repetition = 0;   // set only when the field holds more than one repetition
    int component = 0;    // set only when the repetition holds more than one component
    int subcomponent = 0; // set only when the component holds more than one subcomponent

    bool isValid() const { return !segment.isEmpty(); }
    // "PID-5.1", "PID-3[2].1", "MSH-9.2", "OBX-5", "PID"; "" when not valid.
    QString label() const;
    // The dictionary's name of the component, else of the field; "" when it has none.
    QString name() const;
    // The label followed by the name: "PID-5.1 Family Name", or the label alone.
    QString text() const;

    bool operator==(const HL7Position &) const = default;
};

// The position of the character at `offset` in `text`, a whole message or one segment line
// (segments end at CR or LF and, as for the splitter, in front of a known identifier and "|").
// A separator belongs to the element it ends, the character after it to the next one; an offset
// at the end of a line belongs to the last element of that line. Positions outside the text or
// on an empty line give an invalid position.
HL7Position hl7PositionAt(QStringView text, qsizetype offset);
HL7Position hl7PositionAt(QStringView text, qsizetype offset, const HL7Separators &separators);

// The tree of a message for a "Fields" view: segment, field, repetition, component.
struct HL7Component
{
    int number = 0;
    QString name; // the dictionary's name, or ""
    QString value;
    QList<QString> subcomponents; // empty unless the value holds a subcomponent separator
};

struct HL7Repetition
{
    int number = 0;
    QString value;
    QList<HL7Component> components; // empty unless the value holds a component separator
};

struct HL7Field
{
    int number = 0;
    QString position; // "PID-5"
    QString name;     // the dictionary's name, or ""
    QString value;
    QList<HL7Repetition> repetitions; // at least one; MSH-1 and MSH-2 are never split
};

struct HL7Segment
{
    QString id;
    QString line;
    QList<HL7Field> fields; // from field 1 on; MSH-1 is the field separator itself
};

// Reads every segment line of `text` (as the splitter cuts them) into its fields, with the
// separators of the message's first MSH segment. Never fails.
QList<HL7Segment> hl7FieldTree(const QString &text);
// Reads one segment line of a message into its fields, with the message's separators: one
// segment of hl7FieldTree.
HL7Segment hl7Segment(const QString &line, const HL7Separators &separators);
