#include "models/packet_filter.h"

#include "models/packet.h"
#include "models/text_decoding.h"

namespace {

constexpr char16_t dottedCapitalI = 0x0130; // İ

// Whether a letter folds as some Latin-1 letter does: every Latin-1 letter folds within Latin-1,
// except the micro sign, which folds to the Greek mu.
bool foldsLikeLatin1(QChar c)
{
    const char16_t folded = c.toCaseFolded().unicode();
    return folded <= 0xFF || folded == 0x03BC;
}

} // namespace

PacketSearchText PacketSearchText::of(const QString &rawData)
{
    PacketSearchText search;
    QString decoded = decodePacketText(rawData, TextEncoding::Automatic).text;
    // An ASCII message comes back as the very same text: nothing more to keep.
    if (decoded.constData() == rawData.constData() || decoded == rawData)
        return search;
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
            (word.fitsLatin1 && _isIn(word, subject.rawText, subject.rawText)))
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
    const PacketSearchText search = PacketSearchText::of(packet.rawData());
    return matches(
            Subject {packet.rawData(), rowText, &search, packet.isValid(), packet.hasNotes()});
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
