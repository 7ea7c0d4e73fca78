#include "mllp_framer.h"

#include <algorithm>

namespace {
constexpr char startByte = 0x0B;
constexpr char endByte = 0x1C;
// A buffer that was once large keeps its allocation after the bytes are consumed; beyond this
// much spare room it is given back.
constexpr qsizetype keptCapacity = qsizetype(64) * 1024;
} // namespace

MllpFramer::MllpFramer(qsizetype cap)
    : _cap(std::max<qsizetype>(cap, 1))
{ }

MllpFramer::Outcome MllpFramer::feed(QByteArrayView chunk, const MessageHandler &onMessage)
{
    Outcome outcome = _buffer.isEmpty() ? Outcome::Idle : Outcome::AwaitingFrame;
    if (chunk.isEmpty())
        return _processBuffer(onMessage);
    while (!chunk.isEmpty()) {
        const qsizetype room = _cap - _buffer.size();
        if (room <= 0) {
            clear();
            return Outcome::Overflow;
        }
        const qsizetype take = std::min(room, chunk.size());
        _buffer.append(chunk.first(take));
        chunk = chunk.sliced(take);
        outcome = _processBuffer(onMessage);
    }
    return outcome;
}

MllpFramer::Outcome MllpFramer::_processBuffer(const MessageHandler &onMessage)
{
    // Frames are cut from a moving read position and the consumed prefix is removed once at the
    // end, so that a chunk holding many frames costs one move of the remaining bytes.
    qsizetype pos = 0;
    const quint64 generation = _generation;
    Outcome outcome = Outcome::Idle;
    for (;;) {
        const qsizetype size = _buffer.size();
        if (pos >= size) {
            outcome = Outcome::Idle;
            break;
        }
        const qsizetype i = _buffer.indexOf(startByte, pos);
        if (i < 0) {
            if (size - pos >= 3 && QByteArrayView(_buffer).sliced(pos, 3) == "MSH") {
                outcome = Outcome::UnframedText;
                break;
            }
            // Bytes outside a frame that cannot be the start of unframed text are dropped.
            _skipped += size - pos;
            pos = size;
            outcome = Outcome::Idle;
            break;
        }
        const qsizetype j = _buffer.indexOf(endByte, std::max(i + 1, _endSearchFrom));
        if (j < 0 || j == size - 1) {
            _endSearchFrom = j < 0 ? size : j;
            outcome = Outcome::AwaitingFrame;
            break;
        }
        _endSearchFrom = 0;
        const QByteArray message = _buffer.mid(i + 1, j - i - 1);
        _noteFrame(i - pos, message.size(), _buffer[j + 1]);
        // The byte after the end byte is consumed whatever its value.
        pos = j + 2;
        if (onMessage)
            onMessage(message);
        if (_generation != generation)
            return Outcome::Idle;
    }
    if (pos >= _buffer.size()) {
        _buffer.clear();
        _endSearchFrom = 0;
    } else if (pos > 0) {
        _buffer.remove(0, pos);
        _endSearchFrom = std::max<qsizetype>(0, _endSearchFrom - pos);
        _releaseIfOversized();
    }
    return outcome;
}

QByteArray MllpFramer::takeAll()
{
    QByteArray all;
    all.swap(_buffer);
    _endSearchFrom = 0;
    _notes.clear();
    if (_skipped > 0)
        _notes.append({ByteNoteCode::SkippedBeforeText, -_skipped, _skipped});
    _skipped = 0;
    return all;
}

void MllpFramer::clear()
{
    _buffer = QByteArray();
    _endSearchFrom = 0;
    ++_generation;
    _skipped = 0;
    _notes.clear();
}

void MllpFramer::_noteFrame(qsizetype skippedHere, qsizetype messageSize, char afterEnd)
{
    // A clean frame leaves an empty list empty: nothing is allocated on that path.
    _notes.clear();
    const qsizetype skipped = _skipped + skippedHere;
    _skipped = 0;
    // Offsets count from the message's first byte: the start block stands at -1.
    if (skipped > 0)
        _notes.append({ByteNoteCode::SkippedBeforeStartBlock, -1 - skipped, skipped});
    if (afterEnd != '\r')
        _notes.append({ByteNoteCode::FrameEndWithoutCr, messageSize,
                       static_cast<unsigned char>(afterEnd)});
}

void MllpFramer::_releaseIfOversized()
{
    if (_buffer.capacity() - _buffer.size() > keptCapacity)
        _buffer.squeeze();
}
