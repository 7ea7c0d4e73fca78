#include "models/text_decoding.h"

#include "models/hl7_structure.h"

#include <QStringDecoder>

#include <cstring>
#include <optional>

namespace {

// Every decoder reads its bytes in one call and keeps nothing for a next one: a sequence the
// bytes leave unfinished at their end is one U+FFFD, as an invalid one elsewhere is, never
// dropped. A byte order mark at the start is skipped.
constexpr auto wholeFlags = QStringConverter::Flag::Stateless;

QString _decode(const QByteArray &bytes, QStringConverter::Encoding encoding)
{
    QStringDecoder decoder(encoding, wholeFlags);
    return decoder.decode(bytes);
}

// Decodes through Qt's converter by name; none when this build has no such decoder.
std::optional<QString> _decodeByName(const QByteArray &bytes, const char *name)
{
    QStringDecoder decoder(name, wholeFlags);
    if (!decoder.isValid())
        return std::nullopt;
    return QString(decoder.decode(bytes));
}

// HL7 table 0211 names, and the common spellings senders use beside them, with the converter names
// they stand for. ASCII is read as Latin-1, its superset, so that stray bytes above 0x7F still
// show. The bare "UNICODE" of older versions is read as UTF-8: a message whose separators are
// single bytes can only be in that form.
struct CharacterSet
{
    const char *hl7Name;
    const char *converterName;
};

const CharacterSet characterSets[] = {
        {"ASCII", "ISO-8859-1"},      {"8859/1", "ISO-8859-1"},     {"8859/2", "ISO-8859-2"},
        {"8859/3", "ISO-8859-3"},     {"8859/4", "ISO-8859-4"},     {"8859/5", "ISO-8859-5"},
        {"8859/6", "ISO-8859-6"},     {"8859/7", "ISO-8859-7"},     {"8859/8", "ISO-8859-8"},
        {"8859/9", "ISO-8859-9"},     {"8859/15", "ISO-8859-15"},   {"ISO IR14", "JIS_X0201"},
        {"ISO IR87", "JIS_X0208"},    {"ISO IR159", "JIS_X0212"},   {"GB 18030-2000", "GB18030"},
        {"KS X 1001", "EUC-KR"},      {"CNS 11643-1992", "EUC-TW"}, {"BIG-5", "Big5"},
        {"UNICODE", "UTF-8"},         {"UNICODE UTF-8", "UTF-8"},   {"UNICODE UTF-16", "UTF-16"},
        {"UNICODE UTF-32", "UTF-32"}, {"UTF-8", "UTF-8"},           {"UTF8", "UTF-8"},
        {"ISO-8859-9", "ISO-8859-9"}, {"ISO8859-9", "ISO-8859-9"},  {"ISO-8859-1", "ISO-8859-1"},
        {"ISO8859-1", "ISO-8859-1"},  {"LATIN1", "ISO-8859-1"},
};

// The table's entry for `name` (trimmed, any case), or null.
const CharacterSet *_characterSet(QStringView name)
{
    for (const CharacterSet &set : characterSets) {
        if (name.compare(QLatin1StringView(set.hl7Name), Qt::CaseInsensitive) == 0)
            return &set;
    }
    return nullptr;
}

// None when this build has no decoder for the set.
std::optional<QString> _decodeBySet(const QByteArray &bytes, const CharacterSet &set)
{
    if (qstrcmp(set.converterName, "ISO-8859-9") == 0)
        return decodeIso8859_9(bytes);
    if (qstrcmp(set.converterName, "ISO-8859-1") == 0)
        return QString::fromLatin1(bytes);
    return _decodeByName(bytes, set.converterName);
}

// UTF-16 and UTF-32 name code units wider than a byte: a text whose MSH segment was found byte by
// byte is not in either, whatever it declares.
bool _isWide(const CharacterSet &set)
{
    return qstrncmp(set.converterName, "UTF-16", 6) == 0 ||
            qstrncmp(set.converterName, "UTF-32", 6) == 0;
}

bool _isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

bool _isAscii(QByteArrayView bytes)
{
    // Eight bytes at a time: most messages are long runs of ASCII.
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    for (; end - at >= 8; at += 8) {
        quint64 word;
        std::memcpy(&word, at, sizeof word);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; at < end; ++at) {
        if (uchar(*at) >= 0x80)
            return false;
    }
    return true;
}

DecodedText _decodeAutomatically(const QString &rawData)
{
    // Most messages are ASCII: they show exactly as received, whatever MSH-18 says.
    if (_isAscii(rawData))
        return {rawData, {}};
    const QByteArray bytes = rawData.toLatin1();
    const QString declared = declaredCharacterSet(rawData);
    const CharacterSet *set = declared.isEmpty() ? nullptr : _characterSet(declared);
    if (set && !_isWide(*set)) {
        if (std::optional<QString> text = _decodeBySet(bytes, *set))
            return {*text, {}};
    }
    // Named but not known here (a wide set is known, only not this text's form).
    const QString unknown = declared.isEmpty() || (set && _isWide(*set)) ? QString() : declared;
    if (bytes.isValidUtf8())
        return {_decode(bytes, QStringConverter::Utf8), unknown, !unknown.isEmpty()};
    return {rawData, unknown};
}

} // namespace

QList<TextEncoding> textEncodings()
{
    return {TextEncoding::Automatic, TextEncoding::Latin1, TextEncoding::Utf8,
            TextEncoding::Iso8859_9, TextEncoding::FromMsh18};
}

QString textEncodingKey(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Automatic:
        return QStringLiteral("showAsAutomatic");
    case TextEncoding::Latin1:
        return QStringLiteral("showAsLatin1");
    case TextEncoding::Utf8:
        return QStringLiteral("showAsUtf8");
    case TextEncoding::Iso8859_9:
        return QStringLiteral("showAsIso88599");
    case TextEncoding::FromMsh18:
        return QStringLiteral("showAsMsh18");
    }
    return {};
}

QString decodeIso8859_9(QByteArrayView bytes)
{
    QStringDecoder decoder("ISO-8859-9", wholeFlags);
    if (decoder.isValid())
        return decoder.decode(bytes);
    return decodeIso8859_9ByTable(bytes);
}

QString decodeIso8859_9ByTable(QByteArrayView bytes)
{
    QString text = QString::fromLatin1(bytes);
    for (QChar &c : text) {
        switch (c.unicode()) {
        case 0xD0:
            c = QChar(0x011E); // Ğ
            break;
        case 0xDD:
            c = QChar(0x0130); // İ
            break;
        case 0xDE:
            c = QChar(0x015E); // Ş
            break;
        case 0xF0:
            c = QChar(0x011F); // ğ
            break;
        case 0xFD:
            c = QChar(0x0131); // ı
            break;
        case 0xFE:
            c = QChar(0x015F); // ş
            break;
        default:
            break;
        }
    }
    return text;
}

QString declaredCharacterSet(QLatin1StringView text)
{
    // Only the line of the first MSH segment is read: that line alone, decoded, says the same.
    const QByteArrayView bytes(text.data(), text.size());
    for (qsizetype at = bytes.indexOf("MSH"); at >= 0; at = bytes.indexOf("MSH", at + 1)) {
        const bool lineStart = at == 0 || bytes[at - 1] == '\r' || bytes[at - 1] == '\n';
        if (!lineStart && !(at + 3 < bytes.size() && bytes[at + 3] == '|'))
            continue;
        qsizetype end = at;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        return declaredCharacterSet(QString::fromLatin1(bytes.sliced(at, end - at)));
    }
    return {};
}

QString declaredCharacterSet(QStringView text)
{
    const HL7Separators separators = HL7Separators::of(text);
    for (qsizetype at = text.indexOf(u"MSH"); at >= 0; at = text.indexOf(u"MSH", at + 1)) {
        const bool lineStart = at == 0 || text[at - 1] == u'\r' || text[at - 1] == u'\n';
        if (!lineStart && !(at + 3 < text.size() && text[at + 3] == u'|'))
            continue;
        qsizetype end = at;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        const QStringView line = text.sliced(at, end - at);
        // Piece n of the MSH line is MSH-(n+1), so MSH-18 is piece 17.
        const QList<QStringView> pieces = line.split(separators.field);
        if (pieces.size() <= 17)
            return {};
        const QStringView field = pieces[17];
        const qsizetype repetitionEnd = field.indexOf(separators.repetition);
        return (repetitionEnd < 0 ? field : field.first(repetitionEnd)).trimmed().toString();
    }
    return {};
}

DecodedText decodeByHl7CharacterSet(const QByteArray &bytes, QStringView name)
{
    const QStringView wanted = name.trimmed();
    if (wanted.isEmpty())
        return {QString::fromLatin1(bytes), {}};
    if (const CharacterSet *set = _characterSet(wanted)) {
        if (std::optional<QString> text = _decodeBySet(bytes, *set))
            return {*text, {}};
    }
    return {QString::fromLatin1(bytes), wanted.toString()};
}

DecodedText decodePacketText(const QString &rawData, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Automatic:
        return _decodeAutomatically(rawData);
    case TextEncoding::Latin1:
        return {rawData, {}};
    case TextEncoding::Utf8:
        return {_decode(rawData.toLatin1(), QStringConverter::Utf8), {}};
    case TextEncoding::Iso8859_9:
        return {decodeIso8859_9(rawData.toLatin1()), {}};
    case TextEncoding::FromMsh18:
        return decodeByHl7CharacterSet(rawData.toLatin1(), declaredCharacterSet(rawData));
    }
    return {rawData, {}};
}

DecodedText decodePacketText(const MessageText &text, TextEncoding encoding)
{
    if (!text.isLatin1())
        return decodePacketText(text.utf16().toString(), encoding);
    const TextDecoding decoding = TextDecoding::of(text.bytes(), encoding);
    return {decoding.decode(text.bytes()), decoding.unknownCharacterSet,
            decoding.unknownShownAsUtf8};
}

TextDecoding TextDecoding::of(QByteArrayView bytes, TextEncoding encoding)
{
    TextDecoding decoding;
    // The decoding a known set stands for; false when this build has no decoder for it.
    const auto bySet = [&decoding](const CharacterSet &set) {
        if (qstrcmp(set.converterName, "ISO-8859-9") == 0) {
            decoding._kind = Kind::Iso8859_9;
        } else if (qstrcmp(set.converterName, "UTF-8") == 0) {
            decoding._kind = Kind::Utf8;
        } else if (qstrcmp(set.converterName, "ISO-8859-1") == 0) {
            decoding._kind = Kind::Latin1;
        } else {
            if (!QStringDecoder(set.converterName).isValid())
                return false;
            decoding._kind = Kind::Named;
            decoding._converterName = set.converterName;
        }
        return true;
    };
    const QLatin1StringView text(bytes.data(), bytes.size());
    switch (encoding) {
    case TextEncoding::Latin1:
        return decoding;
    case TextEncoding::Utf8:
        decoding._kind = Kind::Utf8;
        return decoding;
    case TextEncoding::Iso8859_9:
        decoding._kind = Kind::Iso8859_9;
        return decoding;
    case TextEncoding::FromMsh18: {
        const QString declared = declaredCharacterSet(text);
        const QStringView wanted = QStringView(declared).trimmed();
        if (wanted.isEmpty())
            return decoding;
        if (const CharacterSet *set = _characterSet(wanted); set && bySet(*set))
            return decoding;
        decoding.unknownCharacterSet = wanted.toString();
        return decoding;
    }
    case TextEncoding::Automatic: {
        // Most messages are ASCII: they show exactly as received, whatever MSH-18 says.
        if (_isAscii(bytes))
            return decoding;
        const QString declared = declaredCharacterSet(text);
        const CharacterSet *set = declared.isEmpty() ? nullptr : _characterSet(declared);
        if (set && !_isWide(*set) && bySet(*set))
            return decoding;
        // Named but not known here (a wide set is known, only not this text's form).
        const QString unknown = declared.isEmpty() || (set && _isWide(*set)) ? QString() : declared;
        decoding.unknownCharacterSet = unknown;
        if (bytes.isValidUtf8()) {
            decoding._kind = Kind::Utf8;
            decoding.unknownShownAsUtf8 = !unknown.isEmpty();
        }
        return decoding;
    }
    }
    return decoding;
}

QString TextDecoding::decode(QByteArrayView bytes) const
{
    switch (_kind) {
    case Kind::Latin1:
        return QString::fromLatin1(bytes);
    case Kind::Utf8:
        return QStringDecoder(QStringConverter::Utf8, wholeFlags).decode(bytes);
    case Kind::Iso8859_9:
        return decodeIso8859_9(bytes);
    case Kind::Named:
        return QStringDecoder(_converterName.constData(), wholeFlags).decode(bytes);
    }
    return QString::fromLatin1(bytes);
}

QString TextDecoding::decodePiece(QByteArrayView bytes, bool atStart) const
{
    // A byte order mark is skipped at the start of the text only: elsewhere it is a character.
    const QStringConverter::Flags flags = atStart
            ? QStringConverter::Flags(wholeFlags)
            : wholeFlags | QStringConverter::Flag::ConvertInitialBom;
    switch (_kind) {
    case Kind::Latin1:
        return QString::fromLatin1(bytes);
    case Kind::Utf8:
        return QStringDecoder(QStringConverter::Utf8, flags).decode(bytes);
    case Kind::Iso8859_9:
        return decodeIso8859_9(bytes);
    case Kind::Named:
        return QStringDecoder(_converterName.constData(), flags).decode(bytes);
    }
    return QString::fromLatin1(bytes);
}

bool TextDecoding::isLineSafe() const
{
    // The ISO 8859 sets are one byte a character, ASCII in their lower half.
    return _kind != Kind::Named || _converterName.startsWith("ISO-8859-");
}
