#pragma once

#include "models/hl7_structure.h"
#include "models/message_text.h"
#include "models/segment_splitter.h"
#include "models/text_decoding.h"

#include <QList>
#include <QString>

// A message's text cut into lines for a view, each line decoded when the view asks for it. Beside
// the message's own text (shared, not copied) it holds where each line starts and ends, so that a
// view of a message of any size builds only what it shows. A text that cannot be decoded a line
// at a time (a multi-byte set other than UTF-8) is decoded once, whole.
class MessageLines
{
public:
    enum class Breaks {
        // CR LF, CR and LF each end a line: the text as a plain-text view shows it.
        AnyBreak,
        // Every CR and every LF ends a line, so CR LF leaves an empty line between: the text with
        // each CR turned into LF.
        EachBreak,
        // The segment lines, as splitSegments cuts them.
        Segments,
    };

    MessageLines() = default;
    MessageLines(const MessageText &text, TextEncoding encoding, Breaks breaks);
    // The same text, decoded the same way, cut at other breaks: nothing decided or decoded twice.
    MessageLines recut(Breaks breaks) const;

    // The text as received.
    const MessageText &text() const { return _text; }
    // An MSH-18 name with no decoder here, and how the text is shown then (see DecodedText).
    const QString &unknownCharacterSet() const { return _unknownCharacterSet; }
    bool unknownShownAsUtf8() const { return _unknownShownAsUtf8; }

    qsizetype count() const { return _spans.size(); }
    // Line `n`, decoded.
    QString line(qsizetype n) const;
    // Its length in the form it is held (bytes, or UTF-16 units): its decoded length, or near it,
    // known without decoding.
    qsizetype heldLength(qsizetype n) const { return _spans.at(n).length(); }
    // Whether every line's decoded length is its held length (the text is shown as received, or
    // decoded whole).
    bool heldLengthIsExact() const { return !_byLine() || _decoding.isLatin1(); }
    // Whether line `n` begins with `prefix`, ASCII (a segment id), compared without decoding.
    bool startsWith(qsizetype n, QLatin1StringView prefix) const;
    // Whether the ASCII character `c` stands at least `times` times in line `n`, counted without
    // decoding and no further than needed.
    bool holdsAtLeast(qsizetype n, char c, qsizetype times) const;
    // Whether line `n`, decoded, holds `c`.
    bool contains(qsizetype n, QChar c) const;

    // The separators of the message as shown (those of its first MSH segment).
    HL7Separators separators() const;
    // Every line, each followed by LF but the last: the whole text as the view shows it.
    QString joined() const;

private:
    void _cut(Breaks breaks);

    // Held as bytes and decoded a line at a time, or as `_whole`.
    bool _byLine() const { return !_isWhole; }

    MessageText _text;
    TextDecoding _decoding;
    QString _whole; // the text decoded whole, or the UTF-16 text as held
    bool _isWhole = false;
    QList<TextSpan> _spans;
    QString _unknownCharacterSet;
    bool _unknownShownAsUtf8 = false;
};
