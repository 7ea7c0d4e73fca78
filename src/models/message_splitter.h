#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>

// Cuts text into the HL7 messages to send: a new message begins at each line that starts with
// "MSH"; lines that start with a batch header or trailer ("FHS", "BHS", "BTS", "FTS") end the
// message before them and are left out, like any line outside a message. A line ends at CR, LF
// or CR LF.
//
// With line ends made CR (the default), every line of a message ends with CR, the last one too,
// and the blank lines (empty, or spaces and tabs only) at the end of a message are dropped. As
// given, a message is the input's bytes from the start of its MSH line to the start of the next
// line that begins a message or a batch line, unchanged.
//
// Takes the input in chunks of any size, so that a file is read as it is sent; holds at most one
// message. A message larger than the cap is left out and counted, not cut short.
class MessageSplitter
{
public:
    enum class LineEnds {
        ToCr,    // CR, LF and CR LF become CR; blank lines at the end of a message dropped
        AsGiven, // the bytes exactly as given
    };

    // One message, and where it stands in the whole input: the byte range from the start of its
    // MSH line to the start of the line that ended it (or the end of the input), blank lines
    // included. Splitting that range alone gives the same message back.
    struct Message
    {
        QByteArray bytes;
        qint64 begin = 0;
        qint64 end = 0;
    };
    using Handler = std::function<void(Message message)>;

    // No receiver takes more than this in one frame (the listener's own cap).
    static constexpr qsizetype defaultCap = qsizetype(64) * 1024 * 1024;

    explicit MessageSplitter(LineEnds lineEnds = LineEnds::ToCr, qsizetype cap = defaultCap);

    // Takes the next bytes of the input; `onMessage` gets each message that is complete, in
    // order.
    void feed(QByteArrayView chunk, const Handler &onMessage);
    // The input has ended: gives the last message, if any. The splitter can then be fed anew as
    // a new input (counts and offsets start again).
    void finish(const Handler &onMessage);

    // Messages given so far.
    qint64 messageCount() const { return _messages; }
    // Lines that are neither in a message, nor blank, nor batch lines: text before the first MSH
    // line or after a batch line.
    qint64 strayLines() const { return _strayLines; }
    // Batch header and trailer lines left out.
    qint64 batchLines() const { return _batchLines; }
    // Messages left out because they were larger than the cap.
    qint64 oversizedMessages() const { return _oversized; }

    // The whole text at once.
    struct Result
    {
        QList<QByteArray> messages;
        qint64 strayLines = 0;
        qint64 batchLines = 0;
        qint64 oversizedMessages = 0;
    };
    static Result split(QByteArrayView text, LineEnds lineEnds = LineEnds::ToCr,
                        qsizetype cap = defaultCap);

private:
    // Where the bytes of the current line go.
    enum class Line {
        Head,    // its first bytes, not yet enough to know what it is
        Message, // a line of the current message
        Outside, // outside any message: dropped
    };

    void _take(QByteArrayView bytes);
    void _classify(const Handler &onMessage);
    void _endLine(QByteArrayView terminator);
    void _endMessage(const Handler &onMessage);
    void _append(QByteArrayView bytes);
    void _reset();

    LineEnds _lineEnds;
    qsizetype _cap;
    Line _line = Line::Head;
    QByteArray _head; // the first (up to three) bytes of the current line
    qint64 _lineStart = 0;
    bool _lineBlank = true;
    bool _lineIsBatch = false;
    bool _afterCr = false; // the last byte was a CR: an LF right after it belongs to it

    bool _inMessage = false;
    QByteArray _message;
    qint64 _messageBegin = 0;
    // Blank lines of the current message not yet known to be followed by more text.
    QByteArray _blank;
    bool _blankOverflowed = false;
    bool _oversizedNow = false;

    qint64 _position = 0;
    qint64 _messages = 0;
    qint64 _strayLines = 0;
    qint64 _batchLines = 0;
    qint64 _oversized = 0;
};
