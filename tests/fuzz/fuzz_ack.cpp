// Builds the answer to arbitrary received bytes in every mode and checks its shape: whatever the
// message, the answer is whole segments, each ending in CR, with the fields in their places.
//
// Input: one control byte c, then the message bytes (Latin-1).
//   c & 3: the mode (fixed, accept, validate, reject)
//   c & 4: the verdict is "invalid" with an error text made of the message's first (c >> 3)
//          bytes; otherwise the packet's own verdict

#include "models/packet.h"
#include "services/ack_builder.h"
#include "services/hl7_ack.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool isAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t control = data[0];
    const AckMode modes[] = {AckMode::Fixed, AckMode::Accept, AckMode::Validate, AckMode::Reject};
    const AckMode mode = modes[control & 3];
    const QString message =
            QString::fromLatin1(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const std::chrono::system_clock::time_point now {std::chrono::milliseconds(1773239130123)};

    const Packet packet(QStringLiteral("2026-03-11 14:25:30.123"), QStringLiteral("TCP"),
                        QStringLiteral("127.0.0.1"), message);
    bool isValid = packet.isValid();
    QString error = packet.errorMessage().value_or(QString());
    if (control & 4) {
        isValid = false;
        error = message.left(control >> 3);
    }

    const QByteArray text = AckBuilder::text(mode, message, isValid, error, now);
    check(AckBuilder::frame(mode, message, isValid, error, now) == "\x0b" + text + "\x1c\r");
    // A packet's answer reads its header line alone: the same answer as from the whole text.
    const QString packetError = packet.errorMessage().value_or(QString());
    check(AckBuilder::frame(mode, packet, now) ==
          AckBuilder::frame(mode, message, packet.isValid(), packetError, now));
    if (mode == AckMode::Fixed) {
        check(text == Hl7Ack::text(now));
        return 0;
    }

    // Segments MSH, MSA and, only for a refusal in validate mode, ERR; each one ends in CR.
    check(text.size() > 4 && text.startsWith("MSH") && text.endsWith('\r'));
    const QList<QByteArray> segments = text.split('\r');
    const bool refused = mode == AckMode::Validate && !isValid;
    check(segments.size() == 3 || (refused && segments.size() == 4));
    check(segments.back().isEmpty());
    check(segments.at(1).startsWith("MSA"));
    if (segments.size() == 4)
        check(segments.at(2).startsWith("ERR"));

    // Copied fields never hold the separator and made ones are escaped, so the field counts are
    // fixed: MSH-1 to MSH-12; MSA-1, MSA-2 and MSA-3 with an error text; ERR-1 to ERR-4 or ERR-8.
    // Not for a letter or digit as a separator or encoding character: the segment names and the
    // escape sequences are made of those, so no reader could take such a message apart anyway.
    const char separator = text.at(3);
    const qsizetype encodingEnd = segments.at(0).indexOf(separator, 4);
    const QByteArray encoding = segments.at(0).mid(4, encodingEnd - 4);
    if (isAlphanumeric(separator) || std::any_of(encoding.begin(), encoding.end(), isAlphanumeric))
        return 0;
    check(segments.at(0).mid(3).count(separator) == 11);
    const QList<QByteArray> msa = segments.at(1).mid(3).split(separator);
    check(msa.size() == (refused && !error.isEmpty() ? 4 : 3));
    check(msa.at(1) == (refused ? "AE" : mode == AckMode::Reject ? "AR" : "AA"));
    if (segments.size() == 4)
        check(segments.at(2).mid(3).count(separator) == (error.isEmpty() ? 4 : 8));
    return 0;
}
