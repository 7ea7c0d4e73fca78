#include "models/packet.h"
#include "services/ack_builder.h"
#include "support/hl7_python.h"
#include "support/local_clock.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <ctime>

Q_DECLARE_METATYPE(AckMode)

namespace {

using namespace std::chrono;

const system_clock::time_point kNow = localTime(2026, 3, 11, 14, 25, 30, 123);

// Expected answers name the clock reading's two texts by placeholders.
QByteArray expand(const char *pattern)
{
    const qint64 ms = floor<milliseconds>(kNow.time_since_epoch()).count();
    return QByteArray(pattern)
            .replace("{TS}", "20260311142530")
            .replace("{ID}", "ACK" + QByteArray::number(ms));
}

struct Case
{
    const char *name;
    AckMode mode;
    const char *message; // Latin-1
    bool isValid;
    const char *error;
    const char *expected; // with {TS} and {ID}
    // The message carries MSH-11 and MSH-12 in CR-separated segments: python3-hl7's own
    // create_ack of it is a fair comparison. (Its create_ack fails on a message type without
    // components, so such a row is only read by it.)
    bool comparable;
};

// clang-format off
const Case kCases[] = {
    {"v2.5 ORU^R01", AckMode::Accept,
     "MSH|^~\\&|LAB|LABFAC|HIS|HOSP|20240311142530||ORU^R01|MSG001|P|2.5\r"
     "PID|1||12345^^^HOSP^MR||DOE^JOHN\rOBR|1||R1|GLU\rOBX|1|NM|GLU^Glucose||5.4|mmol/L\r",
     true, "",
     "MSH|^~\\&|HIS|HOSP|LAB|LABFAC|{TS}||ACK^R01^ACK|{ID}|P|2.5\rMSA|AA|MSG001\r", true},
    {"v2.3 ADT^A01 has no structure component", AckMode::Accept,
     "MSH|^~\\&|ADT1|MCM|LABADT|MCM|198808181126|SECURITY|ADT^A01|MSG00001|P|2.3\r"
     "EVN|A01|198808181123\rPID|||PATID1234^5^M11||JONES^WILLIAM^A^III\r",
     true, "",
     "MSH|^~\\&|LABADT|MCM|ADT1|MCM|{TS}||ACK^A01|{ID}|P|2.3\rMSA|AA|MSG00001\r", true},
    {"v2.5.1 ADT^A01 in training, MSH-11 T", AckMode::Accept,
     "MSH|^~\\&|REG|WARD|EMR|HOSP|20240311|x|ADT^A01^ADT_A01|CTRL-9|T|2.5.1|||AL|NE\r"
     "PID|1||77\r",
     true, "",
     "MSH|^~\\&|EMR|HOSP|REG|WARD|{TS}||ACK^A01^ACK|{ID}|T|2.5.1\rMSA|AA|CTRL-9\r", true},
    {"custom separators, accept", AckMode::Accept,
     "MSH#^~\\&#SND#SFAC#RCV#RFAC#20240311142530##ADT^A01#C77#P#2.5\r", false,
     "Missing MSH segment",
     "MSH#^~\\&#RCV#RFAC#SND#SFAC#{TS}##ACK^A01^ACK#{ID}#P#2.5\rMSA#AA#C77\r", true},
    {"custom separators, validate", AckMode::Validate,
     "MSH#^~\\&#SND#SFAC#RCV#RFAC#20240311142530##ADT^A01#C77#P#2.5\r", false,
     "Missing MSH segment",
     "MSH#^~\\&#RCV#RFAC#SND#SFAC#{TS}##ACK^A01^ACK#{ID}#P#2.5\r"
     "MSA#AE#C77#Missing MSH segment\r"
     "ERR###207^Application internal error^HL70357#E####Missing MSH segment\r", true},
    {"missing MSH-10", AckMode::Accept,
     "MSH|^~\\&|A|B|C|D|20240101||ADT^A04||P|2.4\r", true, "",
     "MSH|^~\\&|C|D|A|B|{TS}||ACK^A04^ACK|{ID}|P|2.4\rMSA|AA|\r", true},
    {"validate, invalid v2.5: separators in the error text, with ERR", AckMode::Validate,
     "MSH|^~\\&|A|B|C|D|20240101||ORU^R01|Q1|P|2.5\r", false, "Parse error: a|b^c\\d&e~f",
     "MSH|^~\\&|C|D|A|B|{TS}||ACK^R01^ACK|{ID}|P|2.5\r"
     "MSA|AE|Q1|Parse error: a\\F\\b\\S\\c\\E\\d\\T\\e\\R\\f\r"
     "ERR|||207^Application internal error^HL70357|E||||"
     "Parse error: a\\F\\b\\S\\c\\E\\d\\T\\e\\R\\f\r", true},
    {"validate, invalid v2.4: no ERR before 2.5", AckMode::Validate,
     "MSH|^~\\&|A|B|C|D|20240101||ADT^A01|Q2|P|2.4\r", false, "Incomplete MSH fields",
     "MSH|^~\\&|C|D|A|B|{TS}||ACK^A01^ACK|{ID}|P|2.4\rMSA|AE|Q2|Incomplete MSH fields\r", true},
    {"validate, invalid: the received escape character", AckMode::Validate,
     "MSH|^~!&|A|B|C|D|20240101||ADT^A08|E1|P|2.6\r", false, "x!y\\z|w",
     "MSH|^~!&|C|D|A|B|{TS}||ACK^A08^ACK|{ID}|P|2.6\r"
     "MSA|AE|E1|x!E!y\\z!F!w\r"
     "ERR|||207^Application internal error^HL70357|E||||x!E!y\\z!F!w\r", true},
    {"validate, invalid: line breaks in the error text", AckMode::Validate,
     "MSH|^~\\&|A|B|C|D|20240101||ADT^A08|E2|P|2.3\r", false, "one\rtwo\nthree",
     "MSH|^~\\&|C|D|A|B|{TS}||ACK^A08|{ID}|P|2.3\rMSA|AE|E2|one\\X0D\\two\\X0A\\three\r", true},
    {"validate, valid packet", AckMode::Validate,
     "MSH|^~\\&|A|B|C|D|20240101||ADT^A01|V1|P|2.5\r", true, "",
     "MSH|^~\\&|C|D|A|B|{TS}||ACK^A01^ACK|{ID}|P|2.5\rMSA|AA|V1\r", true},
    {"reject, v2.5: AR and no error text", AckMode::Reject,
     "MSH|^~\\&|A|B|C|D|20240101||ADT^A01|R1|P|2.5\r", false, "Parse error: x",
     "MSH|^~\\&|C|D|A|B|{TS}||ACK^A01^ACK|{ID}|P|2.5\rMSA|AR|R1\r", true},
    {"accept, invalid packet: still AA", AckMode::Accept,
     "MSH|^~\\&|A|B|C|D|20240101|ADT^A01\r", false, "Incomplete MSH fields",
     "MSH|^~\\&|C|D|A|B|{TS}||ACK|{ID}|P|2.3\rMSA|AA|\r", false},
    {"empty frame, accept", AckMode::Accept, "", false, "Missing MSH segment",
     "MSH|^~\\&|||||{TS}||ACK|{ID}|P|2.3\rMSA|AA|\r", false},
    {"empty frame, validate", AckMode::Validate, "", false, "Missing MSH segment",
     "MSH|^~\\&|||||{TS}||ACK|{ID}|P|2.3\rMSA|AE||Missing MSH segment\r", false},
    {"empty frame, reject", AckMode::Reject, "", false, "Missing MSH segment",
     "MSH|^~\\&|||||{TS}||ACK|{ID}|P|2.3\rMSA|AR|\r", false},
    {"text without MSH", AckMode::Accept, "PID|1||42\rhello", false, "Missing MSH segment",
     "MSH|^~\\&|||||{TS}||ACK|{ID}|P|2.3\rMSA|AA|\r", false},
    {"header of three letters only", AckMode::Accept, "MSH\rPID|1\r", false,
     "Missing MSH segment",
     "MSH|^~\\&|||||{TS}||ACK|{ID}|P|2.3\rMSA|AA|\r", false},
    {"empty encoding characters", AckMode::Accept, "MSH||A|B|C|D|x||ADT^A01|K1|P|2.3\r", true,
     "", "MSH|^~\\&|||||{TS}||ACK|{ID}|P|2.3\rMSA|AA|\r", false},
    {"three encoding characters, the field separator among the usual ones", AckMode::Validate,
     "MSH\\^~&\\A\\B\\C\\D\\x\\\\ADT^A01\\K2\\P\\2.5\r", false, "a\\b|c",
     "MSH|^~\\&|||||{TS}||ACK|{ID}|P|2.3\rMSA|AE||a\\E\\b\\F\\c\r", false},
    {"stand-in version escaped when the separator is a dot", AckMode::Accept,
     "MSH.^~\\&.A.B.C.D.x..ADT^A01.K3\r", true, "",
     "MSH.^~\\&.C.D.A.B.{TS}..ACK^A01.{ID}.P.2\\F\\3\rMSA.AA.K3\r", false},
    {"header after other text on its line", AckMode::Accept,
     "junk MSH|^~\\&|A|B|C|D|x||ADT^A02|J1|P|2.4\r", true, "",
     "MSH|^~\\&|C|D|A|B|{TS}||ACK^A02^ACK|{ID}|P|2.4\rMSA|AA|J1\r", false},
    {"segments separated by LF", AckMode::Accept,
     "MSH|^~\\&|A|B|C|D|x||ADT^A03|L1|P|2.4\nPID|1\n", true, "",
     "MSH|^~\\&|C|D|A|B|{TS}||ACK^A03^ACK|{ID}|P|2.4\rMSA|AA|L1\r", false},
    {"the first of two headers", AckMode::Accept,
     "MSH|^~\\&|A|B|C|D|x||ADT^A01|F1|P|2.5\rMSH|^~\\&|E|F|G|H|x||ADT^A02|F2|T|2.3\r", true, "",
     "MSH|^~\\&|C|D|A|B|{TS}||ACK^A01^ACK|{ID}|P|2.5\rMSA|AA|F1\r", true},
    {"no MSH-11 and MSH-12", AckMode::Accept, "MSH|^~\\&|A|B|C|D|x||ADT^A01|N1\r", true, "",
     "MSH|^~\\&|C|D|A|B|{TS}||ACK^A01|{ID}|P|2.3\rMSA|AA|N1\r", false},
    {"empty MSH-11 and MSH-12", AckMode::Accept, "MSH|^~\\&|A|B|C|D|x||ADT^A01|N2|||x\r", true,
     "", "MSH|^~\\&|C|D|A|B|{TS}||ACK^A01|{ID}|P|2.3\rMSA|AA|N2\r", false},
    {"version 2.10 is later than 2.9", AckMode::Validate,
     "MSH|^~\\&|A|B|C|D|x||ADT^A01|T1|P|2.10\r", false, "e",
     "MSH|^~\\&|C|D|A|B|{TS}||ACK^A01^ACK|{ID}|P|2.10\r"
     "MSA|AE|T1|e\rERR|||207^Application internal error^HL70357|E||||e\r", true},
    {"version 2.3.1 without a trigger event", AckMode::Accept,
     "MSH|^~\\&|A|B|C|D|x||ACK|T2|P|2.3.1\r", true, "",
     "MSH|^~\\&|C|D|A|B|{TS}||ACK^^ACK|{ID}|P|2.3.1\rMSA|AA|T2\r", false},
    {"version with components, copied whole", AckMode::Validate,
     "MSH|^~\\&|A|B|C|D|x||ORU^R01|T3|P^T|2.5^USA|\r", false, "e",
     "MSH|^~\\&|C|D|A|B|{TS}||ACK^R01^ACK|{ID}|P^T|2.5^USA\r"
     "MSA|AE|T3|e\rERR|||207^Application internal error^HL70357|E||||e\r", true},
    {"version that is not a number", AckMode::Validate,
     "MSH|^~\\&|A|B|C|D|x||ORU^R01|T4|P|v2.5\r", false, "e",
     "MSH|^~\\&|C|D|A|B|{TS}||ACK^R01|{ID}|P|v2.5\rMSA|AE|T4|e\r", true},
    {"Latin-1 text copied byte for byte", AckMode::Accept,
     "MSH|^~\\&|K\xd6Y|B|C|D|x||ADT^A01|\xe9\xff|P|2.4\r", true, "",
     "MSH|^~\\&|C|D|K\xd6Y|B|{TS}||ACK^A01^ACK|{ID}|P|2.4\rMSA|AA|\xe9\xff\r", true},
    {"fixed mode: the fixed answer", AckMode::Fixed,
     "MSH|^~\\&|A|B|C|D|x||ORU^R01|X1|T|2.5\r", false, "Parse error: x",
     "MSH|^~\\&|QUILLON|HOSPITAL|BRENNICK|ICU|{TS}||ACK^R01|{ID}|P|2.3\rMSA|AA|ACK", false},
    {"fixed mode, empty frame", AckMode::Fixed, "", false, "Missing MSH segment",
     "MSH|^~\\&|QUILLON|HOSPITAL|BRENNICK|ICU|{TS}||ACK^R01|{ID}|P|2.3\rMSA|AA|ACK", false},
};
// clang-format on

void addCaseColumns()
{
    QTest::addColumn<AckMode>("mode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("isValid");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("comparable");
    for (const Case &c : kCases) {
        QTest::newRow(c.name) << c.mode << QString::fromLatin1(c.message) << c.isValid
                              << QString::fromLatin1(c.error) << expand(c.expected) << c.comparable;
    }
}

// Reads an answer with python3-hl7 and, when asked, builds python3-hl7's own answer to the same
// message; prints both as JSON.
const char kPeerScript[] = R"(
import json, sys, hl7
case = json.loads(sys.stdin.read())
def fields(text):
    msg = hl7.parse(text)
    out = {'segments': [str(segment(0)) for segment in msg]}
    for key in ('MSH.3', 'MSH.4', 'MSH.5', 'MSH.6', 'MSH.9.1', 'MSH.11', 'MSH.12', 'MSA.1', 'MSA.2', 'MSA.3'):
        out[key] = msg[key]
    out['ERR.8'] = msg['ERR.8'] if 'ERR' in out['segments'] else None
    return out
result = {'ours': fields(case['answer'])}
if case['code']:
    result['theirs'] = fields(str(hl7.parse(case['message']).create_ack(ack_code=case['code'])))
print(json.dumps(result))
)";

} // namespace

class tst_AckBuilder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void modeTexts_data();
    void modeTexts();
    void modeTextRoundTrip();
    void bytes_data();
    void bytes();
    void frame_data();
    void frame();
    void packetVerdict_data();
    void packetVerdict();
    void versionOrder_data();
    void versionOrder();
    void realPeer_data();
    void realPeer();

private:
    QStringList python;
    bool pythonProbed = false;
};

void tst_AckBuilder::modeTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<AckMode>("mode");
    QTest::newRow("fixed") << "fixed" << AckMode::Fixed;
    QTest::newRow("accept") << "accept" << AckMode::Accept;
    QTest::newRow("validate") << "validate" << AckMode::Validate;
    QTest::newRow("reject") << "reject" << AckMode::Reject;
    QTest::newRow("empty") << "" << AckMode::Fixed;
    QTest::newRow("null") << QString() << AckMode::Fixed;
    QTest::newRow("another case") << "Accept" << AckMode::Fixed;
    QTest::newRow("upper case") << "REJECT" << AckMode::Fixed;
    QTest::newRow("trailing space") << "validate " << AckMode::Fixed;
    QTest::newRow("answer code") << "AE" << AckMode::Fixed;
    QTest::newRow("unknown word") << "strict" << AckMode::Fixed;
}

void tst_AckBuilder::modeTexts()
{
    QFETCH(QString, text);
    QFETCH(AckMode, mode);
    QCOMPARE(ackModeFromText(text), mode);
}

void tst_AckBuilder::modeTextRoundTrip()
{
    const AckMode modes[] = {AckMode::Fixed, AckMode::Accept, AckMode::Validate, AckMode::Reject};
    QStringList texts;
    for (const AckMode mode : modes) {
        QCOMPARE(ackModeFromText(ackModeText(mode)), mode);
        texts.append(ackModeText(mode));
    }
    QCOMPARE(texts, (QStringList {"fixed", "accept", "validate", "reject"}));
}

void tst_AckBuilder::bytes_data()
{
    addCaseColumns();
}

void tst_AckBuilder::bytes()
{
    QFETCH(AckMode, mode);
    QFETCH(QString, message);
    QFETCH(bool, isValid);
    QFETCH(QString, error);
    QFETCH(QByteArray, expected);
    QCOMPARE(AckBuilder::text(mode, message, isValid, error, kNow), expected);
}

void tst_AckBuilder::frame_data()
{
    addCaseColumns();
}

void tst_AckBuilder::frame()
{
    QFETCH(AckMode, mode);
    QFETCH(QString, message);
    QFETCH(bool, isValid);
    QFETCH(QString, error);
    QFETCH(QByteArray, expected);
    QCOMPARE(AckBuilder::frame(mode, message, isValid, error, kNow), "\x0b" + expected + "\x1c\r");
}

void tst_AckBuilder::packetVerdict_data()
{
    QTest::addColumn<AckMode>("mode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("expected");
    // The custom-separator message is invalid by the packet's own rule and answered in its
    // separators.
    QTest::newRow("custom separators, validate")
            << AckMode::Validate
            << "MSH#^~\\&#SND#SFAC#RCV#RFAC#20240311142530##ADT^A01#C77#P#2.5\r"
            << expand("MSH#^~\\&#RCV#RFAC#SND#SFAC#{TS}##ACK^A01^ACK#{ID}#P#2.5\r"
                      "MSA#AE#C77#Missing MSH segment\r"
                      "ERR###207^Application internal error^HL70357#E####Missing MSH segment\r");
    QTest::newRow("too few fields, validate")
            << AckMode::Validate << "MSH|^~\\&|A|B|C|D|x|ADT^A01\r"
            << expand("MSH|^~\\&|C|D|A|B|{TS}||ACK|{ID}|P|2.3\rMSA|AE||Incomplete MSH fields\r");
    QTest::newRow("valid, validate")
            << AckMode::Validate << "MSH|^~\\&|A|B|C|D|x||ADT^A01|G1|P|2.5\r"
            << expand("MSH|^~\\&|C|D|A|B|{TS}||ACK^A01^ACK|{ID}|P|2.5\rMSA|AA|G1\r");
    QTest::newRow("empty frame, fixed")
            << AckMode::Fixed << ""
            << expand("MSH|^~\\&|QUILLON|HOSPITAL|BRENNICK|ICU|{TS}||ACK^R01|{ID}|P|2.3\r"
                      "MSA|AA|ACK");
}

void tst_AckBuilder::packetVerdict()
{
    QFETCH(AckMode, mode);
    QFETCH(QString, message);
    QFETCH(QByteArray, expected);
    const Packet packet(Packet::formatTimestamp(kNow), QStringLiteral("TCP"),
                        QStringLiteral("127.0.0.1"), message);
    QCOMPARE(AckBuilder::frame(mode, packet, kNow), "\x0b" + expected + "\x1c\r");
}

void tst_AckBuilder::versionOrder_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("minimum");
    QTest::addColumn<bool>("atLeast");
    QTest::newRow("equal") << "2.5"
                           << "2.5" << true;
    QTest::newRow("2.10 after 2.9") << "2.10"
                                    << "2.9" << true;
    QTest::newRow("2.9 before 2.10") << "2.9"
                                     << "2.10" << false;
    QTest::newRow("2.10 after 2.3.1") << "2.10"
                                      << "2.3.1" << true;
    QTest::newRow("2.3 before 2.3.1") << "2.3"
                                      << "2.3.1" << false;
    QTest::newRow("2.3.0 before 2.3.1") << "2.3.0"
                                        << "2.3.1" << false;
    QTest::newRow("2.3.10 after 2.3.1") << "2.3.10"
                                        << "2.3.1" << true;
    QTest::newRow("2.4 after 2.3.1") << "2.4"
                                     << "2.3.1" << true;
    QTest::newRow("missing part counts as 0") << "2.5.0"
                                              << "2.5" << true;
    QTest::newRow("leading zero") << "2.05"
                                  << "2.5" << true;
    QTest::newRow("3 after 2.5") << "3"
                                 << "2.5" << true;
    QTest::newRow("2.4.9 before 2.5") << "2.4.9"
                                      << "2.5" << false;
    QTest::newRow("longer than any integer") << "2.100000000000000000000000000000"
                                             << "2.99999999999999999999" << true;
    QTest::newRow("empty") << ""
                           << "2.3.1" << false;
    QTest::newRow("letters") << "v2.5"
                             << "2.3.1" << false;
    QTest::newRow("empty part") << "2..5"
                                << "2.3.1" << false;
    QTest::newRow("trailing dot") << "2.5."
                                  << "2.3.1" << false;
}

void tst_AckBuilder::versionOrder()
{
    QFETCH(QString, version);
    QFETCH(QString, minimum);
    QFETCH(bool, atLeast);
    QCOMPARE(AckBuilder::versionAtLeast(version, minimum), atLeast);
}

void tst_AckBuilder::realPeer_data()
{
    addCaseColumns();
}

void tst_AckBuilder::realPeer()
{
    if (!pythonProbed) {
        python = hl7Python();
        pythonProbed = true;
    }
    if (python.isEmpty())
        QSKIP("python3 with python3-hl7 is not installed");

    QFETCH(AckMode, mode);
    QFETCH(QString, message);
    QFETCH(bool, isValid);
    QFETCH(QString, error);
    QFETCH(bool, comparable);
    const QByteArray answer = AckBuilder::text(mode, message, isValid, error, kNow);
    const QList<QByteArray> segments = answer.split('\r');

    const QString code = QString::fromLatin1(segments.value(1).mid(4, 2));
    const QJsonObject request {
            {"message", message},
            {"answer", QString::fromLatin1(answer)},
            {"code", comparable ? code : QString()},
    };
    QProcess peer;
    peer.start(python.first(), python.mid(1) + QStringList {"-c", kPeerScript});
    QVERIFY(peer.waitForStarted(30000));
    peer.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    peer.closeWriteChannel();
    QVERIFY(peer.waitForFinished(30000));
    QVERIFY2(peer.exitStatus() == QProcess::NormalExit && peer.exitCode() == 0,
             peer.readAllStandardError().constData());
    const QJsonObject result = QJsonDocument::fromJson(peer.readAllStandardOutput()).object();
    const QJsonObject ours = result.value("ours").toObject();

    // The peer sees the segments we wrote, in their order.
    QStringList ids;
    for (const QByteArray &segment : segments) {
        if (!segment.isEmpty())
            ids.append(QString::fromLatin1(segment.left(3)));
    }
    QStringList peerIds;
    for (const QJsonValue &id : ours.value("segments").toArray())
        peerIds.append(id.toString());
    QCOMPARE(peerIds, ids);
    QCOMPARE(ours.value("MSH.9.1").toString(), QStringLiteral("ACK"));
    QCOMPARE(ours.value("MSA.1").toString(), code);

    // The error text reads back unescaped, in MSA-3 and in ERR-8.
    if (mode == AckMode::Validate && !isValid) {
        QCOMPARE(ours.value("MSA.3").toString(), error);
        if (ids.contains("ERR"))
            QCOMPARE(ours.value("ERR.8").toString(), error);
    } else {
        QCOMPARE(ours.value("MSA.3").toString(), QString());
    }

    if (!comparable)
        return;
    const QJsonObject theirs = result.value("theirs").toObject();
    for (const char *key :
         {"MSH.3", "MSH.4", "MSH.5", "MSH.6", "MSH.9.1", "MSH.11", "MSH.12", "MSA.1", "MSA.2"}) {
        QVERIFY2(ours.value(key) == theirs.value(key),
                 qPrintable(QStringLiteral("%1: ours %2, python3-hl7 %3")
                                    .arg(key, ours.value(key).toString(),
                                         theirs.value(key).toString())));
    }
}

QTEST_GUILESS_MAIN(tst_AckBuilder)
#include "tst_ack_builder.moc"
