#pragma once

#include "models/byte_notes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>

// The byte-level reception logic of one TCP connection: collects the bytes that arrive, cuts MLLP
// frames (0x0B, message, 0x1C, one more byte) out of them and recognises unframed text that
// begins with "MSH". Holds no socket and no timer, so that it can be driven byte by byte in tests
// and by the fuzzer; the owner arms the idle timer and calls `takeAll` when it fires.
class MllpFramer
{
public:
    enum class Outcome {
        Idle,          // nothing left to wait for: the buffer is empty or its bytes were dropped
        AwaitingFrame, // a start byte was seen; waiting for the end byte and the byte after it
        UnframedText,  // the buffer holds unframed "MSH" text: (re)arm the idle flush
        Overflow, // the buffer would have grown past the cap: it was dropped, close the connection
    };

    // Called once per complete frame with the bytes between its start and end byte.
    using MessageHandler = std::function<void(const QByteArray &message)>;

    explicit MllpFramer(qsizetype cap);

    // Appends `chunk` and cuts every complete frame out of the buffer, calling `onMessage` for each
    // one in order before the next is cut. The buffer never holds more than the cap: a chunk is
    // taken in pieces that fit, and when a piece cannot fit even after cutting, the buffer is
    // dropped and Overflow returned.
    Outcome feed(QByteArrayView chunk, const MessageHandler &onMessage);

    // Everything buffered, as one message (the idle flush of unframed text); empties the buffer.
    QByteArray takeAll();

    // What the stream showed around the message last handed out: read it in the handler for a
    // frame, or after takeAll for unframed text. Bytes dropped since the previous message
    // (SkippedBeforeStartBlock, SkippedBeforeText) and an end byte followed by something other
    // than 0x0D (FrameEndWithoutCr). Empty for a clean stream; never changes what is cut.
    const QList<ByteNote> &notes() const { return _notes; }

    // Drops the buffer and its memory.
    void clear();

    qsizetype cap() const { return _cap; }
    qsizetype size() const { return _buffer.size(); }
    qsizetype capacity() const { return _buffer.capacity(); }
    bool isEmpty() const { return _buffer.isEmpty(); }

private:
    Outcome _processBuffer(const MessageHandler &onMessage);
    void _releaseIfOversized();
    void _noteFrame(qsizetype skippedHere, qsizetype messageSize, char afterEnd);

    QByteArray _buffer;
    qsizetype _cap;
    // Where the search for the end byte of a pending frame resumes, so that a large frame that
    // arrives in many chunks is scanned once, not once per chunk.
    qsizetype _endSearchFrom = 0;
    // Bumped by clear(): lets the cutting loop notice that a handler dropped the buffer.
    quint64 _generation = 0;
    // Bytes dropped since the last message was handed out, for its notes.
    qsizetype _skipped = 0;
    QList<ByteNote> _notes;
};
