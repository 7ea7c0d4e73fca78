/*
 * Checks the byte notes that received HL7 data gets: flaws in segment breaks, byte-order marks,
 * control and NUL bytes, character sets, repeated MSH headers and the MLLP stream around a frame.
 * TCP rows feed chunks to an MllpFramer, flush unframed text after a quiet step, and compare each
 * packet's notes. UDP rows pair datagramNotes with Packet::receivedBytes. Further tests check
 * three things: the byte and Latin-1 text paths agree on every prefix, notes change no parsed
 * field or JSON export, and note texts are localized. A live ListenerService must attach the same
 * notes to its packets.
 */
#include "l10n/app_localizations.h"
#include "models/byte_notes.h"
#include "models/packet.h"
#include "services/diagnostics.h"
#include "services/listener_service.h"
#include "services/mllp_framer.h"

#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using Notes = QList<ByteNote>;

// QTest uses this overload to print ByteNote values when a QCOMPARE of notes fails;
// QTest::toString returns a new[]-allocated string that QTest frees after printing.
char *toString(const ByteNote &note)
{
    return QTest::toString(QStringLiteral("{%1, offset %2, value %3}")
                                   .arg(byteNoteKey(note.code))
                                   .arg(note.offset)
                                   .arg(note.value));
}

namespace {

// Marks a quiet pause in a list of TCP steps. receivedOverTcp compares each step with it and never
// feeds it to the framer, so a real chunk with these exact bytes would also be taken for a pause.
const QByteArray idle = QByteArrayLiteral("<300 ms of quiet>");

QByteArray framed(const QByteArray &message)
{
    // Wraps a message in an MLLP frame: start block 0x0B, the message, then end block 0x1C and CR.
    return '\x0b' + message + "\x1c\r";
}

// A header with MSH-18 set to `characterSet` (left out when empty).
QByteArray header(const QByteArray &characterSet = {})
{
    QByteArray line = "MSH|^~\\&|LAB|CITY|LIS|CITY|20261214130854||ORU^R01|CTRL1|P|2.5";
    // Six more separators move from MSH-12, the version 2.5, to MSH-18, so an empty argument
    // leaves the header ending at MSH-12.
    if (!characterSet.isEmpty())
        line += "||||||" + characterSet;
    return line;
}

const QByteArray pid = "PID|1||MRN100^^^CITY^MR||YILMAZ^AYSE||19750412|F";
const QByteArray obx = "OBX|1|NM|718-7^Hemoglobin^LN||13.5|g/dL|12-16|N|||F";

// A clean message: printable ASCII, CR between segments and at the end.
QByteArray clean()
{
    return header() + '\r' + pid + '\r' + obx + '\r';
}

// The value defaults to 0, which the rows use for notes that only mark a position.
ByteNote note(ByteNoteCode code, qsizetype offset, qsizetype value = 0)
{
    return {code, offset, value};
}

// The notes of every packet a TCP connection makes of `steps`, through the framer as the
// listener drives it.
QList<Notes> receivedOverTcp(const QList<QByteArray> &steps)
{
    // Built with ListenerService::maxConnectionBuffer so its buffer limit is the listener's
    // constant.
    MllpFramer framer(ListenerService::maxConnectionBuffer);
    QList<Notes> notes;
    // Runs for each message the framer completes and for a flushed unframed buffer. framer.notes()
    // is read at that moment, so each packet gets the stream notes gathered up to it, and the
    // packet adds the notes of its own bytes.
    auto make = [&](const QByteArray &message) {
        const auto packet =
                Packet::receivedBytes(QStringLiteral("t"), QStringLiteral("TCP"),
                                      QStringLiteral("127.0.0.1"), message, false, framer.notes());
        notes.append(packet->notes());
    };
    // Set only after a chunk the framer reports as unframed text; a pause then flushes what it
    // still buffers. Any pause clears the flag, so text that a later frame swallowed leaves
    // nothing to flush.
    bool flushArmed = false;
    for (const QByteArray &step : steps) {
        if (step == idle) {
            if (flushArmed && !framer.isEmpty())
                make(framer.takeAll());
            flushArmed = false;
            continue;
        }
        if (framer.feed(step, make) == MllpFramer::Outcome::UnframedText)
            flushArmed = true;
    }
    return notes;
}

Notes receivedOverUdp(const QByteArray &datagram)
{
    // Datagram-level notes from datagramNotes go in as stream notes, and the packet adds those of
    // the message itself.
    return Packet::receivedBytes(QStringLiteral("t"), QStringLiteral("UDP"),
                                 QStringLiteral("127.0.0.1"), datagram, false,
                                 datagramNotes(datagram))
            ->notes();
}

} // namespace

// Each private slot is a Qt Test function; a slot with a _data twin runs once per row the twin
// adds.
class tst_ByteNotes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tcpStreams_data();
    void tcpStreams();
    void datagrams_data();
    void datagrams();
    void bytesAndTextAgree_data();
    void bytesAndTextAgree();
    void notesChangeNoFieldOrExport();
    void texts_data();
    void texts();
    void listenerAttachesNotes();
};

void tst_ByteNotes::tcpStreams_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QList<Notes>>("notes");

    using Steps = QList<QByteArray>;
    using Packets = QList<Notes>;
    const QByteArray message = clean();
    // The header's length is the offset of the first segment break, which most expected offsets
    // below count from.
    const qsizetype headerEnd = header().size();

    // Clean streams: the fidelity of what most senders send.
    QTest::newRow("clean frame") << Steps {framed(message)} << Packets {{}};
    QTest::newRow("two clean frames in one chunk")
            << Steps {framed(message) + framed(message)} << Packets {{}, {}};
    // Feeding one byte per chunk must give the same single clean packet, so notes must not depend
    // on how the stream is cut.
    QTest::newRow("clean frame byte by byte") << [&] {
        Steps bytes;
        for (char c : framed(message))
            bytes.append(QByteArray(1, c));
        return bytes;
    }() << Packets {{}};
    // Unframed text becomes a packet only at the pause that follows it.
    QTest::newRow("clean unframed text") << Steps {message, idle} << Packets {{}};
    // A last segment with no terminator is not noted.
    QTest::newRow("clean, last segment without CR")
            << Steps {framed(header() + '\r' + pid)} << Packets {{}};
    QTest::newRow("clean with escapes, repetitions and subcomponents")
            << Steps {framed(header() + "\rNTE|1||Hb \\T\\ Hct~second&sub\\.br\\end\r")}
            << Packets {{}};
    // The literal is split where the next character would be read as one more hex digit of the
    // escape, as with 'e' after 0x9E.
    QTest::newRow("clean UTF-8 declared and valid")
            << Steps {framed(header("UNICODE UTF-8") +
                             "\rPID|1||||M\xc3\xbcller^\xc5\x9e"
                             "ebnem\r")}
            << Packets {{}};
    // High bytes raise no note here, where MSH-18 names a set other than UTF-8.
    QTest::newRow("clean Turkish declared as 8859/9")
            << Steps {framed(header("8859/9") + "\rPID|1||||\xdd\xfe\xfd\xf0\r")} << Packets {{}};
    QTest::newRow("clean header with another field separator")
            << Steps {framed("MSH!^~\\&!A!B!C!D!20260101!!ADT^A01!1!P!2.5\rPID!1\r")}
            << Packets {{}};
    // An empty frame still yields one packet, with no notes.
    QTest::newRow("clean empty frame") << Steps {"\x0b\x1c\r"} << Packets {{}};

    // Segment breaks.
    QTest::newRow("LF between segments") << Steps {framed(header() + '\n' + pid + '\n')}
                                         << Packets {{note(ByteNoteCode::LfBreaks, headerEnd)}};
    // Break notes point at the first break of that kind with value 0; here that is the CR of the
    // first CRLF, at headerEnd.
    QTest::newRow("CRLF between segments") << Steps {framed(header() + "\r\n" + pid + "\r\n")}
                                           << Packets {{note(ByteNoteCode::CrLfBreaks, headerEnd)}};
    // One CRLF is enough for a note: the CR after the header is fine, and the note points at the
    // final CRLF, headerEnd + 1 + pid.size().
    QTest::newRow("CR between segments, CRLF at the end")
            << Steps {framed(header() + '\r' + pid + "\r\n")}
            << Packets {{note(ByteNoteCode::CrLfBreaks, headerEnd + 1 + pid.size())}};
    // Mixed styles give one note per style, each at its own first break.
    QTest::newRow("LF and CRLF both")
            << Steps {framed(header() + '\n' + pid + "\r\n")}
            << Packets {{note(ByteNoteCode::LfBreaks, headerEnd),
                         note(ByteNoteCode::CrLfBreaks, headerEnd + 1 + pid.size())}};
    QTest::newRow("LF breaks in unframed text")
            << Steps {header() + '\n' + pid + '\n', idle}
            << Packets {{note(ByteNoteCode::LfBreaks, headerEnd)}};

    // Byte-order marks and control bytes.
    QTest::newRow("UTF-8 byte-order mark before the header")
            << Steps {framed("\xef\xbb\xbf" + message)}
            << Packets {{note(ByteNoteCode::ByteOrderMark, 0)}};
    // A mark after the first segment is noted at its own offset, headerEnd + 1, just past the CR.
    QTest::newRow("UTF-8 byte-order mark inside")
            << Steps {framed(header() + "\r\xef\xbb\xbf" + pid + '\r')}
            << Packets {{note(ByteNoteCode::ByteOrderMark, headerEnd + 1)}};
    // The UTF-16 little-endian mark 0xFF 0xFE is noted the same way, at offset 0.
    QTest::newRow("UTF-16 byte-order mark") << Steps {framed("\xff\xfe" + message)}
                                            << Packets {{note(ByteNoteCode::ByteOrderMark, 0)}};
    // The explicit length keeps the embedded NULs, where the C-string constructor would stop.
    // 'PID|1|' fills +1 to +6 after the CR, so the first NUL is at headerEnd + 7, and the value 2
    // counts both.
    QTest::newRow("NUL bytes") << Steps {framed(header() + QByteArray("\rPID|1|\0\0|x\r", 12))}
                               << Packets {{note(ByteNoteCode::NulBytes, headerEnd + 7, 2)}};
    // The tab is at headerEnd + 9, after CR and 'NTE|1||a'. Its value 3 counts tab, form feed and
    // DEL; the letter between them and the segment CR are not counted.
    QTest::newRow("tab, form feed and DEL")
            << Steps {framed(header() + "\rNTE|1||a\tb\x0c\x7f\r")}
            << Packets {{note(ByteNoteCode::ControlBytes, headerEnd + 9, 3)}};
    // NULs are noted apart from other control bytes: 0x01 at headerEnd + 5 and the NUL at
    // headerEnd + 7, each with count 1.
    QTest::newRow("NUL and other control bytes")
            << Steps {framed(header() + QByteArray("\rNTE|\x01|\0\r", 9))}
            << Packets {{note(ByteNoteCode::ControlBytes, headerEnd + 5, 1),
                         note(ByteNoteCode::NulBytes, headerEnd + 7, 1)}};

    // Character sets.
    const QByteArray utf8Header = header("UNICODE UTF-8");
    // Invalid UTF-8 under a declared UTF-8 is noted at the first bad byte with value 0. After the
    // CR and 'PID|1||||M', 0xFC sits at utf8Header.size() + 11.
    QTest::newRow("Latin-1 bytes while MSH-18 says UTF-8")
            << Steps {framed(utf8Header + "\rPID|1||||M\xfcller\r")}
            << Packets {{note(ByteNoteCode::InvalidUtf8, utf8Header.size() + 11)}};
    // A lead byte cut off by the end is invalid too. This frame has no final CR, so 0xC3 is the
    // last byte, at +8.
    QTest::newRow("truncated UTF-8 sequence at the end, MSH-18 UTF-8")
            << Steps {framed(utf8Header + "\rNTE|1||\xc3")}
            << Packets {{note(ByteNoteCode::InvalidUtf8, utf8Header.size() + 8)}};
    // MSH-18 is matched without regard to case, and the overlong form 0xC0 0xAF is noted at its
    // first byte.
    QTest::newRow("overlong UTF-8 form, MSH-18 utf-8 in lower case")
            << Steps {framed(header("unicode utf-8") + "\rNTE|1||\xc0\xaf\r")}
            << Packets {{note(ByteNoteCode::InvalidUtf8, header("unicode utf-8").size() + 8)}};
    // Only the first repetition of MSH-18 counts, so this message declares 8859/1 and 0xFC raises
    // no note.
    QTest::newRow("MSH-18 UTF-8 in a later repetition is not the declared set")
            << Steps {framed(header("8859/1~UNICODE UTF-8") + "\rPID|1||||M\xfcller\r")}
            << Packets {{}};
    // With no declared set, one note covers all high bytes: the offset of the first, 0xFC at
    // headerEnd + 11, and value 3 for 0xFC, 0xC7 and 0xF0.
    QTest::newRow("bytes above 0x7F and no MSH-18")
            << Steps {framed(header() +
                             "\rPID|1||||M\xfcller^\xc7"
                             "a\xf0"
                             "la\r")}
            << Packets {{note(ByteNoteCode::EightBitUndeclared, headerEnd + 11, 3)}};
    // MSH-18 here is a single space, which counts as undeclared. The space sits at headerEnd + 6,
    // the CR at +7 and 0xE9 at headerEnd + 15.
    QTest::newRow("bytes above 0x7F and an empty MSH-18")
            << Steps {framed(header() + "|||||| \rNTE|1||\xe9\r")}
            << Packets {{note(ByteNoteCode::EightBitUndeclared, headerEnd + 15, 1)}};
    // With no MSH segment, offsets still count from the first byte, so 0xE9 after 'NTE|1||' is at
    // 7.
    QTest::newRow("bytes above 0x7F and no header at all")
            << Steps {framed("NTE|1||\xe9\r")}
            << Packets {{note(ByteNoteCode::EightBitUndeclared, 7, 1)}};

    // Several headers.
    QTest::newRow("two messages in one frame")
            << Steps {framed(message + message)}
            << Packets {{note(ByteNoteCode::SeveralHeaders, message.size(), 2)}};
    // A header counts even when run straight onto the end of obx. The note points at the second
    // header, headerEnd + 1 + obx.size(), and its value 3 is the header count.
    QTest::newRow("three messages, the second run together with no break")
            << Steps {framed(header() + '\r' + obx + header() + '\r' + header())}
            << Packets {{note(ByteNoteCode::SeveralHeaders, headerEnd + 1 + obx.size(), 3)}};
    // Only MSH at the start of a segment counts as a header.
    QTest::newRow("MSH inside a field is no header")
            << Steps {framed(header() + "\rNTE|1||see MSH segment\r")} << Packets {{}};

    // The stream around the message.
    QTest::newRow("bytes before the start block")
            << Steps {"xyz" + framed(message)}
            << Packets {{note(ByteNoteCode::SkippedBeforeStartBlock, -4, 3)}};
    // Skipped bytes get negative offsets from the first message byte, with the start block at -1,
    // so 'xyz' in the row above starts at -4. Here the LF after the first frame's CR is noted on
    // the second packet, at -2.
    QTest::newRow("stray LF after the previous frame")
            << Steps {framed(message) + '\n' + framed(message)}
            << Packets {{}, {note(ByteNoteCode::SkippedBeforeStartBlock, -2, 1)}};
    // Skipped bytes add up across chunks: 'noise' and CRLF make 7 bytes, starting at -8.
    QTest::newRow("noise dropped in an earlier chunk counts too")
            << Steps {"noise", "\r\n", framed(message)}
            << Packets {{note(ByteNoteCode::SkippedBeforeStartBlock, -8, 7)}};
    // Unframed text cut short by a start block counts as skipped, 5 bytes at -6, and the pause
    // finds nothing left to flush.
    QTest::newRow("unframed text swallowed by a later frame")
            << Steps {"MSH|x", framed(message), idle}
            << Packets {{note(ByteNoteCode::SkippedBeforeStartBlock, -6, 5)}};
    // With no start block, the skipped run ends right at the text, so 4 bytes start at -4, under a
    // separate code.
    QTest::newRow("noise before unframed text")
            << Steps {"junk", message, idle}
            << Packets {{note(ByteNoteCode::SkippedBeforeText, -4, 4)}};
    // The note points at the end block, message.size() in message offsets, and its value is the
    // byte that came instead of CR.
    QTest::newRow("frame end followed by LF")
            << Steps {'\x0b' + message + "\x1c\n"}
            << Packets {{note(ByteNoteCode::FrameEndWithoutCr, message.size(), 0x0A)}};
    // The byte after an end block is taken in place of CR even when it is the next start block, so
    // the second message arrives unframed. Only the pause flushes it, and its trailing 0x1C at
    // message.size() is noted as a control byte.
    QTest::newRow("frame end followed by the next start block")
            << Steps {'\x0b' + message + "\x1c" + framed(message), idle}
            << Packets {{note(ByteNoteCode::FrameEndWithoutCr, message.size(), 0x0B)},
                        {note(ByteNoteCode::ControlBytes, message.size(), 1)}};
    // One packet carries five kinds of notes. Two LFs are skipped, a CRLF follows the header and
    // an LF follows pid. A second header sits at headerEnd + 3 + pid.size(), and a second 0x1C
    // comes in place of CR after the end block.
    QTest::newRow("everything at once")
            << Steps {"\n\n\x0b" + header() + "\r\n" + pid + '\n' + message + "\x1c\x1c"}
            << Packets {{note(ByteNoteCode::SkippedBeforeStartBlock, -3, 2),
                         note(ByteNoteCode::CrLfBreaks, headerEnd),
                         note(ByteNoteCode::LfBreaks, headerEnd + 2 + pid.size()),
                         note(ByteNoteCode::SeveralHeaders, headerEnd + 3 + pid.size(), 2),
                         note(ByteNoteCode::FrameEndWithoutCr,
                              headerEnd + 3 + pid.size() + message.size(), 0x1C)}};
}

void tst_ByteNotes::tcpStreams()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QList<Notes>, notes);
    QCOMPARE(receivedOverTcp(steps), notes);
}

void tst_ByteNotes::datagrams_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<Notes>("notes");

    QTest::newRow("clean") << clean() << Notes {};
    // In a datagram, 0x0B and 0x1C count as control bytes, value 2, while the CR after 0x1C is not
    // counted. A separate MllpInDatagram note points at the first of them.
    QTest::newRow("an MLLP frame") << framed(clean())
                                   << Notes {note(ByteNoteCode::ControlBytes, 0, 2),
                                             note(ByteNoteCode::MllpInDatagram, 0)};
    // An end block alone is noted the same way, at clean().size().
    QTest::newRow("an end byte only") << clean() + "\x1c\r"
                                      << Notes {note(ByteNoteCode::ControlBytes, clean().size(), 1),
                                                note(ByteNoteCode::MllpInDatagram, clean().size())};
    QTest::newRow("two messages") << clean() + clean()
                                  << Notes {note(ByteNoteCode::SeveralHeaders, clean().size(), 2)};
    // An empty datagram gives no notes.
    QTest::newRow("empty") << QByteArray() << Notes {};
}

void tst_ByteNotes::datagrams()
{
    QFETCH(QByteArray, datagram);
    QFETCH(Notes, notes);
    QCOMPARE(receivedOverUdp(datagram), notes);
}

void tst_ByteNotes::bytesAndTextAgree_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("clean") << clean();
    // The explicit length 12 keeps the NUL and the LF after it.
    QTest::newRow("everything") << QByteArray("\xef\xbb\xbf") + header("UNICODE UTF-8") +
                    QByteArray("\r\nNTE|\x01\x7f|\xfc\0\n", 12) + clean();
    QTest::newRow("short tails") << QByteArray("M\r\n\xc3");
    // Its prefixes end at many points inside the later headers and breaks, which the loop below
    // checks one by one.
    QTest::newRow("a header across a block boundary")
            << QByteArray(15, 'x') + "\rMSH|a\rMSH|b\r" + QByteArray(13, 'y') + "\nMSH|c";
}

void tst_ByteNotes::bytesAndTextAgree()
{
    // A packet made from a text reads its Latin-1 characters, the listener's packets their bytes
    // while decoding them. All must agree, also on the last bytes that do not fill a block.
    QFETCH(QByteArray, bytes);
    // Every prefix, from empty to the full row, is checked, so a multi-byte sequence, CRLF or
    // header cut at any byte is covered.
    for (qsizetype size = 0; size <= bytes.size(); ++size) {
        const QByteArray head = bytes.first(size);
        const QList<ByteNote> notes = messageNotes(head);
        QCOMPARE(messageNotes(QString::fromLatin1(head)), notes);
        // latin1WithNotes decodes and notes in one pass. Its text must equal plain Latin-1
        // decoding and its notes the separate scan.
        const NotedText noted = latin1WithNotes(head);
        QCOMPARE(noted.text, QString::fromLatin1(head));
        QCOMPARE(noted.notes, notes);
        // Packets built from the bytes and from their Latin-1 text must agree on data, notes,
        // validity, error and version.
        const auto packet = Packet::receivedBytes("t", "TCP", "10.0.0.1", head);
        const auto fromText = Packet::received("t", "TCP", "10.0.0.1", QString::fromLatin1(head));
        QCOMPARE(packet->rawData(), fromText->rawData());
        QCOMPARE(packet->notes(), fromText->notes());
        QCOMPARE(packet->isValid(), fromText->isValid());
        QCOMPARE(packet->errorMessage(), fromText->errorMessage());
        QCOMPARE(packet->version(), fromText->version());
    }
}

void tst_ByteNotes::notesChangeNoFieldOrExport()
{
    const QString text = QString::fromLatin1(header() + '\n' + pid + '\n');
    // Stream notes as the framer would give them: 2 bytes skipped before the start block, and LF
    // in place of CR after the end block, at the text length.
    const Notes stream {note(ByteNoteCode::SkippedBeforeStartBlock, -3, 2),
                        note(ByteNoteCode::FrameEndWithoutCr, text.size(), 0x0A)};
    const auto noted =
            Packet::received("2026-12-14 13:08:54.123", "TCP", "10.0.0.1", text, false, stream);
    Packet plain("2026-12-14 13:08:54.123", "TCP", "10.0.0.1", text);
    // The plain packet takes its version from its own text, so both versions come from the same
    // input.
    plain.setVersion(plain.extractVersion());

    QVERIFY(noted->hasNotes());
    // The LF breaks add a third note between the two stream notes, which stay first and last.
    QCOMPARE(noted->notes().size(), 3);
    QCOMPARE(noted->notes().first(), stream.first());
    QCOMPARE(noted->notes().last(), stream.last());
    QVERIFY(noted->isValid());
    QCOMPARE(noted->isValid(), plain.isValid());
    QCOMPARE(noted->errorMessage(), plain.errorMessage());
    QCOMPARE(noted->version(), plain.version());
    QCOMPARE(noted->rawData(), text);
    // The JSON export must not change with notes.
    QCOMPARE(noted->toJson().dump(), plain.toJson().dump());

    // In this UTF-16 literal each \x escape is one code unit, so the text holds the three
    // byte-order-mark bytes as Latin-1 characters, as text decoded from bytes would.
    const Packet invalid("t", "TCP", "10.0.0.1", QStringLiteral("\xef\xbb\xbfhello\n"));
    QVERIFY(invalid.hasNotes());
    QVERIFY(!invalid.isValid());
    // Notes do not replace the parse error: with no MSH the packet stays invalid.
    QCOMPARE(invalid.errorMessage(), QStringLiteral("Missing MSH segment"));
}

void tst_ByteNotes::texts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<ByteNote>("note");
    QTest::addColumn<QString>("text");

    // Break texts name the break style and do not show the offset.
    QTest::newRow("en LF") << "en" << note(ByteNoteCode::LfBreaks, 5)
                           << "Segments end with LF instead of CR";
    QTest::newRow("tr CRLF") << "tr" << note(ByteNoteCode::CrLfBreaks, 5)
                             << QString::fromUtf8("Segmentler CR yerine CRLF ile bitiyor");
    // The frame-end text shows the byte seen instead of CR, in hex.
    QTest::newRow("en frame end") << "en" << note(ByteNoteCode::FrameEndWithoutCr, 9, 0x0A)
                                  << "Frame end 0x1C followed by 0x0A instead of 0x0D";
    QTest::newRow("tr frame end")
            << "tr" << note(ByteNoteCode::FrameEndWithoutCr, 9, 0xBF)
            << QString::fromUtf8("Çerçeve sonu 0x1C'den sonra 0x0D yerine 0xBF geliyor");
    // Skipped-byte texts show the count, not the negative offset.
    QTest::newRow("en skipped") << "en" << note(ByteNoteCode::SkippedBeforeStartBlock, -4, 3)
                                << "Bytes skipped before the start block: 3";
    QTest::newRow("tr skipped") << "tr" << note(ByteNoteCode::SkippedBeforeText, -4, 4)
                                << QString::fromUtf8("Mesajdan önce atlanan baytlar: 4");
}

void tst_ByteNotes::texts()
{
    QFETCH(QString, locale);
    QFETCH(ByteNote, note);
    QFETCH(QString, text);
    QCOMPARE(byteNoteText(note, AppLocalizations(locale)), text);
}

void tst_ByteNotes::listenerAttachesNotes()
{
    Diagnostics diagnostics;
    ListenerService service(diagnostics);
    QList<std::shared_ptr<const Packet>> packets;
    service.packetStream()->subscribe(
            this, [&](const std::shared_ptr<const Packet> &packet) { packets.append(packet); });

    QString status;
    // Port 0 lets the system pick a free port, read back through boundPort(). The status callback
    // reports the outcome, and QTRY_VERIFY spins the event loop until it arrives.
    service.startTCP(QStringLiteral("127.0.0.1"), 0, [&](const QString &text) { status = text; });
    QTRY_VERIFY(!status.isEmpty());
    QVERIFY2(status.startsWith(u"TCP listening"), qPrintable(status));
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, service.boundPort());
    QVERIFY(peer.waitForConnected(5000));
    const QByteArray message = header() + '\n' + pid;
    // The LF after the first end block is taken in place of its CR, so it is not counted as
    // skipped before the second frame, which stays clean.
    peer.write("xy\x0b" + message + "\x1c\n" + framed(clean()));
    QTRY_COMPARE(packets.size(), 2);
    // message ends with pid and no break, so its only LF is at header().size() and the end block
    // is at message.size().
    QCOMPARE(packets[0]->notes(),
             (Notes {note(ByteNoteCode::SkippedBeforeStartBlock, -3, 2),
                     note(ByteNoteCode::LfBreaks, header().size()),
                     note(ByteNoteCode::FrameEndWithoutCr, message.size(), 0x0A)}));
    QVERIFY(!packets[1]->hasNotes());
    peer.abort();
    service.stop();

    status.clear();
    // The same packets list keeps collecting, so the datagram's packet is the third.
    service.startUDP(QStringLiteral("127.0.0.1"), 0, [&](const QString &text) { status = text; });
    QTRY_VERIFY(!status.isEmpty());
    QVERIFY2(status.startsWith(u"UDP listening"), qPrintable(status));
    QUdpSocket sender;
    const QByteArray datagram = framed(clean());
    QCOMPARE(sender.writeDatagram(datagram, QHostAddress::LocalHost, service.boundPort()),
             datagram.size());
    QTRY_COMPARE(packets.size(), 3);
    // The listener's notes for the datagram must match receivedOverUdp, which ties that helper to
    // the real UDP path.
    QCOMPARE(packets[2]->notes(), receivedOverUdp(datagram));
    QVERIFY(packets[2]->notes().contains(note(ByteNoteCode::MllpInDatagram, 0)));
    service.stop();
}

// Runs the tests with a QCoreApplication and no GUI; the sockets and the QTRY macros need its
// event loop.
QTEST_GUILESS_MAIN(tst_ByteNotes)
#include "tst_byte_notes.moc"
