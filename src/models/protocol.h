#pragma once

#include <QString>

// The transport the listener starts on. Stored and shown as the texts "TCP" and "UDP".
enum class Protocol { Tcp, Udp };

// "TCP" is TCP; any other stored text means UDP, as it always has.
inline Protocol protocolFromText(const QString &text)
{
    return text == QStringLiteral("TCP") ? Protocol::Tcp : Protocol::Udp;
}

inline QString protocolText(Protocol protocol)
{
    return protocol == Protocol::Tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
}
