/*
 * Tests MessageSplitter, which cuts a byte stream into messages that begin at lines starting with
 * "MSH". It leaves out and counts batch envelope lines (FHS, BHS, BTS, FTS) and lines outside any
 * message, and either turns every line end into CR or keeps the bytes as given. A caller feeds
 * chunks any number of times and then calls finish, which hands over the last buffered message.
 * The tests check that the one-shot static split and chunked feeding agree, that each message's
 * begin/end range splits back to the same bytes, that messages over the cap are counted and
 * skipped, and that a splitter can be fed again after finish.
 */
#include "models/message_splitter.h"

#include <QTest>

namespace {

using Lines = MessageSplitter::LineEnds;
using Messages = QList<QByteArray>;

// The splitter fed `text` in chunks of `size` bytes (0: whole).
MessageSplitter::Result fedInChunks(const QByteArray &text, Lines lineEnds, qsizetype size,
                                    qsizetype cap = MessageSplitter::defaultCap)
{
    // The cap bounds a message's size in bytes. Callers that do not pass one get defaultCap.
    MessageSplitter splitter(lineEnds, cap);
    MessageSplitter::Result result;
    // Only the bytes are collected here. The range fields are dropped, and the counters are read
    // from the splitter once everything has been fed.
    const MessageSplitter::Handler keep = [&](MessageSplitter::Message message) {
        result.messages.append(message.bytes);
    };
    // A size of zero or less means one chunk for the whole text. The max with 1 keeps the step
    // positive, so empty text skips the loop and only finish runs.
    if (size <= 0)
        size = std::max<qsizetype>(1, text.size());
    for (qsizetype at = 0; at < text.size(); at += size)
        splitter.feed(QByteArrayView(text).sliced(at, std::min(size, text.size() - at)), keep);
    // finish is required. A message with no later header, such as "MSH|a\nPID|1", reaches the
    // handler only here.
    splitter.finish(keep);
    result.strayLines = splitter.strayLines();
    result.batchLines = splitter.batchLines();
    result.oversizedMessages = splitter.oversizedMessages();
    return result;
}

} // namespace

class tst_MessageSplitter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void split_data();
    void split();
    // Reuses the split rows, so every case in split is also checked through its ranges.
    void rangesGiveTheMessageBack_data() { split_data(); }
    void rangesGiveTheMessageBack();
    void oversizedMessageLeftOut();
    void blankLinesPastCapOnlyMatterBeforeText();
    void feedsAgainAfterFinish();
};

void tst_MessageSplitter::split_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Lines>("lineEnds");
    QTest::addColumn<Messages>("messages");
    // The number of lines that belong to no message, such as text before the first header or after
    // a batch trailer.
    QTest::addColumn<qint64>("stray");
    // The number of envelope lines left out.
    QTest::addColumn<qint64>("batch");

    const Lines cr = Lines::ToCr;
    const Lines given = Lines::AsGiven;
    // ToCr rows: LF, CR LF and a lone CR each become one CR, and every emitted line ends in CR.
    QTest::newRow("LF becomes CR")
            << QByteArray("MSH|a\nPID|1\n") << cr << Messages {"MSH|a\rPID|1\r"} << 0LL << 0LL;
    QTest::newRow("CR LF becomes CR")
            << QByteArray("MSH|a\r\nPID|1\r\n") << cr << Messages {"MSH|a\rPID|1\r"} << 0LL << 0LL;
    QTest::newRow("CR stays") << QByteArray("MSH|a\rPID|1\r") << cr << Messages {"MSH|a\rPID|1\r"}
                              << 0LL << 0LL;
    QTest::newRow("mixed line ends") << QByteArray("MSH|a\r\nPID|1\nOBX|1\rNTE|x") << cr
                                     << Messages {"MSH|a\rPID|1\rOBX|1\rNTE|x\r"} << 0LL << 0LL;
    // LF followed by CR is not a pair, so it gives two breaks and an empty segment between them.
    QTest::newRow("LF CR is two line ends")
            << QByteArray("MSH|a\n\rPID|1") << cr << Messages {"MSH|a\r\rPID|1\r"} << 0LL << 0LL;
    QTest::newRow("last line without a line end gets CR")
            << QByteArray("MSH|a\nPID|1") << cr << Messages {"MSH|a\rPID|1\r"} << 0LL << 0LL;
    // Trailing lines that are empty or hold only spaces and tabs are dropped. The same lines
    // inside a message are kept, as the next rows show.
    QTest::newRow("trailing empty lines dropped") << QByteArray("MSH|a\nPID|1\n\n\r\n\n") << cr
                                                  << Messages {"MSH|a\rPID|1\r"} << 0LL << 0LL;
    QTest::newRow("trailing lines of spaces and tabs dropped")
            << QByteArray("MSH|a\nPID|1\n  \n\t \n ") << cr << Messages {"MSH|a\rPID|1\r"} << 0LL
            << 0LL;
    QTest::newRow("empty line inside a message kept")
            << QByteArray("MSH|a\n\n  \nPID|1\n") << cr << Messages {"MSH|a\r\r  \rPID|1\r"} << 0LL
            << 0LL;
    QTest::newRow("trailing spaces of a segment kept")
            << QByteArray("MSH|a  \nPID|1 \n") << cr << Messages {"MSH|a  \rPID|1 \r"} << 0LL
            << 0LL;
    QTest::newRow("two messages") << QByteArray("MSH|a\nPID|1\nMSH|b\nPID|2\n") << cr
                                  << Messages {"MSH|a\rPID|1\r", "MSH|b\rPID|2\r"} << 0LL << 0LL;
    QTest::newRow("blank lines between messages") << QByteArray("MSH|a\n\n\nMSH|b\n\n") << cr
                                                  << Messages {"MSH|a\r", "MSH|b\r"} << 0LL << 0LL;
    // FHS, BHS, BTS and FTS make 4 batch lines, none of them stray. BTS also ends message "MSH|b".
    QTest::newRow("batch envelope left out")
            << QByteArray("FHS|^~\\&|X\nBHS|^~\\&|X\nMSH|a\nPID|1\nMSH|b\nBTS|2\nFTS|1\n") << cr
            << Messages {"MSH|a\rPID|1\r", "MSH|b\r"} << 0LL << 4LL;
    // Only "# sample" counts as stray (1). The blank line after it is not counted.
    QTest::newRow("text before the first header is left out")
            << QByteArray("# sample\n\nMSH|a\n") << cr << Messages {"MSH|a\r"} << 1LL << 0LL;
    // After BTS, lines are stray until the next header, so PID counts 1 stray and BTS counts 1
    // batch line.
    QTest::newRow("text after a batch trailer is left out")
            << QByteArray("MSH|a\nBTS|1\nPID|x\n") << cr << Messages {"MSH|a\r"} << 1LL << 1LL;
    QTest::newRow("no header line")
            << QByteArray("PID|1\nOBX|1\n") << cr << Messages {} << 2LL << 0LL;
    QTest::newRow("empty text") << QByteArray() << cr << Messages {} << 0LL << 0LL;
    QTest::newRow("only line ends")
            << QByteArray("\n\r\n\r  \n") << cr << Messages {} << 0LL << 0LL;
    // The header match is case-sensitive and must begin at the first byte of the line.
    QTest::newRow("lower-case msh is no header")
            << QByteArray("msh|a\nMSH|b") << cr << Messages {"MSH|b\r"} << 1LL << 0LL;
    QTest::newRow("leading space: no header")
            << QByteArray(" MSH|a\nMSH|b") << cr << Messages {"MSH|b\r"} << 1LL << 0LL;
    // Three letters with no field separator after them still start a message.
    QTest::newRow("MSH alone on its line begins a message")
            << QByteArray("MSH\nPID|1") << cr << Messages {"MSH\rPID|1\r"} << 0LL << 0LL;
    QTest::newRow("MSH inside a line does not split")
            << QByteArray("MSH|a\nNTE|MSH|x\n") << cr << Messages {"MSH|a\rNTE|MSH|x\r"} << 0LL
            << 0LL;
    // "MS" is shorter than the header tag, so it counts as one stray line.
    QTest::newRow("a short line before the header")
            << QByteArray("MS\nMSH|a") << cr << Messages {"MSH|a\r"} << 1LL << 0LL;
    // Batch tags are case-sensitive too, so "bts" stays inside the message.
    QTest::newRow("lower-case batch line stays in the message")
            << QByteArray("MSH|a\nbts|1") << cr << Messages {"MSH|a\rbts|1\r"} << 0LL << 0LL;

    // AsGiven rows: bytes come out unchanged, including CR LF, trailing blank lines and a last
    // line with no line end.
    QTest::newRow("as given: LF kept")
            << QByteArray("MSH|a\nPID|1\n") << given << Messages {"MSH|a\nPID|1\n"} << 0LL << 0LL;
    QTest::newRow("as given: CR LF and trailing empty lines kept")
            << QByteArray("MSH|a\r\nPID|1\r\n\r\n") << given << Messages {"MSH|a\r\nPID|1\r\n\r\n"}
            << 0LL << 0LL;
    QTest::newRow("as given: two messages")
            << QByteArray("MSH|a\nMSH|b") << given << Messages {"MSH|a\n", "MSH|b"} << 0LL << 0LL;
    // Each CR LF pair stays with the line before it, so the break goes right before the next
    // "MSH".
    QTest::newRow("as given: CR LF before the next header")
            << QByteArray("MSH|a\r\nMSH|b\r\n") << given << Messages {"MSH|a\r\n", "MSH|b\r\n"}
            << 0LL << 0LL;
    QTest::newRow("as given: batch lines left out")
            << QByteArray("BHS|x\r\nMSH|a\r\nBTS|1\r\n") << given << Messages {"MSH|a\r\n"} << 0LL
            << 2LL;
    QTest::newRow("as given: text before the header left out")
            << QByteArray("junk\nMSH|a") << given << Messages {"MSH|a"} << 1LL << 0LL;
    QTest::newRow("as given: no header")
            << QByteArray("PID|1") << given << Messages {} << 1LL << 0LL;
}

void tst_MessageSplitter::split()
{
    QFETCH(QByteArray, text);
    QFETCH(Lines, lineEnds);
    QFETCH(Messages, messages);
    QFETCH(qint64, stray);
    QFETCH(qint64, batch);

    const MessageSplitter::Result whole = MessageSplitter::split(text, lineEnds);
    QCOMPARE(whole.messages, messages);
    QCOMPARE(whole.strayLines, stray);
    QCOMPARE(whole.batchLines, batch);
    // The default cap is large enough for every row, so no message may be skipped here.
    QCOMPARE(whole.oversizedMessages, 0);
    // The same in chunks of any size: a CR at the end of a chunk, its LF in the next.
    for (const qsizetype size : {1, 2, 3, 5, 7}) {
        const MessageSplitter::Result chunked = fedInChunks(text, lineEnds, size);
        QCOMPARE(chunked.messages, messages);
        QCOMPARE(chunked.strayLines, stray);
        QCOMPARE(chunked.batchLines, batch);
    }
}

void tst_MessageSplitter::rangesGiveTheMessageBack()
{
    QFETCH(QByteArray, text);
    QFETCH(Lines, lineEnds);
    QFETCH(Messages, messages);

    MessageSplitter splitter(lineEnds);
    QList<MessageSplitter::Message> found;
    const MessageSplitter::Handler keep = [&](MessageSplitter::Message m) {
        found.append(m);
    };
    // Feeding one byte at a time is the hardest case for keeping the offsets right across calls.
    for (char c : text)
        splitter.feed(QByteArrayView(&c, 1), keep);
    splitter.finish(keep);
    QCOMPARE(found.size(), messages.size());
    // Ranges are offsets into the whole fed stream. They must not overlap, must come in order, and
    // each must start at its "MSH".
    qint64 previousEnd = 0;
    for (const MessageSplitter::Message &message : found) {
        QVERIFY(message.begin >= previousEnd);
        QVERIFY(message.end <= text.size());
        QVERIFY(text.mid(message.begin).startsWith("MSH"));
        const QByteArray range = text.mid(message.begin, message.end - message.begin);
        // Splitting just the range again must give back exactly the emitted bytes, so the range
        // holds the whole message and nothing from its neighbours.
        QCOMPARE(MessageSplitter::split(range, lineEnds).messages, Messages {message.bytes});
        previousEnd = message.end;
    }
}

void tst_MessageSplitter::oversizedMessageLeftOut()
{
    // 65 bytes, over the cap of 32 used below. "MSH|a\n" and "MSH|b\n" fit.
    const QByteArray big = "MSH|" + QByteArray(60, 'x') + "\n";
    const QByteArray text = "MSH|a\n" + big + "MSH|b\n";
    for (const Lines lineEnds : {Lines::ToCr, Lines::AsGiven}) {
        for (const qsizetype size : {0, 1, 7}) {
            const MessageSplitter::Result result = fedInChunks(text, lineEnds, size, 32);
            QCOMPARE(result.messages.size(), 2);
            QVERIFY(result.messages.at(0).startsWith("MSH|a"));
            QVERIFY(result.messages.at(1).startsWith("MSH|b"));
            // The oversized message is counted, not handed over, and the next header starts a new
            // message as usual.
            QCOMPARE(result.oversizedMessages, 1);
        }
    }
}

void tst_MessageSplitter::blankLinesPastCapOnlyMatterBeforeText()
{
    // "MSH|a\n" plus 40 LFs comes to 46 bytes, past the cap of 32.
    const QByteArray blanks(40, '\n');
    // Dropped at the end of the message: nothing past the cap is sent.
    QCOMPARE(fedInChunks("MSH|a\n" + blanks + "MSH|b", Lines::ToCr, 3, 32).messages,
             Messages({"MSH|a\r", "MSH|b\r"}));
    // Followed by more of the message: it would be past the cap.
    const MessageSplitter::Result result =
            fedInChunks("MSH|a\n" + blanks + "PID|1\nMSH|b", Lines::ToCr, 3, 32);
    // A segment after the blanks makes them part of the message, which then passes the cap. It is
    // skipped and counted, and only "MSH|b" is left.
    QCOMPARE(result.messages, Messages {"MSH|b\r"});
    QCOMPARE(result.oversizedMessages, 1);
}

void tst_MessageSplitter::feedsAgainAfterFinish()
{
    // The default line ends turn breaks into CR, as the expected bytes below show.
    MessageSplitter splitter;
    QList<MessageSplitter::Message> found;
    const MessageSplitter::Handler keep = [&](MessageSplitter::Message m) {
        found.append(m);
    };
    splitter.feed("MSH|a\nPI", keep);
    // finish ends "PI" as a last line and gives it a CR, even though it arrived with no line end.
    splitter.finish(keep);
    splitter.feed("MSH|b\r", keep);
    splitter.finish(keep);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.at(0).bytes, QByteArray("MSH|a\rPI\r"));
    QCOMPARE(found.at(1).bytes, QByteArray("MSH|b\r"));
    // Offsets start again at 0 after finish: the 6 bytes of the second feed give begin 0 and end
    // 6.
    QCOMPARE(found.at(1).begin, 0);
    QCOMPARE(found.at(1).end, 6);
    // messageCount is not reset by finish, so it counts the messages from both rounds.
    QCOMPARE(splitter.messageCount(), 2);
}

QTEST_GUILESS_MAIN(tst_MessageSplitter)
#include "tst_message_splitter.moc"
