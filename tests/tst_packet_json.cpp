/*
 * Checks Packet::toJson, which gives an ordered object of eight members ending with segments.
 * packetMembers removes segments and compares the other seven, including how an unset, empty or
 * given version appears; segments compares only the segments member parsed from the raw text. The
 * helpers build expected JSON: named pairs a fixed key list with values, padding with empty
 * strings, and msh, pid, obr and obx supply those segments' key lists, so a row writes only the
 * leading values. Both sides are compared as dump() strings, so member order matters as well as
 * content.
 */
#include "models/packet.h"

#include <QTest>

#include <optional>

using nlohmann::ordered_json;

// Lets an optional QString be a data column, so a row can leave the version unset.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Fixed timestamp, protocol and source, so only the raw text varies between rows.
Packet packetOf(const QString &text)
{
    return Packet(QStringLiteral("2026-12-14 13:08:54.123456"), QStringLiteral("TCP"),
                  QStringLiteral("127.0.0.1"), text);
}

// An object with the given keys, each taking the next value, "" once the values run out.
ordered_json named(std::initializer_list<const char *> keys,
                   std::initializer_list<const char *> values)
{
    ordered_json object = ordered_json::object();
    // Walks the values alongside the keys; keys a, b, c with the one value x give
    // {"a":"x","b":"","c":""}.
    auto value = values.begin();
    for (const char *key : keys)
        object[key] = value != values.end() ? *value++ : "";
    return object;
}

// Fourteen OBX keys in field order; obx({}) gives fourteen empty strings.
ordered_json obx(std::initializer_list<const char *> values)
{
    return named({"setId", "valueType", "observationIdentifier", "observationSubId",
                  "observationValue", "units", "referenceRange", "abnormalFlags", "probability",
                  "natureOfAbnormalTest", "observationResultStatus", "dateLastObsNormalValues",
                  "userDefinedAccessChecks", "dateTimeOfObservation"},
                 values);
}

// The first key takes the piece right after MSH, the encoding characters in these rows, and the
// eleven keys stop at versionId.
ordered_json msh(std::initializer_list<const char *> values)
{
    return named({"fieldSeparator", "sendingApplication", "sendingFacility", "receivingApplication",
                  "receivingFacility", "dateTime", "security", "messageType", "messageControlId",
                  "processingId", "versionId"},
                 values);
}

// The rows show PID-2 and PID-4 skipped, so patientId holds PID-3, patientName PID-5 and sex
// PID-8.
ordered_json pid(std::initializer_list<const char *> values)
{
    return named({"setId", "patientId", "patientName", "mothersMaidenName", "dateOfBirth", "sex"},
                 values);
}

// Keys for OBR-1 to OBR-4; later fields are not kept.
ordered_json obr(std::initializer_list<const char *> values)
{
    return named({"setId", "placerOrderNumber", "fillerOrderNumber", "universalServiceId"}, values);
}

// A plain array of pieces, for segments given raw with piece 0 being the segment id text itself.
ordered_json strings(std::initializer_list<const char *> values)
{
    ordered_json array = ordered_json::array();
    for (const char *value : values)
        array.push_back(value);
    return array;
}

// Members in the given order; spelled out so that no nested brace list is taken for a pair.
ordered_json object(std::initializer_list<std::pair<const char *, ordered_json>> members)
{
    ordered_json result = ordered_json::object();
    for (const auto &[key, value] : members)
        result[key] = value;
    return result;
}

// Compact dump; ordered_json keeps insertion order, so two texts are equal only with members in
// the same order.
QString text(const ordered_json &json)
{
    return QString::fromStdString(json.dump());
}

} // namespace

class tst_PacketJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void packetMembers_data();
    void packetMembers();
    void segments_data();
    void segments();
};

// Version is left unset, set to a value, or set to an empty string; the expected JSON shows null,
// the value, and "" respectively.
void tst_PacketJson::packetMembers_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<std::optional<QString>>("version");
    QTest::addColumn<QString>("expected");

    const QString header = QStringLiteral("MSH|^~\\&|A|B|C|D|T||ORU^R01|1|P|2.5\r");
    QTest::newRow("valid, version never read")
            << header << std::optional<QString>()
            << R"({"timestamp":"2026-12-14 13:08:54.123456","protocol":"TCP","sourceIp":"127.0.0.1","version":null,"isValid":true,"errorMessage":null,"rawData":"MSH|^~\\&|A|B|C|D|T||ORU^R01|1|P|2.5\r"})";
    QTest::newRow("valid, version read")
            << header << std::optional<QString>(QStringLiteral("2.5"))
            << R"({"timestamp":"2026-12-14 13:08:54.123456","protocol":"TCP","sourceIp":"127.0.0.1","version":"2.5","isValid":true,"errorMessage":null,"rawData":"MSH|^~\\&|A|B|C|D|T||ORU^R01|1|P|2.5\r"})";
    QTest::newRow("invalid, empty version")
            << QStringLiteral("hello") << std::optional<QString>(QString())
            << R"({"timestamp":"2026-12-14 13:08:54.123456","protocol":"TCP","sourceIp":"127.0.0.1","version":"","isValid":false,"errorMessage":"Missing MSH segment","rawData":"hello"})";
    // Latin-1 characters in the received text come out UTF-8 encoded in rawData, so the expected
    // text is built with fromUtf8 to hold the same characters.
    QTest::newRow("Latin-1 text becomes UTF-8")
            << QString::fromLatin1("\xc7"
                                   "a\xf0\r\n")
            << std::optional<QString>()
            << QString::fromUtf8(
                       R"({"timestamp":"2026-12-14 13:08:54.123456","protocol":"TCP","sourceIp":"127.0.0.1","version":null,"isValid":false,"errorMessage":"Missing MSH segment","rawData":"Çað\r\n"})");
}

void tst_PacketJson::packetMembers()
{
    QFETCH(QString, raw);
    QFETCH(std::optional<QString>, version);
    QFETCH(QString, expected);

    Packet packet = packetOf(raw);
    // Only a set optional calls setVersion, so the unset rows check the default.
    if (version)
        packet.setVersion(*version);
    ordered_json json = packet.toJson();
    QVERIFY(json.contains("segments"));
    // back() of an object is its last member's value; being an object fits segments.
    QCOMPARE(json.back().is_object(), true); // "segments" is the eighth and last member
    // Removed so the expected text need not repeat the segments, which segments() checks on its
    // own.
    json.erase("segments");
    // Parsed and dumped again so both sides share one formatting and escaping.
    QCOMPARE(text(json), text(ordered_json::parse(expected.toStdString())));
}

// Ids are the first three characters of a line. MSH, PID and OBR lines with at least three pieces
// become one object, OBX lines always do and collect in an array, and other lines become arrays of
// their pieces.
void tst_PacketJson::segments_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QString() << "{}";
    QTest::newRow("only line breaks") << QStringLiteral("\r\n\r\n") << "{}";
    // With no bar the whole line is piece 0 and its first three characters are the id.
    QTest::newRow("free text without bars")
            << QStringLiteral("hello world") << R"({"hel":[["hello world"]]})";
    // The one- and two-character lines are dropped; the bare three-character line is kept.
    QTest::newRow("lines shorter than three are skipped")
            << QStringLiteral("a\rbc\rEVN") << R"({"EVN":[["EVN"]]})";

    const ordered_json standardMsh = msh({"^~\\&", "APP", "FAC", "RAPP", "RFAC", "20261214130854",
                                          "", "ORU^R01", "MSG1", "P", "2.5"});
    // Pieces past versionId, here the trailing empty fields and AL, are dropped.
    QTest::newRow("standard header")
            << QStringLiteral("MSH|^~\\&|APP|FAC|RAPP|RFAC|20261214130854||ORU^R01|MSG1|P|2.5|||AL")
            << text(object({{"MSH", standardMsh}}));
    QTest::newRow("header cut after the message type")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|T||ADT^A01")
            << text(object({{"MSH", msh({"^~\\&", "A", "B", "C", "D", "T", "", "ADT^A01"})}}));
    // Two pieces are too few for an object, so the header stays a piece array.
    QTest::newRow("two-piece header stays an array")
            << QStringLiteral("MSH|^~\\&") << R"({"MSH":[["MSH","^~\\&"]]})";
    // Only the first three characters decide the id, so this line still parses as a header.
    QTest::newRow("MSH and another letter has id MSH")
            << QStringLiteral("MSHX|a|b") << text(object({{"MSH", msh({"a", "b"})}}));
    QTest::newRow("PID ending after PID-3")
            << QStringLiteral("PID|1|skip|12345") << text(object({{"PID", pid({"1", "12345"})}}));
    QTest::newRow("PID skips PID-2 and PID-4, stops at PID-8")
            << QStringLiteral("PID|1|x|ID^^^H|y|DOE^JANE^Q|SMITH|19800101|F|W|addr")
            << text(object(
                       {{"PID", pid({"1", "ID^^^H", "DOE^JANE^Q", "SMITH", "19800101", "F"})}}));
    QTest::newRow("OBR") << QStringLiteral("OBR|1|PL1|FI1|CBC^Blood count|R")
                         << text(object({{"OBR", obr({"1", "PL1", "FI1", "CBC^Blood count"})}}));
    QTest::newRow("three OBX in order")
            << QStringLiteral("OBX|1|NM|HR||72|bpm\rOBX|2|NM|SPO2||98|%\rOBX|3|ST|NOTE||ok")
            << text(object({{"OBX",
                             ordered_json::array({obx({"1", "NM", "HR", "", "72", "bpm"}),
                                                  obx({"2", "NM", "SPO2", "", "98", "%"}),
                                                  obx({"3", "ST", "NOTE", "", "ok"})})}}));
    // Even with no fields an OBX line is an object padded to fourteen members.
    QTest::newRow("bare OBX gives fourteen empty members")
            << QStringLiteral("OBX") << text(object({{"OBX", ordered_json::array({obx({})})}}));
    QTest::newRow("OBX beyond OBX-14 is dropped")
            << QStringLiteral("OBX|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16")
            << text(object({{"OBX",
                             ordered_json::array({obx({"1", "2", "3", "4", "5", "6", "7", "8", "9",
                                                       "10", "11", "12", "13", "14"})})}}));
    // Short PID lines before the full one leave nothing behind, and PID keeps the place of its
    // first line, ahead of EVN.
    QTest::newRow("short lines then a full line")
            << QStringLiteral("PID|1\rEVN|A01\rPID\rPID|1||42")
            << text(object({{"PID", pid({"1", "42"})},
                            {"EVN", ordered_json::array({strings({"EVN", "A01"})})}}));
    // After a full line, short lines turn the entry into an array: the object first, then each
    // short line's pieces.
    QTest::newRow("full line then short lines")
            << QStringLiteral("OBR|1|2|3\rOBR|x\rOBR")
            << text(object({{"OBR",
                             ordered_json::array({obr({"1", "2", "3"}), strings({"OBR", "x"}),
                                                  strings({"OBR"})})}}));
    // A later full line replaces everything built so far for that id.
    QTest::newRow("full, short, full again") << QStringLiteral("MSH|a|b\rMSH|c\rMSH|d|e")
                                             << text(object({{"MSH", msh({"d", "e"})}}));
    // The second full PID line wins yet stays at PID's first place, before NTE.
    QTest::newRow("several full lines: last wins at the first place")
            << QStringLiteral("PID|1||A\rNTE|1\rPID|2||B")
            << text(object({{"PID", pid({"2", "B"})},
                            {"NTE", ordered_json::array({strings({"NTE", "1"})})}}));
    QTest::newRow("other segments as arrays of piece arrays")
            << QStringLiteral(
                       "EVN|A01|2026\rPV1|1|I\rNTE|1||note\rNTE|2\rORC|NW\rZDS|x^y\rMSA|AA|1")
            << R"({"EVN":[["EVN","A01","2026"]],"PV1":[["PV1","1","I"]],"NTE":[["NTE","1","","note"],["NTE","2"]],"ORC":[["ORC","NW"]],"ZDS":[["ZDS","x^y"]],"MSA":[["MSA","AA","1"]]})";
    // The id is cut to three characters while piece 0 keeps the whole text.
    QTest::newRow("piece 0 longer than the id")
            << QStringLiteral("ABCD|1") << R"({"ABC":[["ABCD","1"]]})";
    // Component, repetition, subcomponent and escape characters stay as text, nothing is trimmed,
    // and the trailing bar gives an empty last piece.
    QTest::newRow("values kept untrimmed with components and repetitions")
            << QStringLiteral("NTE|1|  a^b~c&d\\F\\  |")
            << R"({"NTE":[["NTE","1","  a^b~c&d\\F\\  ",""]]})";
    // No MSH, so the packet is invalid, yet its segments are still parsed.
    QTest::newRow("segments read also for an invalid packet")
            << QStringLiteral("PID|1||42||DOE^J\rOBX|1|NM|HR||60")
            << text(object({{"PID", pid({"1", "42", "DOE^J"})},
                            {"OBX", ordered_json::array({obx({"1", "NM", "HR", "", "60"})})}}));
    // With no CR between them the line is still split before PID and before OBX, and 2.5 stays the
    // version.
    QTest::newRow("run-together segments")
            << QStringLiteral("MSH|^~\\&|A|B|C|D|T||ORU^R01|1|P|2.5PID|1||7OBX|1|NM|HR||80")
            << text(object(
                       {{"MSH",
                         msh({"^~\\&", "A", "B", "C", "D", "T", "", "ORU^R01", "1", "P", "2.5"})},
                        {"PID", pid({"1", "7"})},
                        {"OBX", ordered_json::array({obx({"1", "NM", "HR", "", "80"})})}}));
}

void tst_PacketJson::segments()
{
    QFETCH(QString, raw);
    QFETCH(QString, expected);

    const ordered_json json = packetOf(raw).toJson();
    // Eight top-level members whatever the raw text.
    QCOMPARE(json.size(), std::size_t(8));
    // The key of the last member must be segments.
    QCOMPARE(QString::fromStdString(std::prev(json.end()).key()), QStringLiteral("segments"));
    QCOMPARE(text(json.at("segments")), text(ordered_json::parse(expected.toStdString())));
}

QTEST_APPLESS_MAIN(tst_PacketJson)
#include "tst_packet_json.moc"
