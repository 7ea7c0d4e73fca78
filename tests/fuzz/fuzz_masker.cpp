// Masks arbitrary bytes and checks the promises of a masked copy: the structure is the
// original's (every separator and line break where it was, the same segments, the same header),
// the copy reads as the original does where nothing is masked, and a session masks the same
// bytes the same way twice. Comparing the original with its copy, segment for segment, then
// finds changed values only.

#include "models/hl7_bytes.h"
#include "models/hl7_message.h"
#include "models/message_compare.h"
#include "models/message_masker.h"
#include "models/packet.h"
#include "models/segment_splitter.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The structure of a message: its separators and line breaks, in order.
QByteArray skeleton(const QByteArray &bytes, const ByteSeparators &separators)
{
    QByteArray kept;
    for (char c : bytes) {
        if (c == separators.field || c == separators.component || c == separators.repetition ||
            c == separators.subcomponent || c == separators.escape || c == '\r' || c == '\n')
            kept.append(c);
    }
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray original(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    MaskingSession session(size);
    const QByteArray masked = session.mask(original);

    check(masked.size() <= original.size());
    const ByteSeparators separators = ByteSeparators::of(original);
    const ByteSeparators maskedSeparators = ByteSeparators::of(masked);
    check(maskedSeparators.field == separators.field &&
          maskedSeparators.component == separators.component &&
          maskedSeparators.repetition == separators.repetition &&
          maskedSeparators.escape == separators.escape &&
          maskedSeparators.subcomponent == separators.subcomponent);
    check(skeleton(masked, separators) == skeleton(original, separators));

    const QString originalText = QString::fromLatin1(original);
    const QString maskedText = QString::fromLatin1(masked);
    const QStringList originalLines = splitSegments(originalText);
    const QStringList maskedLines = splitSegments(maskedText);
    check(maskedLines.size() == originalLines.size());
    for (qsizetype i = 0; i < originalLines.size(); ++i)
        check(maskedLines[i].first(std::min<qsizetype>(3, maskedLines[i].size())) ==
              originalLines[i].first(std::min<qsizetype>(3, originalLines[i].size())));

    const HL7Message before(originalText);
    const HL7Message after(maskedText);
    check(after.messageType() == before.messageType());
    check(after.triggerEvent() == before.triggerEvent());
    check(after.version() == before.version());
    check(after.observations().size() == before.observations().size());
    const Packet originalPacket("t", "TCP", "127.0.0.1", originalText);
    const Packet maskedPacket("t", "TCP", "127.0.0.1", maskedText);
    check(maskedPacket.isValid() == originalPacket.isValid());

    check(session.mask(original) == masked);

    const MessageComparison comparison = compareMessages(original, masked);
    for (const CompareRow &row : comparison.rows)
        check(row.kind == CompareKind::Changed);
    check(compareMessages(original, original).differences == 0);
    return 0;
}
