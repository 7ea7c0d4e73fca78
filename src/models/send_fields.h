#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <optional>

// The few fields the sender reads from what it sends and from what comes back, on the bytes as
// they go over the wire. Lines end at CR or LF; a header is the first line that begins with
// "MSH", and its fourth byte is the field separator it declares.
namespace SendFields {

// MSH-10, the control ID, of the message's header; empty when there is no header or it does not
// reach MSH-10.
QByteArray controlId(QByteArrayView message);

// What an answer says, read from its first line that begins with "MSA" and the field separator
// (the answer's own header's, else "|").
struct Answer
{
    bool hasMsa = false;
    QByteArray code;      // MSA-1
    QByteArray controlId; // MSA-2: the control ID of the message it answers
};
Answer readAnswer(QByteArrayView answer);

// The message with MSH-7 and MSH-10 of its header set to `time` and `controlId`; a header that
// stops short of MSH-10 gets empty fields up to it. Everything else stays as it was; a message
// without a header is given back unchanged.
QByteArray withHeader(QByteArrayView message, QByteArrayView time, QByteArrayView controlId);

// The local time of `msecsSinceEpoch` as an HL7 time with milliseconds: "YYYYMMDDHHMMSS.SSS".
QByteArray hl7Time(qint64 msecsSinceEpoch);

// Microseconds since 1970 of a packet's time stamp ("YYYY-MM-DD HH:MM:SS.mmm", optionally three
// more digits of microseconds, local time); none for any other text.
std::optional<qint64> packetTimeUs(QStringView timestamp);

} // namespace SendFields
