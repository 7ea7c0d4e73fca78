#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <chrono>

class Packet;

// How a message received over TCP is answered while auto-ACK is on. Stored as text (see
// ackModeText); the default, Fixed, is the one answer of Hl7Ack, unchanged.
enum class AckMode {
    Fixed,    // Hl7Ack's answer: the same for every message, always "AA"
    Accept,   // a standard original-mode acknowledgement mirroring the message, "AA"
    Validate, // the same, "AA" for a valid packet, "AE" with its error text for an invalid one
    Reject,   // the same, "AR" for every message: lets a sender's handling of refusals be tested
};

// The stored text of a mode: "fixed", "accept", "validate" or "reject".
QString ackModeText(AckMode mode);
// The mode a stored text names; any other text (another case, surrounding spaces, empty) gives
// Fixed, so that an unknown stored value never changes what is answered.
AckMode ackModeFromText(QStringView text);

// Builds the answer to one received message. Pure: no socket and no clock of its own, so that
// every byte can be pinned by a table test and the fuzzer.
//
// In the modes other than Fixed the answer is written in the separators of the message it
// answers: its header is the first segment line that begins with "MSH" (the same line the
// packet's validation judges), whose fourth character is the field separator and whose text up
// to the next field separator is the encoding characters. When there is no such line, or it is
// too short to hold the separator and all four encoding characters, nothing can be read from it:
// the answer is written in "|" and "^~\&" with empty copied fields, so that the sender still gets
// one. Every segment, the last one too, ends with CR. Fields copied from the
// message are copied as they are; every value the answer makes itself (the codes, the time, the
// error text) is escaped with the message's escape character where it holds a separator, an
// escape character (\F\ \S\ \T\ \R\ \E\), a CR or an LF (\X0D\ \X0A\).
//
// The answer is Latin-1, like the message it answers; a character outside Latin-1 (only possible
// in a text given by the caller) becomes "?".
namespace AckBuilder {

// The answer without MLLP framing: what a test or another HL7 parser reads.
// `message` is the received text, `isValid` and `errorText` the packet's verdict (the text is used
// only for an invalid packet in Validate mode), `now` the one clock reading for both the time of
// the message (MSH-7) and its control ID (MSH-10).
QByteArray text(AckMode mode, QStringView message, bool isValid, QStringView errorText,
                std::chrono::system_clock::time_point now);

// text() in an MLLP frame: 0x0B, the text, 0x1C 0x0D. What goes on the wire.
QByteArray frame(AckMode mode, QStringView message, bool isValid, QStringView errorText,
                 std::chrono::system_clock::time_point now);

// frame() for a received packet: its text and its verdict.
QByteArray frame(AckMode mode, const Packet &packet, std::chrono::system_clock::time_point now);

// Whether an HL7 version (MSH-12's first component) is `minimum` or later, comparing the
// dot-separated parts as numbers ("2.10" is later than "2.9"; a missing part counts as 0). A
// version that is not digits and dots is later than nothing.
bool versionAtLeast(QStringView version, QStringView minimum);

} // namespace AckBuilder
