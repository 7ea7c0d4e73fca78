#pragma once

#include <QByteArray>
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

// Decodes the bytes of `rawData` (its characters turned back into bytes) in `encoding`. Never
// fails: undecodable bytes become U+FFFD, as QStringDecoder does.
DecodedText decodePacketText(const QString &rawData, TextEncoding encoding);

// Decodes `bytes` by the HL7 name of a character set (table 0211: "8859/1", "8859/9",
// "UNICODE UTF-8", "ASCII", ...) or one of its common spellings ("UTF-8", "UTF8", "ISO-8859-9",
// "ISO8859-9", "ISO-8859-1", "ISO8859-1", "latin1"), compared without regard to case. An empty
// name gives Latin-1; an unknown one Latin-1 with the name in `unknownCharacterSet`.
DecodedText decodeByHl7CharacterSet(const QByteArray &bytes, QStringView name);

// ISO-8859-9 (Turkish): through Qt's decoder when the build has one, otherwise Latin-1 with the
// six code points where the two differ.
QString decodeIso8859_9(const QByteArray &bytes);
// The built-in fallback: Latin-1 with Ğ, İ, Ş, ğ, ı, ş at 0xD0, 0xDD, 0xDE, 0xF0, 0xFD, 0xFE.
QString decodeIso8859_9ByTable(const QByteArray &bytes);
