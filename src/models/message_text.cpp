#include "models/message_text.h"

#include <QStringAlgorithms>

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Spare room a received buffer may keep: beyond it the text is copied into a buffer of its size.
constexpr qsizetype keptSpare = 4096;

} // namespace

MessageText MessageText::fromBytes(QByteArray bytes)
{
    MessageText text;
    if (bytes.capacity() - bytes.size() > keptSpare)
        bytes.squeeze();
    text._bytes = std::move(bytes);
    return text;
}

MessageText MessageText::fromText(const QString &text)
{
    MessageText made;
    made._bytes = text.toLatin1();
    if (!QtPrivate::isLatin1(text))
        made._wide = text;
    return made;
}

QString MessageText::toString() const
{
    return isLatin1() ? QString::fromLatin1(_bytes) : _wide;
}

namespace {

// How many bytes of `bytes` are above 0x7F: each takes two in UTF-8. Eight at a time.
qsizetype highBytes(QByteArrayView bytes)
{
    constexpr quint64 highs = 0x8080808080808080ULL;
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    qsizetype count = 0;
    for (; end - at >= 8; at += 8) {
        quint64 word;
        std::memcpy(&word, at, sizeof word);
        count += std::popcount(word & highs);
    }
    for (; at < end; ++at)
        count += uchar(*at) >> 7;
    return count;
}

// Writes Latin-1 bytes as UTF-8 at the end of `out`, a QByteArray or a std::string.
template<typename Out>
void appendAsUtf8(Out &out, QByteArrayView latin1)
{
    const auto from = out.size();
    const qsizetype high = highBytes(latin1);
    out.resize(from + decltype(from)(latin1.size() + high));
    char *to = out.data() + from;
    if (high == 0) {
        std::memcpy(to, latin1.data(), std::size_t(latin1.size()));
        return;
    }
    for (const char c : latin1) {
        const uchar byte = uchar(c);
        if (byte < 0x80) {
            *to++ = c;
        } else {
            *to++ = char(0xc0 | (byte >> 6));
            *to++ = char(0x80 | (byte & 0x3f));
        }
    }
}

} // namespace

void appendLatin1AsUtf8(QByteArray &out, QByteArrayView latin1)
{
    appendAsUtf8(out, latin1);
}

void MessageText::appendUtf8(QByteArray &out) const
{
    if (isLatin1())
        appendLatin1AsUtf8(out, _bytes);
    else
        out += _wide.toUtf8();
}

std::string MessageText::toStdUtf8() const
{
    if (!isLatin1())
        return _wide.toStdString();
    std::string utf8;
    appendAsUtf8(utf8, _bytes);
    return utf8;
}

bool MessageText::operator==(const MessageText &other) const
{
    if (isLatin1() && other.isLatin1())
        return _bytes == other._bytes;
    return toString() == other.toString();
}
