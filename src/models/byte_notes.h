#pragma once

#include <QByteArrayView>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringView>

class AppLocalizations;

// What is unusual about the bytes of a received message: the things that make a receiver choke
// ("LF instead of CR", a stray byte before the start block, a character set that does not match
// the bytes) and that a text view does not show. Notes describe; they never change a packet's
// validity, fields or exports.

enum class ByteNoteCode : quint8 {
    // In the message; `offset` is in the message's bytes.
    LfBreaks,      // segments end with a bare LF; offset of the first
    CrLfBreaks,    // segments end with CR LF; offset of the first CR
    ByteOrderMark, // a byte-order mark (UTF-8 anywhere, UTF-16 at the start); offset of the first
    NulBytes,      // NUL bytes; offset of the first, `value` how many
    ControlBytes,  // other control bytes (below 0x20 but CR and LF, and 0x7F); as NulBytes
    InvalidUtf8,   // MSH-18 names UTF-8 and the bytes are not; offset of the first bad sequence
    EightBitUndeclared, // bytes above 0x7F and no MSH-18; offset of the first, `value` how many
    SeveralHeaders,     // more than one MSH segment; offset of the second, `value` how many
    MllpInDatagram,     // (UDP) the datagram holds MLLP framing bytes; offset of the first
    // In the stream around the message; `offset` counts from the message's first byte, so it is
    // negative before the message and at or past its size after it.
    SkippedBeforeStartBlock, // `value` bytes came and were dropped before the start block
    SkippedBeforeText,       // the same before unframed text
    FrameEndWithoutCr,       // the end byte 0x1C was followed by the byte `value`, not 0x0D
};

struct ByteNote
{
    ByteNoteCode code = ByteNoteCode::LfBreaks;
    qsizetype offset = 0;
    // The number the note's text shows: a count, or a byte's value (FrameEndWithoutCr).
    qsizetype value = 0;

    bool operator==(const ByteNote &) const = default;
};

// True for the notes that speak of the stream around the message rather than of its bytes.
bool isStreamNote(ByteNoteCode code);

// The string-table key of a note's short text ("noteLfBreaks", ...).
QString byteNoteKey(ByteNoteCode code);

// The note's short text in the language of `localizations`, its number filled in. The offset is
// left to the caller, who shows it beside the text.
QString byteNoteText(const ByteNote &note, const AppLocalizations &localizations);

// The notes of one message's bytes, ordered by offset. A message of printable ASCII with CR
// between its segments gives none; that path is one scan of the bytes.
QList<ByteNote> messageNotes(QByteArrayView bytes);
// The same for a message text as received: each character one byte (Latin-1). A character above
// U+00FF counts as a byte above 0x7F that is not UTF-8.
QList<ByteNote> messageNotes(QStringView latin1Text);

// A message's bytes decoded as Latin-1, as every received message is, together with their notes:
// both made in one pass over the bytes.
struct NotedText
{
    QString text;
    QList<ByteNote> notes;
};
NotedText latin1WithNotes(QByteArrayView bytes);

// The notes only a datagram can have (MllpInDatagram); those of its bytes come from
// messageNotes.
QList<ByteNote> datagramNotes(QByteArrayView bytes);

// Puts `notes` in offset order (stable: notes at the same offset keep their order).
void sortByteNotes(QList<ByteNote> &notes);

Q_DECLARE_METATYPE(ByteNote)
