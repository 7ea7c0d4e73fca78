#include "models/packet_filter.h"

#include "models/packet.h"

PacketFilter::PacketFilter(const QString &text, bool errorsOnly)
    : _errorsOnly(errorsOnly)
{
    // A prepared matcher per word: the list is filtered anew on every keystroke.
    for (const QString &word : text.simplified().split(u' ', Qt::SkipEmptyParts))
        _words.append(QStringMatcher(word, Qt::CaseInsensitive));
}

QList<QString> PacketFilter::words() const
{
    QList<QString> words;
    for (const QStringMatcher &matcher : _words)
        words.append(matcher.pattern());
    return words;
}

bool PacketFilter::matches(const QString &rawText, const QString &rowText, bool isValid) const
{
    if (_errorsOnly && isValid)
        return false;
    // The short row text first: a word found there saves a search through the whole message.
    for (const QStringMatcher &word : _words) {
        if (word.indexIn(rowText) < 0 && word.indexIn(rawText) < 0)
            return false;
    }
    return true;
}

bool PacketFilter::matches(const Packet &packet, const QString &rowText) const
{
    return matches(packet.rawData(), rowText, packet.isValid());
}
