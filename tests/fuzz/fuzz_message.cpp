// Feeds arbitrary bytes through everything that reads a received message and checks the
// promises the rest of the program relies on.
#include "harness/reference_split.h"
#include "models/hl7_message.h"
#include "models/message_lines.h"
#include "models/packet.h"
#include "models/text_decoding.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <exception>

namespace {

// Stops the process with a trap when a promise fails, so the fuzzer keeps the input as a crash.
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Latin-1 maps each byte to one character, so any byte sequence is an input and `text.size()`
    // equals `size`.
    const QString text =
            QString::fromLatin1(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    const QStringList lines = splitSegments(text);
    // The segment splitter must cut exactly the lines the reference harness cuts with its replace
    // passes.
    check(lines == splitByReplacePasses(text));

    Packet packet(QStringLiteral("2026-12-14 13:08:54.123456"), QStringLiteral("TCP"),
                  QStringLiteral("127.0.0.1"), text);
    // Validity and the error message go together: a valid packet has none, an invalid one has one
    // of these three forms.
    if (packet.isValid()) {
        check(!packet.errorMessage().has_value());
    } else {
        check(packet.errorMessage().has_value());
        const QString &error = *packet.errorMessage();
        check(error == u"Missing MSH segment" || error == u"Incomplete MSH fields" ||
              error.startsWith(u"Parse error: "));
    }
    // Validity requires a literal "MSH|" somewhere in the text.
    check(packet.isValid() == false || text.contains(u"MSH|"));

    const QString version = packet.extractVersion();
    // The version is a piece of the text: no longer than it, and free of '|' and line breaks.
    check(version.size() <= text.size());
    check(!version.contains(u'|') && !version.contains(u'\r') && !version.contains(u'\n'));
    packet.setVersion(version);

    const nlohmann::ordered_json json = packet.toJson();
    const char *const expected[] = {"timestamp", "protocol",     "sourceIp", "version",
                                    "isValid",   "errorMessage", "rawData",  "segments"};
    // ordered_json keeps members in insertion order, so walking them against `expected` checks
    // both the names and their order.
    check(json.is_object() && json.size() == 8);
    std::size_t index = 0;
    for (auto member = json.begin(); member != json.end(); ++member, ++index)
        check(member.key() == expected[index]);
    check(json.at("segments").is_object());
    check(json.at("errorMessage").is_null() == packet.isValid());
    // dump() throws on strings that are not valid UTF-8; catching turns that into a failed check,
    // so every input must serialize.
    try {
        check(!json.dump().empty());
    } catch (const std::exception &) {
        check(false);
    }

    // The text held as the bytes received reads as the text: its segments, its header, each
    // decoding a view may choose, and the lines a view shows, a line at a time.
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const Packet received(QStringLiteral("2026-12-14 13:08:54.123456"), QStringLiteral("TCP"),
                          QStringLiteral("127.0.0.1"), MessageText::fromBytes(bytes));
    // Holding the received bytes rather than decoded text must change nothing the packet reports.
    check(received.rawData() == text && received.isValid() == packet.isValid() &&
          received.errorMessage() == packet.errorMessage() && received.extractVersion() == version);
    QStringList spans;
    for (const TextSpan &span : segmentSpans(QLatin1StringView(bytes)))
        spans << QString::fromLatin1(bytes.sliced(span.start, span.length()));
    // Spans found over the raw bytes must slice out the same lines the text splitter gives.
    check(spans == lines);
    for (const TextEncoding encoding : textEncodings()) {
        const DecodedText whole = decodePacketText(text, encoding);
        const DecodedText held = decodePacketText(received.rawText(), encoding);
        // Decoding the held bytes must match decoding the whole text, in every encoding a view can
        // choose.
        check(held.text == whole.text && held.unknownCharacterSet == whole.unknownCharacterSet &&
              held.unknownShownAsUtf8 == whole.unknownShownAsUtf8);
        const MessageLines segments(received.rawText(), encoding, MessageLines::Breaks::Segments);
        check(segments.joined() == splitSegments(whole.text).join(u'\n'));
        QString shown = whole.text;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        // Recutting at any break shows the decoded text with CR LF and lone CR both turned into
        // LF.
        check(segments.recut(MessageLines::Breaks::AnyBreak).joined() == shown);
        check(segments.separators() == HL7Separators::of(whole.text));
    }

    const HL7Message message(text);
    check(message.summary().contains(u' '));
    // Each field of an observation is one piece of its line, the code and name one component.
    for (const Observation &record : message.observations()) {
        // No field of an observation may keep a '|', and neither code nor name may keep a '^'.
        for (const QString *field : {&record.seq, &record.type, &record.code, &record.name,
                                     &record.value, &record.unit, &record.status, &record.datetime})
            check(!field->contains(u'|'));
        check(!record.code.contains(u'^') && !record.name.contains(u'^'));
    }
    return 0;
}
