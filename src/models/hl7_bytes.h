#pragma once

#include <QByteArrayView>
#include <QList>

// Reading a message's structure from its bytes, for the engines that work on what was received
// rather than on decoded text. The rules are those of HL7Separators and of the splitter, each
// byte read as its Latin-1 character.

struct ByteSeparators
{
    char field = '|';
    char component = '^';
    char repetition = '~';
    char escape = '\\';
    char subcomponent = '&';

    // The separators declared by the first segment that begins with "MSH": MSH-1 is the byte
    // after "MSH", MSH-2 gives the others in the order component, repetition, escape,
    // subcomponent. Anything not declared, or not usable as a separator, keeps the standard one.
    static ByteSeparators of(QByteArrayView bytes);
};

// Where the first segment that begins with "MSH" starts: at the start of the bytes or of a line,
// or anywhere in front of "MSH|"; -1 when there is none.
qsizetype firstMshOffset(QByteArrayView bytes);

// The `index`-th part (0-based) of `value` cut at `separator`; an empty view past the last one.
QByteArrayView partOf(QByteArrayView value, char separator, qsizetype index);

// The parts of `value` cut at `separator`: at least one, possibly empty.
QList<QByteArrayView> partsOf(QByteArrayView value, char separator);

// A segment line cut into its fields as the standard numbers them: element 0 is the segment id,
// element n the field SEG-n. For MSH, element 1 is the field separator itself and element 2 the
// encoding characters, whole.
QList<QByteArrayView> segmentFields(QByteArrayView line, const ByteSeparators &separators);
