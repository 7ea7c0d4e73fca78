/*
 * Joins a packet's fields into its one-line list text, adding the error for an invalid packet.
 */
#include "models/packet_row.h"

#include "models/packet.h"

QString packetRowText(const Packet &packet)
{
    // Characters 11 to 18 of the timestamp are its HH:MM:SS.
    QString text = packet.protocol() + QStringLiteral(" - ") + packet.sourceIp() +
            QStringLiteral(" - ") + packet.timestamp().mid(11, 8) + QStringLiteral(" - ") +
            packet.version().value_or(QString());
    if (!packet.isValid())
        text += QStringLiteral(" \u26a0\ufe0f ") + packet.errorMessage().value_or(QString());
    return text;
}
