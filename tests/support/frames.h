#pragma once

#include <QByteArray>
#include <QString>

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
