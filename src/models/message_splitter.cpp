/*
 * Splits a byte stream into HL7 messages one line at a time. feed scans each chunk for CR and LF
 * and sends each stretch of line bytes through _take. Once a line's first three bytes (or its end)
 * are known, _classify decides whether the line opens a message, is a batch line, or continues the
 * current message or the outside. _endLine closes each line, and _append builds the message,
 * holding trailing blank lines in _blank and discarding a message that passes the cap. _endMessage
 * hands each finished message, with its byte range, to the handler. All line state lives in
 * members, so a line, a CR LF pair or a message may span any number of feed calls.
 */
#include "models/message_splitter.h"

#include <algorithm>
#include <utility>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Gives the index of the first byte that is neither space nor tab, or -1 when every byte is blank
// or the view is empty; callers read -1 as a blank stretch.
qsizetype firstNonBlank(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (!isBlank(bytes[i]))
            return i;
    }
    return -1;
}

// Compares the exact bytes given, case-sensitively, so a head shorter than three bytes never
// matches.
bool isBatchLine(QByteArrayView head)
{
    return head == "FHS" || head == "BHS" || head == "BTS" || head == "FTS";
}

} // namespace

// The cap is raised to at least one byte, so the size checks in _append always have a positive
// limit.
MessageSplitter::MessageSplitter(LineEnds lineEnds, qsizetype cap)
    : _lineEnds(lineEnds)
    , _cap(std::max<qsizetype>(cap, 1))
{ }

void MessageSplitter::feed(QByteArrayView chunk, const Handler &onMessage)
{
    const char *data = chunk.data();
    const qsizetype size = chunk.size();
    qsizetype i = 0;
    while (i < size) {
        if (_afterCr) {
            _afterCr = false;
            // The LF of a CR LF pair is skipped only when line ends become CR. That LF may arrive
            // in a later chunk than its CR, which is why _afterCr is kept across calls. As given,
            // the LF instead ends an empty line that keeps it as its terminator.
            if (_lineEnds == LineEnds::ToCr && data[i] == '\n') {
                ++i;
                ++_position;
                _lineStart = _position;
                continue;
            }
        }
        qsizetype j = i;
        while (j < size && data[j] != '\r' && data[j] != '\n')
            ++j;
        if (j > i) {
            _take(chunk.sliced(i, j - i));
            // Classifying as soon as three bytes are held lets the rest of a long line go straight
            // to its destination instead of piling up in _head.
            if (_line == Line::Head && _head.size() >= 3)
                _classify(onMessage);
            // What is left of the segment after the head went to the line's destination.
            _position += j - i;
        }
        // No line end in this chunk: the line goes on in the next chunk, in the state it has now.
        if (j == size)
            break;
        // A line shorter than three bytes is classified only at its end, from what it holds.
        if (_line == Line::Head)
            _classify(onMessage);
        _endLine(chunk.sliced(j, 1));
        ++_position;
        _lineStart = _position;
        _afterCr = data[j] == '\r';
        i = j + 1;
    }
}

void MessageSplitter::finish(const Handler &onMessage)
{
    // An unterminated last line is closed here; in ToCr mode _endLine still gives it a CR, while
    // as given it gets no terminator.
    if (_line != Line::Head || !_head.isEmpty()) {
        if (_line == Line::Head)
            _classify(onMessage);
        _endLine(QByteArrayView());
    }
    // The end of the input becomes the end offset of the last message.
    _lineStart = _position;
    _endMessage(onMessage);
    _reset();
}

void MessageSplitter::_take(QByteArrayView bytes)
{
    switch (_line) {
    case Line::Head:
        // Held until the line's first three bytes (or its end) tell where it goes.
        _head.append(bytes);
        return;
    case Line::Message:
        _append(bytes);
        return;
    case Line::Outside:
        // Outside bytes are dropped; only whether the line holds a non-blank byte is kept, for the
        // stray count.
        if (_lineBlank && firstNonBlank(bytes) >= 0)
            _lineBlank = false;
        return;
    }
}

void MessageSplitter::_classify(const Handler &onMessage)
{
    const QByteArray head = std::exchange(_head, QByteArray());
    const QByteArrayView start = QByteArrayView(head).first(std::min<qsizetype>(3, head.size()));
    // A new MSH line ends any open message, and that message's end offset becomes this line's
    // start.
    if (start == "MSH") {
        _endMessage(onMessage);
        _inMessage = true;
        _messageBegin = _lineStart;
        _line = Line::Message;
    } else if (isBatchLine(start)) {
        _endMessage(onMessage);
        _lineIsBatch = true;
        _line = Line::Outside;
    } else {
        // Any other line continues the open message, or is outside when none is open, as before
        // the first MSH line or after a batch line.
        _line = _inMessage ? Line::Message : Line::Outside;
    }
    // The whole held head, which may be longer than three bytes, is taken again now that _line
    // names its destination, so no byte is lost.
    _take(head);
}

void MessageSplitter::_endLine(QByteArrayView terminator)
{
    if (_line == Line::Message) {
        // As given, the line's own terminator (CR or LF, empty at the end of the input) is kept;
        // otherwise every message line ends with CR.
        if (_lineEnds == LineEnds::AsGiven)
            _append(terminator);
        else
            _append("\r");
    } else if (_lineIsBatch) {
        ++_batchLines;
    } else if (!_lineBlank) {
        ++_strayLines;
    }
    _line = Line::Head;
    _lineBlank = true;
    _lineIsBatch = false;
}

void MessageSplitter::_append(QByteArrayView bytes)
{
    if (_oversizedNow || bytes.isEmpty())
        return;
    // In ToCr mode, the bytes of a line with no text yet, and its CR, go to _blank. They reach
    // _message only when text follows, so blank lines at the end of a message vanish.
    if (_lineEnds == LineEnds::ToCr && _lineBlank) {
        // A blank line is held back until text follows it in the same message.
        const bool lineEnd = bytes.size() == 1 && bytes[0] == '\r';
        const qsizetype text = lineEnd ? -1 : firstNonBlank(bytes);
        if (text < 0) {
            if (_blankOverflowed)
                return;
            // Example: with a cap of 10 and a message of 6 bytes, a blank line's four spaces are
            // held (6+4=10), but its CR would make 11. The blanks are then dropped and flagged,
            // and the message is still given if no text follows.
            if (_message.size() + _blank.size() + bytes.size() > _cap) {
                _blankOverflowed = true;
                _blank = QByteArray();
                return;
            }
            _blank.append(bytes);
            return;
        }
        _lineBlank = false;
        // Text after blanks that already passed the cap means the whole message passes it.
        if (_blankOverflowed) {
            _oversizedNow = true;
            _message = QByteArray();
            _blank = QByteArray();
            return;
        }
        if (!_blank.isEmpty()) {
            _message.append(_blank);
            _blank.clear();
        }
    } else if (_lineEnds == LineEnds::AsGiven && _lineBlank) {
        _lineBlank = false;
    }
    // Past the cap, the message is discarded at once and every later append is ignored until
    // _endMessage counts it, so at most cap bytes are ever held.
    if (_message.size() + bytes.size() > _cap) {
        _oversizedNow = true;
        _message = QByteArray();
        _blank = QByteArray();
        return;
    }
    _message.append(bytes);
}

void MessageSplitter::_endMessage(const Handler &onMessage)
{
    if (!_inMessage)
        return;
    if (_oversizedNow) {
        ++_oversized;
    } else {
        ++_messages;
        if (onMessage)
            onMessage({std::exchange(_message, QByteArray()), _messageBegin, _lineStart});
    }
    _message = QByteArray();
    _blank = QByteArray();
    _blankOverflowed = false;
    _oversizedNow = false;
    _inMessage = false;
}

void MessageSplitter::_reset()
{
    _line = Line::Head;
    _head.clear();
    _lineStart = 0;
    _lineBlank = true;
    _lineIsBatch = false;
    _afterCr = false;
    _position = 0;
}

MessageSplitter::Result MessageSplitter::split(QByteArrayView text, LineEnds lineEnds,
                                               qsizetype cap)
{
    // Feeds the whole text as one chunk and collects only the message bytes; the offsets are not
    // kept.
    MessageSplitter splitter(lineEnds, cap);
    Result result;
    const Handler collect = [&result](Message message) {
        result.messages.append(std::move(message.bytes));
    };
    splitter.feed(text, collect);
    splitter.finish(collect);
    result.strayLines = splitter.strayLines();
    result.batchLines = splitter.batchLines();
    result.oversizedMessages = splitter.oversizedMessages();
    return result;
}
