#include "models/packet.h"

#include <QList>
#include <QStringView>

#include <cstdint>
#include <ctime>
#include <exception>
#include <string>
#include <unordered_map>

namespace {

constexpr std::array<const char16_t *, 33> kKnownIds = {
        u"MSH", u"EVN", u"PID", u"PD1", u"NK1", u"PV1", u"PV2", u"OBR", u"OBX", u"AL1", u"DG1",
        u"PR1", u"GT1", u"IN1", u"IN2", u"IN3", u"ACC", u"UB1", u"UB2", u"ORC", u"RXA", u"RXR",
        u"RXE", u"RXD", u"RXG", u"RXC", u"NTE", u"FT1", u"TXA", u"TQ1", u"ZDS", u"ZPI", u"ZPU",
};

constexpr std::array<QStringView, 33> idViews()
{
    std::array<QStringView, 33> views {};
    for (std::size_t i = 0; i < kKnownIds.size(); ++i)
        views[i] = QStringView(kKnownIds[i], 3);
    return views;
}

} // namespace

const std::array<QStringView, 33> knownSegmentIds = idViews();

namespace {

// Identifiers are three upper-case letters or digits, so each fits a base-36 number below
// 36^3; one bit per number answers "is this a known identifier" without comparing strings.
// Both tables are built at compile time: the test sits in the splitter's innermost loop.
constexpr int kIdSpace = 36 * 36 * 36;

constexpr std::array<std::int8_t, 128> kIdDigits = [] {
    std::array<std::int8_t, 128> digits {};
    for (auto &digit : digits)
        digit = -1;
    for (int c = '0'; c <= '9'; ++c)
        digits[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'A'; c <= 'Z'; ++c)
        digits[c] = static_cast<std::int8_t>(10 + c - 'A');
    return digits;
}();

constexpr int idDigit(char16_t c)
{
    return c < 128 ? kIdDigits[c] : -1;
}

constexpr std::array<std::uint64_t, (kIdSpace + 63) / 64> kKnownIdBits = [] {
    std::array<std::uint64_t, (kIdSpace + 63) / 64> bits {};
    for (const char16_t *id : kKnownIds) {
        const int key = (idDigit(id[0]) * 36 + idDigit(id[1])) * 36 + idDigit(id[2]);
        bits[key / 64] |= std::uint64_t(1) << (key % 64);
    }
    return bits;
}();

inline bool isKnownId(const char16_t *p)
{
    const int a = idDigit(p[0]);
    const int b = idDigit(p[1]);
    const int c = idDigit(p[2]);
    if ((a | b | c) < 0)
        return false;
    const int key = (a * 36 + b) * 36 + c;
    return (kKnownIdBits[key / 64] >> (key % 64)) & 1;
}

// The white-space set of the segment filter. U+001C, the frame end byte, is deliberately not in it.
bool isSegmentSpace(char16_t c)
{
    if (c <= 0x20)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85)
        return false;
    switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Walks the segment lines of `text` in order and hands each kept one to `visit` as a view into
// the text; `visit` returns false to stop early. One pass: a line ends at CR or LF, or just in
// front of a known identifier whose "|" is being looked at.
template<typename Visit>
void forEachSegment(QStringView text, Visit &&visit)
{
    const char16_t *const data = text.utf16();
    const qsizetype size = text.size();
    qsizetype start = 0;
    qsizetype firstSolid = -1; // first non-white-space position of the current line

    auto finishLine = [&](qsizetype end) {
        if (firstSolid >= 0 && firstSolid < end)
            return visit(QStringView(data + start, end - start));
        return true;
    };

    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i];
        if (c > u'\r' && c != u'|') {
            // Ordinary text, by far the most common case.
            if (firstSolid < 0 && !isSegmentSpace(c))
                firstSolid = i;
        } else if (c == u'|') {
            // The three characters in front cannot hold a line break, so they lie in this line.
            if (i >= 3 && isKnownId(data + i - 3)) {
                if (!finishLine(i - 3))
                    return;
                start = i - 3;
                firstSolid = start;
            } else if (firstSolid < 0) {
                firstSolid = i;
            }
        } else if (c == u'\r' || c == u'\n') {
            if (!finishLine(i))
                return;
            start = i + 1;
            firstSolid = -1;
        } else if (firstSolid < 0 && !isSegmentSpace(c)) {
            firstSolid = i;
        }
    }
    finishLine(size);
}

} // namespace

QStringView firstMshLine(QStringView text)
{
    QStringView found;
    forEachSegment(text, [&](QStringView line) {
        if (line.startsWith(u"MSH")) {
            found = line;
            return false;
        }
        return true;
    });
    return found;
}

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

} // namespace

QStringList splitSegments(const QString &text)
{
    QStringList lines;
    forEachSegment(text, [&](QStringView line) {
        lines.append(line.toString());
        return true;
    });
    return lines;
}

Packet::Packet(QString timestamp, QString protocol, QString sourceIp, QString rawData)
    : _timestamp(std::move(timestamp))
    , _protocol(std::move(protocol))
    , _sourceIp(std::move(sourceIp))
    , _rawData(std::move(rawData))
{
    _validate();
}

void Packet::_validate()
{
    if (!_rawData.contains(u"MSH|")) {
        _isValid = false;
        _errorMessage = QStringLiteral("Missing MSH segment");
        return;
    }
    try {
        const QStringView line = firstMshLine(_rawData);
        // Nine pieces reach MSH-9, the message type: eight bars.
        if (line.count(u'|') < 8) {
            _isValid = false;
            _errorMessage = QStringLiteral("Incomplete MSH fields");
        }
    } catch (const std::exception &error) {
        _isValid = false;
        _errorMessage = QStringLiteral("Parse error: ") + QString::fromLocal8Bit(error.what());
    } catch (...) {
        _isValid = false;
        _errorMessage = QStringLiteral("Parse error: unknown failure");
    }
}

std::shared_ptr<const Packet> Packet::received(QString timestamp, QString protocol,
                                               QString sourceIp, QString rawData)
{
    auto packet = std::make_shared<Packet>(std::move(timestamp), std::move(protocol),
                                           std::move(sourceIp), std::move(rawData));
    packet->setVersion(packet->extractVersion());
    return packet;
}

QString Packet::extractVersion() const
{
    try {
        const QStringView line = firstMshLine(_rawData);
        if (line.isNull())
            return QString();
        // MSH-12 is the twelfth piece, after the eleventh bar.
        qsizetype from = 0;
        for (int bar = 0; bar < 11; ++bar) {
            const qsizetype at = line.indexOf(u'|', from);
            if (at < 0)
                return QString();
            from = at + 1;
        }
        const qsizetype end = line.indexOf(u'|', from);
        return line.sliced(from, (end < 0 ? line.size() : end) - from).toString();
    } catch (...) {
        return QString();
    }
}

QString Packet::formatTimestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(time.time_since_epoch());
    const auto wholeSeconds = floor<seconds>(sinceEpoch);
    const long long micros = (sinceEpoch - wholeSeconds).count();

    const std::time_t seconds = static_cast<std::time_t>(wholeSeconds.count());
    std::tm local {};
    if (!localtime_r(&seconds, &local))
        return QString();

    QString text = QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03lld", local.tm_year + 1900,
                                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                     local.tm_sec, micros / 1000);
    if (micros % 1000 != 0)
        text += QString::asprintf("%03lld", micros % 1000);
    return text;
}

QString Packet::currentTimestamp()
{
    return formatTimestamp(std::chrono::system_clock::now());
}

nlohmann::ordered_json Packet::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["timestamp"] = utf8(_timestamp);
    json["protocol"] = utf8(_protocol);
    json["sourceIp"] = utf8(_sourceIp);
    json["version"] = _version ? nlohmann::ordered_json(utf8(*_version)) : nullptr;
    json["isValid"] = _isValid;
    json["errorMessage"] = _errorMessage ? nlohmann::ordered_json(utf8(*_errorMessage)) : nullptr;
    json["rawData"] = utf8(_rawData);

    // A failure while reading the segments must not lose the packet: keep what was built.
    try {
        const QStringList lines = splitSegments(_rawData);
        json["segments"] = nlohmann::ordered_json::object();
        SegmentsBuilder segments(json["segments"]);
        for (const QString &line : lines)
            segments.add(line);
    } catch (...) { }
    return json;
}
