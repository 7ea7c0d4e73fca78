#include "models/packet_filter.h"

#include "models/packet.h"
#include "models/text_decoding.h"

#include <algorithm>

namespace {

constexpr char16_t dottedCapitalI = 0x0130; // İ

// Whether a letter folds as some Latin-1 letter does: every Latin-1 letter folds within Latin-1,
// except the micro sign, which folds to the Greek mu.
bool foldsLikeLatin1(QChar c)
{
    const char16_t folded = c.toCaseFolded().unicode();
    return folded <= 0xFF || folded == 0x03BC;
}

// Each byte's character, case-folded.
const std::array<char16_t, 256> &latin1Folds()
{
    static const std::array<char16_t, 256> folds = [] {
        std::array<char16_t, 256> table {};
        for (int byte = 0; byte < 256; ++byte)
            table[byte] = QChar(char16_t(byte)).toCaseFolded().unicode();
        return table;
    }();
    return folds;
}

} // namespace

PacketSearchText PacketSearchText::of(const QString &rawData)
{
    return of(MessageText::fromText(rawData));
}

PacketSearchText PacketSearchText::of(const MessageText &rawText)
{
    PacketSearchText search;
    QString decoded;
    if (rawText.isLatin1()) {
        // An ASCII message, and any other read as Latin-1, reads as received: nothing to keep.
        const TextDecoding decoding = TextDecoding::of(rawText.bytes(), TextEncoding::Automatic);
        if (decoding.isLatin1())
            return search;
        decoded = decoding.decode(rawText.bytes());
        if (decoded == rawText.latin1())
            return search;
    } else {
        const QString text = rawText.toString();
        decoded = decodePacketText(text, TextEncoding::Automatic).text;
        if (decoded.constData() == text.constData() || decoded == text)
            return search;
    }
    search.decoded = std::move(decoded);
    if (search.decoded.contains(QChar(dottedCapitalI))) {
        search.decodedDottedIAsI = search.decoded;
        search.decodedDottedIAsI.replace(QChar(dottedCapitalI), QLatin1Char('i'));
    }
    for (QChar c : std::as_const(search.decoded)) {
        if (c.unicode() >= 0x80 && c.toCaseFolded().unicode() < 0x80) {
            search.decodedFoldsToAscii = true;
            break;
        }
    }
    return search;
}

PacketFilter::PacketFilter(const QString &text, bool errorsOnly, bool withNotes)
    : _errorsOnly(errorsOnly)
    , _withNotes(withNotes)
{
    // A prepared matcher per word: the list is filtered anew on every keystroke.
    for (const QString &typed : text.simplified().split(u' ', Qt::SkipEmptyParts)) {
        Word word;
        word.typed = typed;
        QString pattern = typed;
        pattern.replace(QChar(dottedCapitalI), QLatin1Char('i'));
        word.matcher = QStringMatcher(pattern, Qt::CaseInsensitive);
        word.latin1Matcher = Latin1Matcher(pattern);
        word.ascii = true;
        for (QChar c : std::as_const(pattern))
            word.fitsLatin1 = word.fitsLatin1 && foldsLikeLatin1(c);
        for (QChar c : typed) {
            word.ascii = word.ascii && c.unicode() < 0x80;
            word.hasLowerI = word.hasLowerI || c == u'i';
            word.hasCapitalIOrDottedI =
                    word.hasCapitalIOrDottedI || c == u'I' || c == QChar(dottedCapitalI);
        }
        _words.append(std::move(word));
    }
}

QList<QString> PacketFilter::words() const
{
    QList<QString> words;
    for (const Word &word : _words)
        words.append(word.typed);
    return words;
}

bool PacketFilter::matches(const Subject &subject) const
{
    if (_errorsOnly && subject.isValid)
        return false;
    if (_withNotes && !subject.hasNotes)
        return false;
    const PacketSearchText *search = subject.searchText;
    for (const Word &word : _words) {
        // The short row text first: a word found there saves a search through the whole message.
        if (_isIn(word, subject.rowText, subject.rowText) ||
            (word.fitsLatin1 && subject.rawText && _isIn(word, *subject.rawText)))
            continue;
        if (!search || search->decoded.isNull())
            return false;
        const bool hasDottedI = !search->decodedDottedIAsI.isNull();
        // Decoding changes only what lies beyond ASCII: a word of ASCII letters can be found in
        // the decoded text and not in the text as received only through such a letter.
        if (word.ascii && !search->decodedFoldsToAscii && !(hasDottedI && word.hasLowerI))
            return false;
        if (!_isIn(word, search->decoded, hasDottedI ? search->decodedDottedIAsI : search->decoded))
            return false;
    }
    return true;
}

bool PacketFilter::matches(const Packet &packet, const QString &rowText) const
{
    if (!searchesText())
        return matches(Subject {{}, {}, nullptr, packet.isValid(), packet.hasNotes()});
    const PacketSearchText search = PacketSearchText::of(packet.rawText());
    return matches(
            Subject {&packet.rawText(), rowText, &search, packet.isValid(), packet.hasNotes()});
}

bool PacketFilter::_isIn(const Word &word, const MessageText &text)
{
    if (text.isLatin1())
        return _isIn(word, text.latin1());
    return _isIn(word, text.utf16(), text.utf16());
}

bool PacketFilter::_isIn(const Word &word, QLatin1StringView text)
{
    const QByteArrayView bytes(text.data(), text.size());
    for (qsizetype at = word.latin1Matcher.indexIn(bytes); at >= 0;
         at = word.latin1Matcher.indexIn(bytes, at + 1)) {
        if (!word.hasCapitalIOrDottedI || _isFoundAt(word, text, at))
            return true;
    }
    return false;
}

bool PacketFilter::_isFoundAt(const Word &word, QLatin1StringView text, qsizetype at)
{
    // Latin-1 has no İ: only a typed İ standing on an I is no match.
    for (qsizetype k = 0; k < word.typed.size(); ++k) {
        if (word.typed.at(k) == QChar(dottedCapitalI) && text.at(at + k) == QLatin1Char('I'))
            return false;
    }
    return true;
}

PacketFilter::Latin1Matcher::Latin1Matcher(QStringView pattern)
{
    for (const QChar c : pattern)
        _folded.append(c.toCaseFolded().unicode());
    const qsizetype length = _folded.size();
    _skip.fill(length);
    const std::array<char16_t, 256> &folds = latin1Folds();
    for (qsizetype k = 0; k + 1 < length; ++k) {
        for (int byte = 0; byte < 256; ++byte) {
            if (folds[byte] == _folded[k])
                _skip[byte] = length - 1 - k;
        }
    }
}

qsizetype PacketFilter::Latin1Matcher::indexIn(QByteArrayView text, qsizetype from) const
{
    // Boyer-Moore-Horspool, comparing folded letters from the end of the word.
    const qsizetype length = _folded.size();
    const qsizetype size = text.size();
    if (length == 0)
        return from <= size ? from : -1;
    const uchar *const data = reinterpret_cast<const uchar *>(text.data());
    const char16_t *const word = _folded.constData();
    const std::array<char16_t, 256> &folds = latin1Folds();
    for (qsizetype last = std::max<qsizetype>(from, 0) + length - 1; last < size;
         last += _skip[data[last]]) {
        qsizetype k = 0;
        while (k < length && folds[data[last - k]] == word[length - 1 - k])
            ++k;
        if (k == length)
            return last - length + 1;
    }
    return -1;
}

// `searched` is `text` with İ written as i, letter for letter.
bool PacketFilter::_isIn(const Word &word, QStringView text, QStringView searched)
{
    for (qsizetype at = word.matcher.indexIn(searched); at >= 0;
         at = word.matcher.indexIn(searched, at + 1)) {
        if (!word.hasCapitalIOrDottedI || _isFoundAt(word, text, at))
            return true;
    }
    return false;
}

// Where the word's matcher found it: a typed I must not stand on an İ, nor a typed İ on an I.
bool PacketFilter::_isFoundAt(const Word &word, QStringView text, qsizetype at)
{
    for (qsizetype k = 0; k < word.typed.size(); ++k) {
        const QChar typed = word.typed.at(k);
        const QChar found = text.at(at + k);
        if (typed == u'I' && found == QChar(dottedCapitalI))
            return false;
        if (typed == QChar(dottedCapitalI) && found == u'I')
            return false;
    }
    return true;
}
