/*
 * Checks MllpFramer, which cuts messages framed by a start byte and an end byte out of a
 * connection's byte stream. It holds unframed text that begins with MSH until an idle flush, and
 * it drops its buffer when the buffer passes a cap. Driver replays a list of steps: chunks go to
 * feed, and the UnframedText outcome arms the flush, while two marker values instead fire the
 * flush or end the connection. The rows of frames_data run through Driver. The other tests call
 * feed, takeAll, clear, size and capacity directly to pin down outcomes, the cap and memory
 * release.
 */
#include "services/listener_service.h"
#include "services/mllp_framer.h"
#include "support/frames.h"

#include <QTest>

namespace {

// Stand-ins for what happens around the framer on a real connection.
const QByteArray idle = QByteArrayLiteral("<300 ms of quiet>");
// In Driver::run this clears the framer and disarms the flush, so text buffered before it is never
// delivered, even by a later quiet.
const QByteArray peerEnds = QByteArrayLiteral("<peer ends the connection>");

// Drives a framer the way a connection does: chunks are fed, the idle flush fires when the
// framer asked for it and quiet follows, the end of the connection drops the buffer.
struct Driver
{
    // Defaults to the listener's per-connection cap so table rows see the same limit as a live
    // connection; the overflow tests build framers with a cap of 16 instead.
    explicit Driver(qsizetype cap = ListenerService::maxConnectionBuffer)
        : framer(cap)
    { }

    // Steps are handled strictly in order; a flush fires only at an idle marker, and only if a
    // feed returned UnframedText since the last flush or end of connection.
    void run(const QList<QByteArray> &steps)
    {
        for (const QByteArray &step : steps) {
            if (step == idle) {
                // An armed flush with an empty buffer adds nothing: for MSH|x followed by a whole
                // frame, the buffer is already empty when the quiet comes.
                if (flushArmed && !framer.isEmpty())
                    messages.append(framer.takeAll());
                // Disarmed after every idle marker, so a second quiet without new unframed text
                // yields no message.
                flushArmed = false;
            } else if (step == peerEnds) {
                framer.clear();
                flushArmed = false;
            } else {
                // The handler may run several times for one chunk, once per complete frame, in
                // arrival order.
                const auto outcome = framer.feed(
                        step, [this](const QByteArray &message) { messages.append(message); });
                outcomes.append(outcome);
                // Only UnframedText arms the flush; AwaitingFrame does not, which is why a start
                // byte without its end byte stays buffered through the quiet. Other outcomes never
                // reset the flag.
                if (outcome == MllpFramer::Outcome::UnframedText)
                    flushArmed = true;
            }
        }
    }

    MllpFramer framer;
    QList<QByteArray> messages;
    QList<MllpFramer::Outcome> outcomes;
    bool flushArmed = false;
};

// Splits the bytes into one-byte chunks, so framing is tested with a cut at every position.
QList<QByteArray> bytewise(const QByteArray &bytes)
{
    QList<QByteArray> chunks;
    for (char c : bytes)
        chunks.append(QByteArray(1, c));
    return chunks;
}

} // namespace

class tst_MllpFramer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frames_data();
    void frames();
    void bytesBeforeFlushStayBuffered();
    void handlerClearingStopsCutting();
    void overflowDropsBufferAndMemory();
    void manyFramesLargerThanCapInOneChunk();
    void frameOfExactlyCapFits();
    void unframedTextPastCapOverflows();
    void largeFrameMemoryGivenBack();
    void largeFrameInSmallChunks();
};

void tst_MllpFramer::frames_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QList<QByteArray>>("messages");
    // Compared with framer.size() after all steps have run.
    QTest::addColumn<qsizetype>("leftInBuffer");

    using Steps = QList<QByteArray>;
    using Messages = QList<QByteArray>;

    QTest::newRow("one frame") << Steps {frame("MSH|a")} << Messages {"MSH|a"} << qsizetype(0);
    QTest::newRow("two frames in one chunk") << Steps {frame("MSH|a") + frame("MSH|b")}
                                             << Messages {"MSH|a", "MSH|b"} << qsizetype(0);
    QTest::newRow("frame byte by byte")
            << bytewise(frame("MSH|a\rPID|1")) << Messages {"MSH|a\rPID|1"} << qsizetype(0);
    // The start byte, MSH|a and the end byte make 7 bytes, all held: the framer waits for one more
    // byte after the end byte before it hands the message over.
    QTest::newRow("chunk ends exactly at the end byte")
            << Steps {"\x0bMSH|a\x1c"} << Messages {} << qsizetype(7);
    QTest::newRow("end byte alone, then the byte after it")
            << Steps {"\x0bMSH|a\x1c", "\r"} << Messages {"MSH|a"} << qsizetype(0);
    // The byte after the end byte is taken whatever it is; the remaining junk neither starts with
    // MSH nor is framed, so it is dropped and nothing is left.
    QTest::newRow("any byte after the end byte is consumed")
            << Steps {"\x0bMSH|a\x1c", "Xjunk"} << Messages {"MSH|a"} << qsizetype(0);
    // The second start byte is eaten as the byte after the first end byte, so MSH|b with its end
    // byte arrives as unframed text; the flush then delivers it end byte included.
    QTest::newRow("trailing CR missing: next start byte is eaten, rest flushed as text")
            << Steps {"\x0bMSH|a\x1c", "\x0bMSH|b\x1c", idle} << Messages {"MSH|a", "MSH|b\x1c"}
            << qsizetype(0);
    QTest::newRow("trailing CR missing, both frames in one chunk")
            << Steps {"\x0bMSH|a\x1c\x0bMSH|b\x1c", idle} << Messages {"MSH|a", "MSH|b\x1c"}
            << qsizetype(0);
    // Later chunks join the held text because the buffer already begins with MSH; the three chunks
    // come out as one message at the quiet.
    QTest::newRow("unframed text in chunks, flushed once after quiet")
            << Steps {"MSH|^~\\&|A", "|B\r", "PID|1", idle} << Messages {"MSH|^~\\&|A|B\rPID|1"}
            << qsizetype(0);
    QTest::newRow("connection ended before the flush")
            << Steps {"MSH|a", peerEnds, idle} << Messages {} << qsizetype(0);
    QTest::newRow("noise before a start byte")
            << Steps {"noise\n\x0bMSH|a\x1c\r"} << Messages {"MSH|a"} << qsizetype(0);
    QTest::newRow("stray LF after a frame is dropped")
            << Steps {frame("MSH|a") + "\n", frame("MSH|b")} << Messages {"MSH|a", "MSH|b"}
            << qsizetype(0);
    QTest::newRow("empty frame") << Steps {"\x0b\x1c\r"} << Messages {""} << qsizetype(0);
    // 6 bytes plus 2 bytes stay held as 8; AwaitingFrame does not arm the flush, so the quiet
    // takes nothing.
    QTest::newRow("start byte without end keeps everything")
            << Steps {"\x0bMSH|a", "|b", idle} << Messages {} << qsizetype(8);
    // MS is too short to show MSH and is dropped; H|a then no longer starts with MSH and is
    // dropped too.
    QTest::newRow("first chunk shorter than three bytes is dropped, and the rest")
            << Steps {"MS", "H|a", idle} << Messages {} << qsizetype(0);
    QTest::newRow("lower-case msh is dropped")
            << Steps {"msh|a", idle} << Messages {} << qsizetype(0);
    QTest::newRow("leading space is dropped")
            << Steps {" MSH|a", idle} << Messages {} << qsizetype(0);
    // The complete frame is delivered and the held MSH|x is gone with it, so the flush armed by
    // the first chunk later finds an empty buffer.
    QTest::newRow("unframed text then a frame: only the frame")
            << Steps {"MSH|x", frame("MSH|y"), idle} << Messages {"MSH|y"} << qsizetype(0);
    // A start byte without an end byte joins the held text instead of replacing it, and the flush
    // hands over everything, partial frame included.
    QTest::newRow("flush takes a partial frame that arrived meanwhile")
            << Steps {"MSH|a", "\x0bMS", idle} << Messages {"MSH|a\x0bMS"} << qsizetype(0);
    QTest::newRow("Latin-1 bytes pass unchanged")
            << Steps {frame("MSH|M\xfcller\xff")} << Messages {"MSH|M\xfcller\xff"} << qsizetype(0);
    // What is left is the start byte, MSH|b and |c: 1 + 5 + 2 = 8 bytes.
    QTest::newRow("frame split inside, partial left waiting")
            << Steps {frame("MSH|a") + "\x0bMSH|b", "|c"} << Messages {"MSH|a"} << qsizetype(8);
}

void tst_MllpFramer::frames()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QList<QByteArray>, messages);
    QFETCH(qsizetype, leftInBuffer);

    // Default cap, that of a real connection.
    Driver driver;
    driver.run(steps);
    QCOMPARE(driver.messages, messages);
    QCOMPARE(driver.framer.size(), leftInBuffer);
}

void tst_MllpFramer::bytesBeforeFlushStayBuffered()
{
    MllpFramer framer(1024);
    QCOMPARE(framer.feed("MSH|a", {}), MllpFramer::Outcome::UnframedText);
    // Size counts the bytes held: MSH|a is 5.
    QCOMPARE(framer.size(), 5);
    // |b is accepted as a continuation only because the buffer already starts with MSH.
    QCOMPARE(framer.feed("|b", {}), MllpFramer::Outcome::UnframedText);
    QCOMPARE(framer.takeAll(), QByteArray("MSH|a|b"));
    QVERIFY(framer.isEmpty());
    // With an empty buffer, text that is neither framed nor starts with MSH is dropped and
    // reported as Idle.
    QCOMPARE(framer.feed("xyz", {}), MllpFramer::Outcome::Idle);
    QVERIFY(framer.isEmpty());
    QCOMPARE(framer.feed("\x0bMSH", {}), MllpFramer::Outcome::AwaitingFrame);
}

void tst_MllpFramer::handlerClearingStopsCutting()
{
    // A connection torn down while a message is being handled must not have the rest cut.
    MllpFramer framer(1024);
    QList<QByteArray> seen;
    framer.feed(frame("MSH|a") + frame("MSH|b"), [&](const QByteArray &message) {
        seen.append(message);
        // Clearing from inside the handler must stop the loop over the chunk: the second frame is
        // never delivered and the buffer stays empty.
        framer.clear();
    });
    QCOMPARE(seen, QList<QByteArray> {"MSH|a"});
    QVERIFY(framer.isEmpty());
}

void tst_MllpFramer::overflowDropsBufferAndMemory()
{
    MllpFramer framer(16);
    // 1 start byte + MSH| + 10 digits = 15 bytes, within the cap of 16.
    QCOMPARE(framer.feed("\x0bMSH|0123456789", {}), MllpFramer::Outcome::AwaitingFrame);
    QCOMPARE(framer.size(), 15);
    // 15 + 3 = 18 passes 16, so the whole buffer is dropped rather than trimmed.
    QCOMPARE(framer.feed("abc", {}), MllpFramer::Outcome::Overflow);
    QCOMPARE(framer.size(), 0);
    // Capacity 0 shows the memory itself was released, not just the size reset.
    QCOMPARE(framer.capacity(), 0);
    // Afterwards it takes frames again.
    QList<QByteArray> seen;
    // After an overflow the framer works as fresh.
    framer.feed(frame("MSH|z"), [&](const QByteArray &m) { seen.append(m); });
    QCOMPARE(seen, QList<QByteArray> {"MSH|z"});
}

void tst_MllpFramer::manyFramesLargerThanCapInOneChunk()
{
    // The chunk is far larger than 16 bytes, yet every frame comes out: the cap limits what stays
    // held after frames are cut, not the size of a chunk.
    MllpFramer framer(16);
    QByteArray chunk;
    for (int i = 0; i < 10; ++i)
        chunk += frame("MSH|" + QByteArray::number(i));
    QList<QByteArray> seen;
    QCOMPARE(framer.feed(chunk, [&](const QByteArray &m) { seen.append(m); }),
             MllpFramer::Outcome::Idle);
    QCOMPARE(seen.size(), 10);
    QCOMPARE(seen.last(), QByteArray("MSH|9"));
}

void tst_MllpFramer::frameOfExactlyCapFits()
{
    MllpFramer framer(16);
    // With the cap at 16, a 13-byte body fits and a 14-byte body overflows, so the cap counts the
    // framing bytes too.
    const QByteArray body(13, 'x');
    QList<QByteArray> seen;
    framer.feed(frame(body), [&](const QByteArray &m) { seen.append(m); });
    QCOMPARE(seen, QList<QByteArray> {body});

    MllpFramer tight(16);
    QCOMPARE(tight.feed(frame(QByteArray(14, 'x')), {}), MllpFramer::Outcome::Overflow);
    QVERIFY(tight.isEmpty());
}

void tst_MllpFramer::unframedTextPastCapOverflows()
{
    MllpFramer framer(16);
    // 14 bytes of unframed text fit under 16.
    QCOMPARE(framer.feed("MSH|0123456789", {}), MllpFramer::Outcome::UnframedText);
    // 14 + 10 = 24 passes the cap; unframed text is capped like a frame.
    QCOMPARE(framer.feed("0123456789", {}), MllpFramer::Outcome::Overflow);
    QVERIFY(framer.isEmpty());
}

void tst_MllpFramer::largeFrameMemoryGivenBack()
{
    MllpFramer framer(ListenerService::maxConnectionBuffer);
    const QByteArray big(8 * 1024 * 1024, 'x');
    QList<qsizetype> sizes;
    framer.feed(frame(big) + "\x0bMSH|next", [&](const QByteArray &m) { sizes.append(m.size()); });
    QCOMPARE(sizes, QList<qsizetype> {big.size()});
    // Left after cutting the big frame: the start byte plus MSH|next, 1 + 8 = 9 bytes.
    QCOMPARE(framer.size(), 9);
    // The capacity must fall below 1 MiB once the 8 MiB frame is gone, so one large message does
    // not keep its memory for the rest of the connection.
    QVERIFY2(framer.capacity() < 1024 * 1024, QByteArray::number(framer.capacity()).constData());
}

void tst_MllpFramer::largeFrameInSmallChunks()
{
    // Fed in small pieces, the end byte search resumes where it stopped.
    MllpFramer framer(ListenerService::maxConnectionBuffer);
    QByteArray bytes = frame(QByteArray(4 * 1024 * 1024, 'y'));
    QList<qsizetype> sizes;
    // std::min shortens the last slice to the bytes that remain.
    for (qsizetype at = 0; at < bytes.size(); at += 4096) {
        framer.feed(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(4096, bytes.size() - at)),
                    [&](const QByteArray &m) { sizes.append(m.size()); });
    }
    QCOMPARE(sizes, QList<qsizetype> {4 * 1024 * 1024});
    QVERIFY(framer.isEmpty());
}

// No application object is created; the framer needs no event loop.
QTEST_APPLESS_MAIN(tst_MllpFramer)
#include "tst_mllp_framer.moc"
