#pragma once

#include <QByteArray>

#include <chrono>

// The fixed acknowledgement written back for every message received over TCP while auto-ACK is
// on. It copies nothing from the message it answers; its only variable parts are the local time
// of sending (MSH-7) and a control ID made of the milliseconds since 1970 (MSH-10), both taken
// from the one clock reading given.
namespace Hl7Ack {

// The acknowledgement text (96 characters for a 13-digit millisecond count).
QByteArray text(std::chrono::system_clock::time_point now);

// The text in an MLLP frame: 0x0B, the text, 0x1C 0x0D.
QByteArray frame(std::chrono::system_clock::time_point now);

// frame() for the current time.
QByteArray frameNow();

} // namespace Hl7Ack
