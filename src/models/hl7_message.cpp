/*
 * Builds the read-only view of one message: the constructor keeps the raw text and parses it once.
 * Parsing walks the segment lines by the spans from segmentSpans. MSH lines set the type, trigger
 * event, version and header entries of the info map, and PID lines add the patient entries. Each
 * OBX line that reaches OBX-5 becomes an Observation through the same observationIn that reads a
 * single line. A later MSH or PID line sets its entries again; they keep their first place but
 * take the later values.
 */
#include "models/hl7_message.h"

#include "models/packet.h"
#include "models/segment_splitter.h"

#include <QStringView>

namespace {

// Copies the piece at `index`, or gives "" when the list is shorter, so a short line reads as
// empty fields instead of indexing out of range.
QString piece(const QList<QStringView> &pieces, qsizetype index)
{
    return index < pieces.size() ? pieces.at(index).toString() : QString();
}

} // namespace

// A linear search keeps entries in the order their keys were first set: set("A","1"),
// set("B","2"), set("A","3") leaves A=3 then B=2.
void OrderedTextMap::set(const QString &key, const QString &value)
{
    for (auto &entry : _entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    _entries.append({key, value});
}

QString OrderedTextMap::value(const QString &key) const
{
    for (const auto &entry : _entries) {
        if (entry.first == key)
            return entry.second;
    }
    return QString();
}

bool OrderedTextMap::contains(const QString &key) const
{
    for (const auto &entry : _entries) {
        if (entry.first == key)
            return true;
    }
    return false;
}

HL7Message::HL7Message(QString rawText)
    : _rawText(std::move(rawText))
{
    _parse();
}

QString HL7Message::summary() const
{
    // With type "ORU", trigger "R01" and version "2.5" this gives "ORU^R01 v2.5". Without MSH-9
    // the type reads "Unknown", and without a version the text ends in the blank.
    QString text = _messageType ? *_messageType : QStringLiteral("Unknown");
    if (_triggerEvent && !_triggerEvent->isEmpty())
        text += u'^' + *_triggerEvent;
    text += u' ';
    if (_version && !_version->isEmpty())
        text += u'v' + *_version;
    return text;
}

std::optional<Observation> HL7Message::observationIn(QStringView line)
{
    if (line.size() < 3 || line.first(3) != u"OBX")
        return std::nullopt;
    const QList<QStringView> pieces = line.split(u'|');
    // At least six pieces are needed so that index 5, OBX-5, exists: "OBX|1|NM|GLU^Glucose||5.4"
    // has six, so it is read. Later fields may be missing and read as "".
    if (pieces.size() <= 5)
        return std::nullopt;
    const QList<QStringView> identifier = pieces.at(3).split(u'^');
    return Observation {
            .seq = piece(pieces, 1),
            .type = piece(pieces, 2),
            .code = piece(identifier, 0),
            .name = piece(identifier, 1),
            .value = piece(pieces, 5),
            .unit = piece(pieces, 6),
            .status = piece(pieces, 11),
            .datetime = piece(pieces, 14),
    };
}

void HL7Message::_parse()
{
    // The lines are read where they stand in the text, without copying them.
    for (const TextSpan &span : segmentSpans(QStringView(_rawText))) {
        const QStringView line = QStringView(_rawText).sliced(span.start, span.length());
        if (line.size() < 3)
            continue;
        const QStringView id = line.first(3);
        if (id == u"OBX") {
            if (std::optional<Observation> observation = observationIn(line))
                _observations.append(std::move(*observation));
            continue;
        }
        if (id != u"MSH" && id != u"PID")
            continue;
        const QList<QStringView> pieces = line.split(u'|');
        // Splitting at the field separator leaves MSH-1 out and puts MSH-2 at index 1, so index n
        // holds MSH-(n+1). Index 8 is therefore MSH-9 and index 11 is MSH-12.
        if (id == u"MSH" && pieces.size() > 8) {
            const QStringView type = pieces.at(8);
            const qsizetype caret = type.indexOf(u'^');
            if (caret < 0) {
                _messageType = type.toString();
            } else {
                _messageType = type.first(caret).toString();
                const QStringView rest = type.sliced(caret + 1);
                const qsizetype next = rest.indexOf(u'^');
                // Only the second component is kept: "ADT^A01^ADT_A01" gives type "ADT" and
                // trigger "A01".
                _triggerEvent = (next < 0 ? rest : rest.first(next)).toString();
            }
            if (pieces.size() > 11)
                _version = pieces.at(11).toString();
            _info.set(QStringLiteral("Sending Application"), piece(pieces, 2));
            _info.set(QStringLiteral("Sending Facility"), piece(pieces, 3));
            _info.set(QStringLiteral("Receiving Application"), piece(pieces, 4));
            _info.set(QStringLiteral("Receiving Facility"), piece(pieces, 5));
            _info.set(QStringLiteral("Message DateTime"), piece(pieces, 6));
        } else if (id == u"PID" && pieces.size() > 5) {
            _info.set(QStringLiteral("Patient ID"), piece(pieces, 3));
            _info.set(QStringLiteral("Patient Name"), piece(pieces, 5));
            _info.set(QStringLiteral("Birth Date"), piece(pieces, 7));
            _info.set(QStringLiteral("Gender"), piece(pieces, 8));
        }
    }
}
