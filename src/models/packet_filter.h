#pragma once

#include "models/message_text.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringMatcher>
#include <QStringView>

#include <array>

class Packet;

// What the filter searches in a packet beside its text as received and its row text: the text as
// the views decode it by default ("Automatic"). Made once per packet and kept while the packet is
// listed, so that a keystroke only searches.
struct PacketSearchText
{
    static PacketSearchText of(const MessageText &rawText);
    static PacketSearchText of(const QString &rawData);

    // Null when it reads the same as the text as received (every ASCII message).
    QString decoded;
    // `decoded` with every İ written as i, its Turkish lower case; null when it has no İ.
    QString decodedDottedIAsI;
    // `decoded` holds a letter beyond ASCII whose case folding is ASCII (the Kelvin sign, the
    // long s): only then can a word of ASCII letters be found in it and not in the text as
    // received.
    bool decodedFoldsToAscii = false;
};

// The list's filter: words typed by the operator, an errors-only and a with-notes switch. A packet
// passes when every word occurs in its row text, its text as received (Latin-1) or its text as the
// views decode it, with errors only when it is invalid, and with notes only when it has byte
// notes. An empty filter passes everything.
//
// Letter case is compared with Qt's case folding, never the interface locale's: i and I are one
// letter, and the Turkish dotless ı is its own. A lower-case i also finds the dotted İ, whose
// lower case it is in Turkish (so "şahin" finds "ŞAHİN"), while a typed I or İ keeps them apart
// ("ALI" does not find "ALİ").
class PacketFilter
{
public:
    // One packet as the filter sees it. Conditions on further parts of a packet go here.
    struct Subject
    {
        // The packet's text in the form it is held; unread (and may be null) while the filter
        // has no words.
        const MessageText *rawText = nullptr;
        QStringView rowText;
        // Null: the decoded text reads as `rawText`.
        const PacketSearchText *searchText = nullptr;
        bool isValid = true;
        bool hasNotes = false;
    };

    PacketFilter() = default;
    // `text` is cut into words at white space.
    explicit PacketFilter(const QString &text, bool errorsOnly = false, bool withNotes = false);

    bool isEmpty() const { return _words.isEmpty() && !_errorsOnly && !_withNotes; }
    bool errorsOnly() const { return _errorsOnly; }
    // Only packets with byte notes pass.
    bool withNotes() const { return _withNotes; }
    // Whether `matches` reads more of a packet than its validity and notes.
    bool searchesText() const { return !_words.isEmpty(); }
    QList<QString> words() const;

    bool matches(const Subject &subject) const;
    // The same, preparing the packet's search text on the spot: for one-off checks, not a list.
    bool matches(const Packet &packet, const QString &rowText) const;

private:
    // Finds a word in Latin-1 bytes, in any letter case, where QStringMatcher finds it in the
    // same text as UTF-16: letter case folded as QChar folds it, a byte at a time.
    class Latin1Matcher
    {
    public:
        Latin1Matcher() = default;
        explicit Latin1Matcher(QStringView pattern);
        qsizetype indexIn(QByteArrayView text, qsizetype from = 0) const;

    private:
        QList<char16_t> _folded;
        // How far the search may move on when the last byte compared is this one.
        std::array<qsizetype, 256> _skip {};
    };

    struct Word
    {
        QString typed;
        // The word with İ written as i, case-insensitive: finds every place where the word may
        // stand; `_isFoundAt` then checks the typed I and İ.
        QStringMatcher matcher;
        // The same for a text held as Latin-1 bytes.
        Latin1Matcher latin1Matcher;
        bool ascii = false;
        // Whether the word can stand in a Latin-1 text at all: not with a letter such as ş or ı,
        // which only a decoded text holds.
        bool fitsLatin1 = true;
        bool hasLowerI = false;
        bool hasCapitalIOrDottedI = false;
    };

    static bool _isIn(const Word &word, QStringView text, QStringView searched);
    static bool _isIn(const Word &word, QLatin1StringView text);
    static bool _isIn(const Word &word, const MessageText &text);
    static bool _isFoundAt(const Word &word, QStringView text, qsizetype at);
    static bool _isFoundAt(const Word &word, QLatin1StringView text, qsizetype at);

    QList<Word> _words;
    bool _errorsOnly = false;
    bool _withNotes = false;
};
