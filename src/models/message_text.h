#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <string>

// A message's text, held once in the cheapest form that keeps it exact: one byte a character
// (Latin-1) when no character lies beyond U+00FF, as for every text from the network (its bytes as
// received), else as UTF-16 (only a text a caller makes, such as a test's, can be so). Copies
// share the one text.
class MessageText
{
public:
    MessageText() = default;
    // The bytes as received, one character each. A buffer with much room to spare is trimmed,
    // so that a listed message holds its own size.
    static MessageText fromBytes(QByteArray bytes);
    // `text` as one byte a character when every character fits, else as it is.
    static MessageText fromText(const QString &text);

    // Whether the text is held as one byte a character.
    bool isLatin1() const { return _wide.isNull(); }
    qsizetype size() const { return isLatin1() ? _bytes.size() : _wide.size(); }
    bool isEmpty() const { return size() == 0; }

    // The bytes as received. For a text with characters beyond U+00FF, its Latin-1 form with "?"
    // for each of them (what QString::toLatin1 gives).
    const QByteArray &bytes() const { return _bytes; }
    // The characters in the form they are held: `latin1()` while `isLatin1()`, else `utf16()`.
    QLatin1StringView latin1() const { return QLatin1StringView(_bytes); }
    QStringView utf16() const { return _wide; }

    // The text as a QString: made anew on each call for a text held as bytes.
    QString toString() const;
    // The text in UTF-8 (what QString::toUtf8 gives), appended to `out`.
    void appendUtf8(QByteArray &out) const;
    // The same as a standard string.
    std::string toStdUtf8() const;

    // Calls `visit` with the text as a QLatin1StringView or a QStringView.
    template<typename Visit>
    decltype(auto) visit(Visit &&visit) const
    {
        return isLatin1() ? visit(latin1()) : visit(utf16());
    }

    // The same characters, whatever the form.
    bool operator==(const MessageText &other) const;

private:
    QByteArray _bytes;
    QString _wide; // null unless a character lies beyond U+00FF
};

// Latin-1 bytes in UTF-8, as QString::fromLatin1(...).toUtf8() gives them, without the detour.
void appendLatin1AsUtf8(QByteArray &out, QByteArrayView latin1);
