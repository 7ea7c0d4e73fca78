#pragma once

#include <QString>

class Packet;

// The one-line text of a packet's row in the list, wherever a packet is listed (the window's list,
// the command line's listener): protocol, source, time of day, version and, for an invalid
// packet, the warning sign and its error.
QString packetRowText(const Packet &packet);
