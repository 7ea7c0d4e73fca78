// The packet's JSON form: its seven fields, then its segments by identifier, the segments the
// form knows broken into named members.
#include "models/packet.h"

#include <QList>
#include <QStringView>

#include <string>
#include <unordered_map>

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

std::string utf8(QStringView text)
{
    return text.toUtf8().toStdString();
}

std::string pieceUtf8(const QList<QStringView> &pieces, qsizetype index)
{
    return index < pieces.size() ? utf8(pieces.at(index)) : std::string();
}

template<std::size_t N>
nlohmann::ordered_json namedPieces(const QList<QStringView> &pieces,
                                   const std::array<std::pair<const char *, int>, N> &table)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto &[key, piece] : table)
        object[key] = pieceUtf8(pieces, piece);
    return object;
}

const std::array<std::pair<const char *, int>, 11> mshMembers = {{
        {"fieldSeparator", 1},
        {"sendingApplication", 2},
        {"sendingFacility", 3},
        {"receivingApplication", 4},
        {"receivingFacility", 5},
        {"dateTime", 6},
        {"security", 7},
        {"messageType", 8},
        {"messageControlId", 9},
        {"processingId", 10},
        {"versionId", 11},
}};

const std::array<std::pair<const char *, int>, 6> pidMembers = {{
        {"setId", 1},
        {"patientId", 3},
        {"patientName", 5},
        {"mothersMaidenName", 6},
        {"dateOfBirth", 7},
        {"sex", 8},
}};

const std::array<std::pair<const char *, int>, 4> obrMembers = {{
        {"setId", 1},
        {"placerOrderNumber", 2},
        {"fillerOrderNumber", 3},
        {"universalServiceId", 4},
}};

const std::array<std::pair<const char *, int>, 14> obxMembers = {{
        {"setId", 1},
        {"valueType", 2},
        {"observationIdentifier", 3},
        {"observationSubId", 4},
        {"observationValue", 5},
        {"units", 6},
        {"referenceRange", 7},
        {"abnormalFlags", 8},
        {"probability", 9},
        {"natureOfAbnormalTest", 10},
        {"observationResultStatus", 11},
        {"dateLastObsNormalValues", 12},
        {"userDefinedAccessChecks", 13},
        {"dateTimeOfObservation", 14},
}};

// Builds the "segments" object. The JSON object type finds members by a linear search, so a
// message with many distinct segment ids would make that quadratic; the members are found
// through a hash of their positions instead and appended directly.
class SegmentsBuilder
{
public:
    explicit SegmentsBuilder(nlohmann::ordered_json &segments)
        : _members(segments.get_ref<nlohmann::ordered_json::object_t &>())
    { }

    void add(QStringView line)
    {
        if (line.size() < 3)
            return;
        const QStringView id = line.first(3);
        const QList<QStringView> pieces = line.split(u'|');
        const bool full = pieces.size() > 2;

        if (full && id == u"MSH") {
            _member(id) = namedPieces(pieces, mshMembers);
        } else if (full && id == u"PID") {
            _member(id) = namedPieces(pieces, pidMembers);
        } else if (full && id == u"OBR") {
            _member(id) = namedPieces(pieces, obrMembers);
        } else if (id == u"OBX") {
            nlohmann::ordered_json &list = _member(id);
            if (list.is_null())
                list = nlohmann::ordered_json::array();
            list.push_back(namedPieces(pieces, obxMembers));
        } else {
            nlohmann::ordered_json &list = _member(id);
            if (list.is_null()) {
                list = nlohmann::ordered_json::array();
            } else if (!list.is_array()) {
                // An earlier full line of this id left its object here; keep it as the first
                // entry.
                nlohmann::ordered_json object = std::move(list);
                list = nlohmann::ordered_json::array();
                list.push_back(std::move(object));
            }
            nlohmann::ordered_json entry = nlohmann::ordered_json::array();
            for (QStringView piece : pieces)
                entry.push_back(utf8(piece));
            list.push_back(std::move(entry));
        }
    }

private:
    // The member of `id`, added as null at the end when new; an existing one keeps its place.
    nlohmann::ordered_json &_member(QStringView id)
    {
        std::string key = utf8(id);
        const auto found = _positions.find(key);
        if (found != _positions.end())
            return (_members.begin() + static_cast<std::ptrdiff_t>(found->second))->second;
        _positions.emplace(key, _members.size());
        _members.emplace_back(std::move(key), nullptr);
        return _members.back().second;
    }

    nlohmann::ordered_json::object_t &_members;
    std::unordered_map<std::string, std::size_t> _positions;
};

void addLine(SegmentsBuilder &segments, QStringView line)
{
    segments.add(line);
}

void addLine(SegmentsBuilder &segments, QLatin1StringView line)
{
    segments.add(QString(line));
}

} // namespace

nlohmann::ordered_json Packet::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["timestamp"] = utf8(_timestamp);
    json["protocol"] = utf8(_protocol);
    json["sourceIp"] = utf8(_sourceIp);
    json["version"] = _version ? nlohmann::ordered_json(utf8(*_version)) : nullptr;
    json["isValid"] = _isValid;
    json["errorMessage"] = _errorMessage ? nlohmann::ordered_json(utf8(*_errorMessage)) : nullptr;
    json["rawData"] = _rawText.toStdUtf8();

    // A failure while reading the segments must not lose the packet: keep what was built.
    try {
        json["segments"] = nlohmann::ordered_json::object();
        SegmentsBuilder segments(json["segments"]);
        _rawText.visit([&segments](auto text) {
            for (const TextSpan &span : segmentSpans(text))
                addLine(segments, text.sliced(span.start, span.length()));
        });
    } catch (...) { }
    return json;
}
