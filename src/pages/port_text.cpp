#include "pages/port_text.h"

#include <QHostAddress>

#include <limits>

namespace {

int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int value = -1;
    if (u >= u'0' && u <= u'9')
        value = u - u'0';
    else if (base == 16 && u >= u'a' && u <= u'f')
        value = u - u'a' + 10;
    else if (base == 16 && u >= u'A' && u <= u'F')
        value = u - u'A' + 10;
    return value < base ? value : -1;
}

// The field's text as an integer, or none when it is not one (or beyond 64 bits).
std::optional<qint64> readInteger(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == u'+' || t.at(i) == u'-')) {
        negative = t.at(i) == u'-';
        ++i;
    }
    int base = 10;
    if (i + 1 < t.size() && t.at(i) == u'0' && (t.at(i + 1) == u'x' || t.at(i + 1) == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= t.size())
        return std::nullopt;

    // The magnitude may reach 2^63 only for a negative number.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; i < t.size(); ++i) {
        const int digit = digitValue(t.at(i), base);
        if (digit < 0)
            return std::nullopt;
        if (magnitude > (limit - quint64(digit)) / quint64(base))
            return std::nullopt;
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    if (!negative)
        return qint64(magnitude);
    // -(2^63) cannot be written as the negation of a positive qint64.
    if (magnitude == quint64(std::numeric_limits<qint64>::max()) + 1)
        return std::numeric_limits<qint64>::min();
    return -qint64(magnitude);
}

} // namespace

qint64 parsePortText(const QString &text)
{
    return readInteger(text).value_or(fallbackPort);
}

std::optional<quint16> listenPortFromText(const QString &text)
{
    const std::optional<qint64> number = readInteger(text);
    if (!number || *number < 1 || *number > 65535)
        return std::nullopt;
    return quint16(*number);
}

bool isListenAddress(const QString &text)
{
    if (QHostAddress().setAddress(text))
        return true;
    // Not an address: a host name, its labels of letters, digits and inner hyphens. One of
    // digits alone would be a mistyped IPv4 address.
    QString name = text;
    if (name.endsWith(u'.'))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253)
        return false;
    bool onlyDigits = true;
    for (const QStringView label : QStringView(name).split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            const char16_t u = c.unicode();
            const bool digit = u >= u'0' && u <= u'9';
            const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
            if (!digit && !letter && u != u'-')
                return false;
            onlyDigits = onlyDigits && digit;
        }
    }
    return !onlyDigits;
}
