#pragma once

#include "models/message_text.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringView>

// How a view shows a packet's text. The packet keeps its text as received (each byte one Latin-1
// character, so the bytes stay exact); a view may decode those bytes again in the encoding the
// sender meant. Only what is shown changes: copies, the list and exports stay byte-exact.
enum class TextEncoding {
    // An ASCII text as it is; otherwise by MSH-18 when it names a known character set, else as
    // UTF-8 when the bytes are valid UTF-8, else Latin-1.
    Automatic,
    Latin1, // ISO-8859-1: the packet's own text, as received
    Utf8,
    Iso8859_9,
    FromMsh18, // the character set the message declares in MSH-18
};

// The choices in the order a "Show as" drop-down lists them, the default first.
QList<TextEncoding> textEncodings();
// The string-table key of a choice's name ("showAsReceived", "showAsUtf8", ...).
QString textEncodingKey(TextEncoding encoding);

struct DecodedText
{
    QString text;
    // The MSH-18 name that was asked for but has no decoder here; the text is then Latin-1 or,
    // read automatically, UTF-8 (`unknownShownAsUtf8`). Empty for every other outcome, an empty
    // MSH-18 included.
    QString unknownCharacterSet;
    bool unknownShownAsUtf8 = false;
};

// The first repetition of MSH-18 of the text's first MSH segment, trimmed; "" when absent.
QString declaredCharacterSet(QStringView text);
QString declaredCharacterSet(QLatin1StringView text);

// Decodes the bytes of `rawData` (its characters turned back into bytes) in `encoding`. Never
// fails: undecodable bytes become U+FFFD, as QStringDecoder does, an unfinished sequence at the
// end too.
DecodedText decodePacketText(const QString &rawData, TextEncoding encoding);
// The same for a text in the form a packet holds it; the same outcome.
DecodedText decodePacketText(const MessageText &text, TextEncoding encoding);

// What one choice of encoding comes to for the bytes of one message: the decoder, and the note
// for the view. Chosen without decoding, so that a view can decode only the lines it shows.
class TextDecoding
{
public:
    TextDecoding() = default;
    // How `bytes`, a received message, read in `encoding` (the choice decodePacketText makes).
    static TextDecoding of(QByteArrayView bytes, TextEncoding encoding);

    // Decodes all the bytes of the message, as decodePacketText does.
    QString decode(QByteArrayView bytes) const;
    // Decodes a piece of them cut at an ASCII byte (a line, a field) when `isLineSafe()`: what
    // the same piece of the whole decoded text reads. `atStart`: the piece begins the text.
    QString decodePiece(QByteArrayView bytes, bool atStart) const;

    // The text as received: each byte one character of the same code.
    bool isLatin1() const { return _kind == Kind::Latin1; }
    // Every ASCII byte stands for its own character and belongs to no longer sequence, so that
    // the lines, segments and fields cut in the bytes are those of the decoded text and each can
    // be decoded alone. False for the multi-byte sets other than UTF-8 (their second bytes may
    // be ASCII) and for UTF-16 and UTF-32.
    bool isLineSafe() const;

    // An MSH-18 name that has no decoder here, and how the text is shown then (see DecodedText).
    QString unknownCharacterSet;
    bool unknownShownAsUtf8 = false;

private:
    enum class Kind { Latin1, Utf8, Iso8859_9, Named };
    Kind _kind = Kind::Latin1;
    QByteArray _converterName; // for Named
};

// Decodes `bytes` by the HL7 name of a character set (table 0211: "8859/1", "8859/9",
// "UNICODE UTF-8", "ASCII", ...) or one of its common spellings ("UTF-8", "UTF8", "ISO-8859-9",
// "ISO8859-9", "ISO-8859-1", "ISO8859-1", "latin1"), compared without regard to case. An empty
// name gives Latin-1; an unknown one Latin-1 with the name in `unknownCharacterSet`.
DecodedText decodeByHl7CharacterSet(const QByteArray &bytes, QStringView name);

// ISO-8859-9 (Turkish): through Qt's decoder when the build has one, otherwise Latin-1 with the
// six code points where the two differ.
QString decodeIso8859_9(QByteArrayView bytes);
// The built-in fallback: Latin-1 with Ğ, İ, Ş, ğ, ı, ş at 0xD0, 0xDD, 0xDE, 0xF0, 0xFD, 0xFE.
QString decodeIso8859_9ByTable(QByteArrayView bytes);
