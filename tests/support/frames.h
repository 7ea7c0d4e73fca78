#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <optional>

// One MLLP frame around `message`: start byte, the bytes, end byte and carriage return.
inline QByteArray frame(const QByteArray &message)
{
    return '\x0b' + message + "\x1c\r";
}

// One MLLP frame around `text` taken as Latin-1, as a device sends it.
inline QByteArray mllp(const QString &text)
{
    return frame(text.toLatin1());
}

// The clock reading an answer was made from, recovered from its control ID ("ACK" and the
// milliseconds since 1970), so that the expected answer can be built from the same reading.
inline std::optional<std::chrono::system_clock::time_point> answerTime(const QByteArray &answer)
{
    static const QRegularExpression controlId(QStringLiteral("ACK(\\d{10,})"));
    const QRegularExpressionMatch match = controlId.match(QString::fromLatin1(answer));
    if (!match.hasMatch())
        return std::nullopt;
    return std::chrono::system_clock::time_point(
            std::chrono::milliseconds(match.captured(1).toLongLong()));
}
