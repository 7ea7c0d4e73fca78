/*
 * Reads the program's history files back into packets from a QIODevice, a megabyte at a time. open
 * accepts only a regular file that opens read-only and is not sequential. detect peeks at the
 * first bytes without consuming them to choose text or JSON, and read then hands the same device
 * to TextReader or readJson. TextReader decodes UTF-8 into a QString buffer and cuts entries at
 * their "---" marks; readJson feeds nlohmann's SAX parser through DeviceBuffer, with JsonReader
 * collecting each top-level object's members. Either way each packet's text must hold only U+0000
 * to U+00FF, packets go to the sink one by one until it returns false, and a failure names the
 * line, byte or packet where it was found.
 */
#include "services/history_import.h"

#include "models/packet.h"
#include "services/history_database.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <streambuf>
#include <string>

namespace HistoryImport {

namespace {

// Each device read asks for this many bytes (one MiB), and TextReader drops consumed text only
// once more than this many characters of it have piled up.
constexpr qint64 chunkBytes = qint64(1024) * 1024;

// A packet's text must be bytes: every character one of U+0000 to U+00FF. Returns the first that
// is not, or 0.
char32_t firstNonByte(const QString &text)
{
    // QString holds UTF-16, so any character above U+00FF shows as a code unit above 0xFF; a
    // surrogate is only half of a character beyond U+FFFF, so U+FFFD is reported instead of the
    // half. Example: "é" (U+00E9) passes, "€" gives 0x20AC. A returned 0 cannot be mistaken for a
    // found character, since U+0000 passes.
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return c.isSurrogate() ? 0xFFFD : c.unicode();
    }
    return 0;
}

QString codePoint(char32_t c)
{
    // Hexadecimal in capitals, padded to four digits: 0x20AC gives "U+20AC", 0x100 gives "U+0100".
    return QStringLiteral("U+") + QString::number(quint32(c), 16).toUpper().rightJustified(4, u'0');
}

// Where the first byte that cannot be UTF-8 stands in `bytes`, or -1. Continuation bytes at the
// start may end a character that the previous piece began.
qsizetype firstInvalidUtf8(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    // At most three are skipped, the most a four-byte character can leave for the next piece when
    // the piece was cut right after its lead byte.
    while (at < size && at < 3 && (data[at] & 0xC0) == 0x80)
        ++at;
    while (at < size) {
        const unsigned char lead = data[at];
        int follow = 0;
        // low and high bound only the first byte after the lead; every later one must be 0x80 to
        // 0xBF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            ++at;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            // After E0 the next byte must be A0 or more, since smaller is overlong; after ED at
            // most 9F, which keeps out the surrogates. Example: E2 82 AC ("€") passes, ED A0 80
            // fails at its lead.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            // After F0 at least 90, since smaller is overlong; after F4 at most 8F, which stops at
            // U+10FFFF. Leads F5 and above, and stray continuation bytes, fall to the else branch.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return at;
        }
        for (int i = 1; i <= follow; ++i) {
            // A character cut off by the piece's end is not counted as invalid here.
            if (at + i >= size)
                return -1; // the next piece may finish it
            const unsigned char next = data[at + i];
            if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
                return at;
        }
        at += follow + 1;
    }
    return -1;
}

// The text files: entries "[" time "] " protocol " from " address "\n" text "\n---\n", joined by
// "\n" (the export) or each followed by "\n" (the auto-log). A text may itself hold "\n---\n":
// an entry ends only where that is followed by the file's end or a blank line and the next
// entry's header.
class TextReader
{
public:
    // Holds references only, so the device and the sink must outlive run().
    TextReader(QIODevice &device, const Sink &sink)
        : _device(device)
        , _sink(sink)
    { }

    // Each pass of the loop takes one entry from _start: it buffers the whole header line, matches
    // it, finds the "---" mark that ends the entry, checks the text and hands the packet to the
    // sink. The result is the number of packets handed over.
    Outcome<qint64> run()
    {
        for (;;) {
            // What was read is dropped now and then, not after every entry.
            if (_start > chunkBytes) {
                // Only here, before any position for the entry is taken, may the buffer shift;
                // _start moves back to 0 with it.
                _buffer.remove(0, _start);
                _start = 0;
            }
            // The header line, whole.
            while (_buffer.indexOf(u'\n', _start) < 0 && !_atEnd) {
                if (const auto failed = _fill())
                    return *failed;
            }
            // The file ends cleanly only when every character has been consumed; any leftover text
            // fails at the header check below.
            if (_start == _buffer.size() && _atEnd)
                return Outcome<qint64>::success(_count);
            // Anchored at _start, so the header must begin exactly where the previous entry ended.
            const QRegularExpressionMatch header = _header(_start);
            if (!header.hasMatch())
                return _failure(QStringLiteral(
                        "expected an entry header \"[time] protocol from address\""));
            if (!HistoryDatabase::parseTimestamp(header.capturedView(1)))
                return _failure(QStringLiteral("%1 is not a time").arg(header.captured(1)));
            // body is the entry's first text character; end, where its text stops, and next, where
            // the following entry begins, stay unknown until a mark is accepted.
            const qsizetype body = header.capturedEnd(0);
            qsizetype end = -1;
            qsizetype next = 0;
            qsizetype from = body;
            while (end < 0) {
                const qsizetype mark = _buffer.indexOf(u"\n---\n", from);
                if (mark < 0) {
                    if (_atEnd)
                        return _failure(QStringLiteral("the entry does not end with \"---\""));
                    // While no mark is in sight, the entry is refused once more than
                    // maxPacketChars plus 8 characters follow its header, so one entry cannot grow
                    // the buffer without bound.
                    if (_buffer.size() - body > maxPacketChars + 8)
                        return _failure(QStringLiteral("an entry longer than 64 MiB"));
                    // The mark has five characters, so up to four may already sit at the buffer's
                    // end; searching again from four back finds a mark split across two reads,
                    // such as "\n--" now and "-\n" next.
                    from = std::max(body, _buffer.size() - 4);
                    if (const auto failed = _fill())
                        return *failed;
                    continue;
                }
                const qsizetype after = mark + 5;
                // The mark ends the entry when the file ends behind it, or a blank line and the
                // next entry's header follow; reading on until that can be told.
                const bool needMore = !_atEnd &&
                        (after + 1 >= _buffer.size() ||
                         (_buffer.at(after) == u'\n' && _buffer.indexOf(u'\n', after + 1) < 0 &&
                          _buffer.size() - after < 4096));
                // More is read when fewer than two characters follow the mark, or when a blank
                // line follows but the next line has no newline yet and under 4096 characters
                // stand past the mark; a longer line is judged as it is and cannot be a header.
                if (needMore) {
                    if (const auto failed = _fill())
                        return *failed;
                    continue;
                }
                // Reached only at the file's end, since otherwise more would have been read: the
                // export's last entry.
                if (after == _buffer.size()) {
                    end = mark;
                    next = after;
                } else if (_buffer.at(after) == u'\n' &&
                           (after + 1 == _buffer.size() || _header(after + 1).hasMatch())) {
                    end = mark;
                    next = after + 1;
                } else {
                    // Otherwise the mark belongs to the text. Searching on from its second
                    // character lets its closing "\n" open another mark, as in "\n---\n---\n".
                    from = mark + 1;
                }
            }
            // The text stops before the mark's leading newline, so that newline is not part of it.
            const QString text = _buffer.mid(body, end - body);
            if (const char32_t bad = firstNonByte(text))
                return _failure(QStringLiteral("the text holds %1, which no received byte gives")
                                        .arg(codePoint(bad)));
            // Counted before the sink is called, so a packet that stops the reading is included.
            ++_count;
            const bool more = _sink(Packet::received(header.captured(1), header.captured(2),
                                                     header.captured(3), text));
            // _line moves to the next entry's header by the newlines consumed, so a failure inside
            // an entry reports its header's line.
            _line += QStringView(_buffer).sliced(_start, next - _start).count(u'\n');
            _start = next;
            if (!more)
                return Outcome<qint64>::success(_count);
        }
    }

private:
    QRegularExpressionMatch _header(qsizetype at) const
    {
        // The time has milliseconds and may have three more digits, the protocol has no spaces,
        // and the address runs to the line's end. The newline is part of the pattern, so a header
        // line still being read cannot match. Captures 1 to 3 are time, protocol and address.
        static const QRegularExpression pattern(QStringLiteral(
                "\\[(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}(?:\\d{3})?)\\]"
                " (\\S+) from ([^\\r\\n]*)\\n"));
        // AnchorAtOffsetMatchOption makes the match begin at `at` itself, not anywhere after it.
        return pattern.match(_buffer, at, QRegularExpression::NormalMatch,
                             QRegularExpression::AnchorAtOffsetMatchOption);
    }

    // Reads the next piece of the file onto the end of the buffer.
    std::optional<Outcome<qint64>> _fill()
    {
        // An empty read means the end when the device says so, and a read failure otherwise.
        // nullopt means the piece was appended or the end was reached.
        const QByteArray bytes = _device.read(chunkBytes);
        if (bytes.isEmpty()) {
            if (_device.atEnd()) {
                _atEnd = true;
                // At the end the decoder is called once more with nothing, and an error it then
                // reports is taken as a character cut off by the file's end.
                _buffer += _decoder(QByteArray());
                if (_decoder.hasError())
                    return Outcome<qint64>::failure(
                            QStringLiteral("byte %1: the file ends inside a UTF-8 character")
                                    .arg(_offset));
                return std::nullopt;
            }
            return Outcome<qint64>::failure(
                    QStringLiteral("byte %1: %2").arg(_offset).arg(_device.errorString()));
        }
        QString text = _decoder(bytes);
        // The reported position is _offset, still the piece's first byte, plus where
        // firstInvalidUtf8 finds the fault. When it finds none, the piece's first byte is
        // reported.
        if (_decoder.hasError())
            return Outcome<qint64>::failure(
                    QStringLiteral("byte %1: the file is not UTF-8 text")
                            .arg(_offset + std::max<qsizetype>(0, firstInvalidUtf8(bytes))));
        // A byte-order mark is dropped only at the file's start; detect skips it too.
        if (_offset == 0 && text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        _offset += bytes.size();
        _buffer += text;
        return std::nullopt;
    }

    Outcome<qint64> _failure(const QString &what) const
    {
        // _line is the current entry's header line.
        return Outcome<qint64>::failure(QStringLiteral("line %1: %2").arg(_line).arg(what));
    }

    QIODevice &_device;
    const Sink &_sink;
    QStringDecoder _decoder {QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
    QString _buffer;
    qsizetype _start = 0; // the current entry's first character in _buffer
    qint64 _line = 1;     // its line in the file
    qint64 _offset = 0;   // bytes read so far
    // Packets handed to the sink.
    qint64 _count = 0;
    bool _atEnd = false;
};

// The device as a standard stream, for the JSON reader, a megabyte at a time.
class DeviceBuffer final : public std::streambuf
{
public:
    explicit DeviceBuffer(QIODevice &device)
        : _device(device)
    { }

    // Set when the device fails or a packet grows past the cap. The parser then sees only an early
    // end of input, so readJson checks this first.
    QString error;
    // Where the packet being read began (bytes), and which it is: no packet may hold the reading
    // to more than a few times the largest message.
    qint64 packetStart = 0;
    qint64 packetIndex = 0;
    // Four times maxPacketChars: 256 MiB.
    static constexpr qint64 maxPacketBytes = 4 * maxPacketChars;

    // Counts every byte read, including the chunk still being parsed. packetStart, taken from
    // this, therefore marks the end of the chunk in which the packet's "{" came, not the brace
    // itself.
    qint64 bytesRead() const { return _read; }

protected:
    int_type underflow() override
    {
        // Bytes of the current chunk remain, so nothing is read.
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        // Checked only when a chunk runs out, so the cap holds only to within a chunk. packetIndex
        // 0 means no packet has begun.
        if (packetIndex > 0 && _read - packetStart > maxPacketBytes) {
            error = QStringLiteral("packet %1: larger than %2 MiB")
                            .arg(packetIndex)
                            .arg(maxPacketBytes / 1024 / 1024);
            return traits_type::eof();
        }
        _chunk = _device.read(chunkBytes);
        _read += _chunk.size();
        // An empty read with the device at its end is the plain end of input; otherwise the
        // device's error is kept.
        if (_chunk.isEmpty()) {
            if (!_device.atEnd())
                error = _device.errorString();
            return traits_type::eof();
        }
        // The get area points into _chunk, which keeps the bytes until the next underflow replaces
        // it.
        setg(_chunk.data(), _chunk.data(), _chunk.data() + _chunk.size());
        return traits_type::to_int_type(*gptr());
    }

private:
    QIODevice &_device;
    QByteArray _chunk;
    qint64 _read = 0;
};

// The JSON export: one array of packet objects. Of each object only the packet's members are
// read ("timestamp", "protocol", "sourceIp", "rawData", "version"); its "segments", its verdict
// and any other member are passed over, the verdict being made again from the text.
class JsonReader final : public nlohmann::json_sax<nlohmann::json>
{
public:
    JsonReader(const Sink &sink, DeviceBuffer &buffer)
        : _sink(sink)
        , _buffer(buffer)
    { }

    // Only the first failure is kept.
    QString error;
    // Set when the sink asked to stop; readJson counts that as success.
    bool stopped = false;
    // Packets handed to the sink; count + 1 is the number of the packet being read.
    qint64 count = 0;

    // Every scalar goes to _scalar, which cares only whether it is null, a string or anything
    // else.
    bool null() override { return _scalar(Value::Null, {}); }
    bool boolean(bool) override { return _scalar(Value::Other, {}); }
    bool number_integer(number_integer_t) override { return _scalar(Value::Other, {}); }
    bool number_unsigned(number_unsigned_t) override { return _scalar(Value::Other, {}); }
    bool number_float(number_float_t, const string_t &) override
    {
        return _scalar(Value::Other, {});
    }
    bool string(string_t &value) override { return _scalar(Value::String, value); }
    bool binary(binary_t &) override { return _scalar(Value::Other, {}); }

    // _depth is 0 outside everything, 1 inside the top-level array, 2 inside a packet object, and
    // more inside values nested in it. An object at depth 0 means the file is not an array; at
    // depth 1 it starts a packet, whose fields are cleared and whose start is passed to
    // DeviceBuffer for the size cap.
    bool start_object(std::size_t) override
    {
        if (_depth == 0)
            return _fail(QStringLiteral("byte 0: not a JSON export (it is not an array)"));
        if (_depth == 1) {
            _packet = Fields {};
            _index = count + 1;
            _buffer.packetStart = _buffer.bytesRead();
            _buffer.packetIndex = _index;
        }
        ++_depth;
        return true;
    }
    bool key(string_t &name) override
    {
        // Only keys of the packet object itself are kept, so keys inside nested values such as
        // "segments" are passed over.
        if (_depth == 2)
            _key = name;
        return true;
    }
    bool end_object() override
    {
        --_depth;
        // Closing an object back to depth 1 closes a packet.
        if (_depth == 1)
            return _finishPacket();
        return true;
    }
    bool start_array(std::size_t) override
    {
        // An array inside the top-level array stands where a packet object should be.
        if (_depth == 1)
            return _fail(QStringLiteral("packet %1: not an object").arg(count + 1));
        ++_depth;
        return true;
    }
    bool end_array() override
    {
        --_depth;
        return true;
    }
    bool parse_error(std::size_t position, const std::string &,
                     const nlohmann::detail::exception &failure) override
    {
        QString what = QString::fromUtf8(failure.what());
        // "[json.exception.parse_error.101] parse error at line 1, column 7: ...": the part after
        // the position says what was wrong.
        const qsizetype colon = what.indexOf(QStringLiteral(": "));
        if (colon >= 0)
            what = what.mid(colon + 2);
        // The position counts the characters read, the one that failed among them.
        return _fail(QStringLiteral("byte %1: not valid JSON (%2)")
                             .arg(position > 0 ? position - 1 : 0)
                             .arg(what));
    }

private:
    enum class Value { Null, String, Other };
    struct Fields
    {
        std::optional<QString> timestamp, protocol, source, text;
        std::optional<QString> version;
    };

    // Keeps the first reason only; returning false makes sax_parse stop.
    bool _fail(const QString &why)
    {
        if (error.isEmpty())
            error = why;
        return false;
    }

    // A scalar at depth 0 or 1 stands where the array or a packet object should be. Scalars nested
    // below the packet's own members are ignored.
    bool _scalar(Value kind, const string_t &value)
    {
        if (_depth == 0)
            return _fail(QStringLiteral("byte 0: not a JSON export (it is not an array)"));
        if (_depth == 1)
            return _fail(QStringLiteral("packet %1: not an object").arg(count + 1));
        if (_depth != 2)
            return true;
        // text() turns the JSON string, which the parser gives as UTF-8, into a QString; it gives
        // nullopt for any other kind.
        const auto text = [&]() -> std::optional<QString> {
            if (kind != Value::String)
                return std::nullopt;
            return QString::fromUtf8(value.data(), qsizetype(value.size()));
        };
        // Each of the four packet members must be a string, so null, a number or a boolean fails.
        // A member given twice keeps its last value.
        const auto expectText = [&](std::optional<QString> &field) {
            if (kind != Value::String)
                return _fail(QStringLiteral("packet %1: \"%2\" is not a text")
                                     .arg(_index)
                                     .arg(QString::fromStdString(_key)));
            field = text();
            return true;
        };
        if (_key == "timestamp")
            return expectText(_packet.timestamp);
        if (_key == "protocol")
            return expectText(_packet.protocol);
        if (_key == "sourceIp")
            return expectText(_packet.source);
        if (_key == "rawData")
            return expectText(_packet.text);
        // "version" may also be null, which leaves the packet without one.
        if (_key == "version") {
            if (kind == Value::Null) {
                _packet.version.reset();
                return true;
            }
            return expectText(_packet.version);
        }
        // Any other member is passed over.
        return true;
    }

    bool _finishPacket()
    {
        // All four must have been seen; "version" may be missing.
        const std::pair<const char *, const std::optional<QString> *> required[] = {
                {"timestamp", &_packet.timestamp},
                {"protocol", &_packet.protocol},
                {"sourceIp", &_packet.source},
                {"rawData", &_packet.text},
        };
        for (const auto &[name, field] : required) {
            if (!*field)
                return _fail(QStringLiteral("packet %1: no \"%2\"")
                                     .arg(_index)
                                     .arg(QLatin1String(name)));
        }
        // The time must be in the program's own format, as in text files.
        if (!HistoryDatabase::parseTimestamp(*_packet.timestamp))
            return _fail(QStringLiteral("packet %1: \"%2\" is not a time stamp of the program")
                                 .arg(_index)
                                 .arg(*_packet.timestamp));
        if (const char32_t bad = firstNonByte(*_packet.text))
            return _fail(QStringLiteral("packet %1: the text holds %2, which no received byte "
                                        "gives")
                                 .arg(_index)
                                 .arg(codePoint(bad)));
        auto packet = std::make_shared<Packet>(*_packet.timestamp, *_packet.protocol,
                                               *_packet.source, *_packet.text);
        // Without a version in the file, setVersion is not called.
        if (_packet.version)
            packet->setVersion(*_packet.version);
        // Counted before the sink is called, as in TextReader.
        ++count;
        if (!_sink(std::move(packet))) {
            // Returning false aborts the parse, and stopped tells readJson this was no error.
            stopped = true;
            return false;
        }
        return true;
    }

    const Sink &_sink;
    DeviceBuffer &_buffer;
    int _depth = 0;
    // The current packet's number, from 1, for messages.
    qint64 _index = 0;
    std::string _key;
    Fields _packet;
};

Outcome<qint64> readJson(QIODevice &device, const Sink &sink)
{
    // The buffer and the stream are declared before the reader and outlive the parse, which pulls
    // a megabyte at a time through DeviceBuffer::underflow.
    DeviceBuffer buffer(device);
    std::istream stream(&buffer);
    JsonReader reader(sink, buffer);
    bool finished = false;
    try {
        finished = nlohmann::json::sax_parse(stream, &reader);
    } catch (const std::exception &failure) {
        return Outcome<qint64>::failure(QString::fromUtf8(failure.what()));
    }
    // Checked first: a device error or an oversized packet ends the input, which the parser can
    // only see as an early end.
    if (!buffer.error.isEmpty())
        return Outcome<qint64>::failure(buffer.error);
    // An unfinished parse is a failure unless the sink stopped it. An empty array "[]" finishes
    // with 0 packets.
    if (!finished && !reader.stopped)
        return Outcome<qint64>::failure(reader.error.isEmpty() ? QStringLiteral("not valid JSON")
                                                               : reader.error);
    return Outcome<qint64>::success(reader.count);
}

} // namespace

Outcome<std::shared_ptr<QIODevice>> open(const QString &path)
{
    using Result = Outcome<std::shared_ptr<QIODevice>>;
    const QFileInfo info(path);
    if (!info.exists())
        return Result::failure(QStringLiteral("There is no file %1").arg(path));
    // A FIFO or a device could be read forever, and never twice the same.
    if (!info.isFile())
        return Result::failure(QStringLiteral("%1 is not a regular file").arg(path));
    // The file is handed back open read-only, owned by the shared pointer.
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return Result::failure(QStringLiteral("Cannot open %1: %2").arg(path, file->errorString()));
    // A second check on the opened file: sequential devices are refused as well.
    if (file->isSequential())
        return Result::failure(QStringLiteral("%1 is not a regular file").arg(path));
    return Result::success(std::move(file));
}

Outcome<Format> detect(QIODevice &device)
{
    // A text file begins "[" and a year; anything else that opens a JSON value is read as JSON
    // (which then says what is wrong with it).
    const QByteArray head = device.peek(64);
    // A UTF-8 byte-order mark and ASCII white space are skipped; only the first 64 bytes are
    // peeked.
    qsizetype at = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (at < head.size() &&
           (head.at(at) == ' ' || head.at(at) == '\t' || head.at(at) == '\r' ||
            head.at(at) == '\n'))
        ++at;
    // Nothing but those within the peeked bytes counts as empty.
    if (at == head.size())
        return Outcome<Format>::failure(QStringLiteral("The file is empty"));
    // "[" followed at once by a digit is a text header. "[" followed by anything else or by
    // nothing within the peek, and "{", are read as JSON, where a top-level object then fails as
    // not an array. Example: "[2" gives Text, "[{" and "[ 2" give Json.
    if (head.at(at) == '[' || head.at(at) == '{') {
        const qsizetype next = at + 1;
        if (head.at(at) == '[' && next < head.size() && head.at(next) >= '0' &&
            head.at(next) <= '9')
            return Outcome<Format>::success(Format::Text);
        return Outcome<Format>::success(Format::Json);
    }
    return Outcome<Format>::failure(
            QStringLiteral("The file is neither a packet log nor a JSON export"));
}

Outcome<qint64> read(QIODevice &device, Format format, const Sink &sink)
{
    // Reading starts where the device stands; after detect, which only peeks, that is the file's
    // start.
    if (format == Format::Json)
        return readJson(device, sink);
    TextReader reader(device, sink);
    return reader.run();
}

} // namespace HistoryImport
