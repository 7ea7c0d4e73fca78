/*
 * Turns typed text, received packets, files, folders and byte entries into messages that the
 * sender takes one at a time. ListSource holds every message in memory, while FileSource opens
 * each entry in turn, feeds it chunk by chunk to a MessageSplitter and queues the finished
 * messages in _ready before handing them out. Problems are collected only in the first pass, so
 * rewinding for a repetition reports nothing twice. In that same pass FileSource records where
 * each message lay, so that textOf can read it back later. next() is called until End, then
 * rewind() starts the next pass.
 */
#include "services/send_source.h"

#include "models/packet.h"
#include "models/send_fields.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>

QString SourceProblem::text() const
{
    // An empty path stands for typed text.
    const QString where = path.isEmpty() ? QStringLiteral("the text") : path;
    switch (kind) {
    case Kind::NoMessage:
        return QStringLiteral("%1: no line begins with MSH; nothing sent from it").arg(where);
    case Kind::Unreadable:
        return QStringLiteral("%1: cannot be read: %2").arg(where, why);
    case Kind::NotAFile:
        return QStringLiteral("%1: not a file or folder; nothing sent from it").arg(where);
    case Kind::EmptyFolder:
        return QStringLiteral("%1: the folder holds no files; nothing sent from it").arg(where);
    case Kind::Oversized:
        return QStringLiteral("%1: %2 message(s) larger than 64 MiB left out")
                .arg(where)
                .arg(count);
    case Kind::StrayLines:
        return QStringLiteral("%1: %2 line(s) outside any message left out").arg(where).arg(count);
    }
    // Reached only for a value outside the enum, since every kind returns above.
    return QString();
}

QString SourceProblem::key() const
{
    switch (kind) {
    case Kind::NoMessage:
        return QStringLiteral("sendNoMessage");
    case Kind::Unreadable:
        return QStringLiteral("sendUnreadable");
    case Kind::NotAFile:
        return QStringLiteral("sendNotAFile");
    case Kind::EmptyFolder:
        return QStringLiteral("sendEmptyFolder");
    case Kind::Oversized:
        return QStringLiteral("sendOversized");
    case Kind::StrayLines:
        return QStringLiteral("sendStrayLines");
    }
    return QString();
}

SendSource::~SendSource() = default;

QList<SourceProblem> SendSource::takeProblems()
{
    // Hands back what was collected and leaves the list empty, so each problem is reported once.
    return std::exchange(_problems, {});
}

void SendSource::_problem(SourceProblem problem)
{
    // After rewind() clears _firstPass, problems met again in later passes are dropped.
    if (_firstPass)
        _problems.append(std::move(problem));
}

// ---------------------------------------------------------------------------------------------

ListSource::ListSource(QList<QByteArray> messages, QList<qint64> gapsUs)
    : _messages(std::move(messages))
    , _gapsUs(std::move(gapsUs))
{ }

std::unique_ptr<ListSource> ListSource::fromText(QByteArrayView text,
                                                 MessageSplitter::LineEnds lineEnds)
{
    MessageSplitter::Result split = MessageSplitter::split(text, lineEnds);
    auto source = std::make_unique<ListSource>(std::move(split.messages));
    // NoMessage only when nothing was found at all; text whose only messages were oversized
    // reports Oversized instead.
    if (source->size() == 0 && split.oversizedMessages == 0)
        source->_problem({SourceProblem::Kind::NoMessage, {}, {}, 0});
    if (split.oversizedMessages > 0)
        source->_problem({SourceProblem::Kind::Oversized, {}, {}, split.oversizedMessages});
    // Stray lines count only beside at least one message; without one, NoMessage already covers
    // the text.
    if (split.strayLines > 0 && source->size() > 0)
        source->_problem({SourceProblem::Kind::StrayLines, {}, {}, split.strayLines});
    return source;
}

std::unique_ptr<ListSource>
ListSource::fromPackets(const QList<std::shared_ptr<const Packet>> &packets)
{
    QList<QByteArray> messages;
    QList<qint64> gaps;
    messages.reserve(packets.size());
    gaps.reserve(packets.size());
    // The last packet time that could be read; a packet without a time gets gap 0 and does not
    // move it.
    std::optional<qint64> previous;
    for (const std::shared_ptr<const Packet> &packet : packets) {
        // Received bytes were decoded as Latin-1: encoding back gives them exactly.
        messages.append(packet->rawBytes());
        const std::optional<qint64> time = SendFields::packetTimeUs(packet->timestamp());
        // Times 1000, 1500, 1200 µs give gaps 0, 500, 0: a time going backwards is clamped to 0,
        // and 1200 still becomes the previous time.
        gaps.append(previous && time ? std::max<qint64>(0, *time - *previous) : 0);
        if (time)
            previous = time;
    }
    return std::make_unique<ListSource>(std::move(messages), std::move(gaps));
}

SendSource::Step ListSource::next(SourceMessage &message)
{
    if (_next >= _messages.size())
        return Step::End;
    message.bytes = _messages.at(_next);
    message.index = _next;
    // A source built from text has no gaps, so each of its messages gets -1.
    message.gapBeforeUs = _next < _gapsUs.size() ? _gapsUs.at(_next) : -1;
    ++_next;
    return Step::Message;
}

void ListSource::rewind()
{
    _next = 0;
    // The messages stay; only the position restarts and the first pass ends.
    _firstPass = false;
}

QByteArray ListSource::textOf(qint64 index)
{
    // The index is the message's place in _messages, the same in every pass.
    return index >= 0 && index < _messages.size() ? _messages.at(qsizetype(index)) : QByteArray();
}

// ---------------------------------------------------------------------------------------------

struct FileSource::Reading
{
    explicit Reading(MessageSplitter::LineEnds lineEnds)
        : splitter(lineEnds)
    { }

    QString path;
    // Index into _origins; stays -1 outside the first pass, where no locations are recorded.
    qint32 origin = -1;
    QFile file;
    // Points at the bytes held by the entry in _entries.
    const QByteArray *bytes = nullptr; // a bytes entry instead of a file
    qint64 at = 0;
    MessageSplitter splitter;
};

FileSource::FileSource(QList<Entry> entries, MessageSplitter::LineEnds lineEnds)
    : _entries(std::move(entries))
    , _lineEnds(lineEnds)
{ }

FileSource::~FileSource() = default;

SendSource::Step FileSource::next(SourceMessage &message)
{
    // Each read costs at least 1, so a run of empty reads still uses up the budget and the call
    // returns.
    qint64 budget = readPerStep;
    for (;;) {
        // Messages already split go out before anything more is read, one per call.
        if (!_ready.empty()) {
            Ready ready = std::move(_ready.front());
            _ready.pop_front();
            // Recorded in hand-out order, so in the first pass _locations[i] belongs to the
            // message with index i.
            if (_firstPass && ready.origin >= 0)
                _locations.push_back({ready.origin, ready.message.begin, ready.message.end});
            message.bytes = std::move(ready.message.bytes);
            message.index = _nextIndex++;
            // File messages carry no replay gap.
            message.gapBeforeUs = -1;
            return Step::Message;
        }
        if (!_reading) {
            if (!_openNext())
                return Step::End;
            continue;
        }
        // After readPerStep bytes (16 chunks of 64 KiB) without a finished message, the caller
        // lets the event loop run.
        if (budget <= 0)
            return Step::Later;

        Reading &reading = *_reading;
        QByteArray chunk;
        bool atEnd = false;
        if (reading.bytes) {
            chunk = reading.bytes->mid(reading.at, chunkSize);
            reading.at += chunk.size();
            atEnd = reading.at >= reading.bytes->size();
        } else {
            chunk = reading.file.read(chunkSize);
            // An empty read before the end is a read error: it is reported and the file treated as
            // ended, keeping the messages split so far.
            if (chunk.isEmpty() && !reading.file.atEnd()) {
                _problem({SourceProblem::Kind::Unreadable, reading.path, reading.file.errorString(),
                          0});
                atEnd = true;
            } else {
                atEnd = reading.file.atEnd();
            }
        }
        budget -= std::max<qint64>(chunk.size(), 1);
        const qint32 origin = reading.origin;
        // origin is captured by value because the Reading is reset in _endReading while messages
        // it produced still sit in _ready.
        const MessageSplitter::Handler keep = [this, origin](MessageSplitter::Message m) {
            _ready.push_back({origin, std::move(m)});
        };
        reading.splitter.feed(chunk, keep);
        if (atEnd) {
            // finish() hands over the last message, which no later MSH line has closed.
            reading.splitter.finish(keep);
            _endReading();
        }
    }
}

bool FileSource::_openNext()
{
    for (;;) {
        if (_nextFolderFile < _folderFiles.size()) {
            const QString path = _folderFiles.at(_nextFolderFile++);
            // A folder's files come before the next entry and carry the folder's entry index,
            // _nextEntry having already moved past it.
            if (_openFile(path, _nextEntry - 1))
                return true;
            continue;
        }
        _folderFiles.clear();
        _nextFolderFile = 0;
        if (_nextEntry >= _entries.size())
            return false;
        const qsizetype entryIndex = _nextEntry++;
        const Entry &entry = _entries.at(entryIndex);
        if (entry.bytes) {
            _reading = std::make_unique<Reading>(_lineEnds);
            _reading->path = entry.path;
            _reading->bytes = &*entry.bytes;
            if (_firstPass) {
                // A bytes entry is never checked for readability; it always opens.
                _origins.append({entryIndex, entry.path});
                _reading->origin = qint32(_origins.size() - 1);
            }
            return true;
        }
        const QFileInfo info(entry.path);
        if (info.isDir()) {
            QDir folder(entry.path);
            // QDir::Files without QDir::Hidden leaves out subfolders and hidden files; the names
            // are sorted just below.
            QStringList names = folder.entryList(QDir::Files, QDir::NoSort);
            // Plain name order, the same on every machine and in every language.
            std::sort(names.begin(), names.end());
            for (const QString &name : std::as_const(names))
                _folderFiles.append(folder.filePath(name));
            // An empty folder is reported and the loop moves on to the next entry.
            if (_folderFiles.isEmpty())
                _problem({SourceProblem::Kind::EmptyFolder, entry.path, {}, 0});
            continue;
        }
        if (_openFile(entry.path, entryIndex))
            return true;
    }
}

bool FileSource::_openFile(const QString &path, qsizetype entry)
{
    const QFileInfo info(path);
    // A path that does not exist passes here and is reported as Unreadable when open fails.
    if (info.exists() && !info.isFile()) {
        // A pipe or a device could block or never end.
        _problem({SourceProblem::Kind::NotAFile, path, {}, 0});
        return false;
    }
    auto reading = std::make_unique<Reading>(_lineEnds);
    reading->path = path;
    reading->file.setFileName(path);
    if (!reading->file.open(QIODevice::ReadOnly)) {
        _problem({SourceProblem::Kind::Unreadable, path, reading->file.errorString(), 0});
        return false;
    }
    if (_firstPass) {
        _origins.append({entry, path});
        reading->origin = qint32(_origins.size() - 1);
    }
    _reading = std::move(reading);
    return true;
}

void FileSource::_endReading()
{
    const MessageSplitter &splitter = _reading->splitter;
    const QString &path = _reading->path;
    // The same rules as in fromText, applied to each file on its own.
    if (splitter.messageCount() == 0 && splitter.oversizedMessages() == 0)
        _problem({SourceProblem::Kind::NoMessage, path, {}, 0});
    if (splitter.oversizedMessages() > 0)
        _problem({SourceProblem::Kind::Oversized, path, {}, splitter.oversizedMessages()});
    if (splitter.strayLines() > 0 && splitter.messageCount() > 0)
        _problem({SourceProblem::Kind::StrayLines, path, {}, splitter.strayLines()});
    // Resetting closes the file, so the next call of next() opens the next entry.
    _reading.reset();
}

void FileSource::rewind()
{
    _reading.reset();
    _ready.clear();
    _folderFiles.clear();
    _nextFolderFile = 0;
    _nextEntry = 0;
    _nextIndex = 0;
    // _origins and _locations are kept, so textOf still finds the messages of the first pass.
    _firstPass = false;
}

QByteArray FileSource::textOf(qint64 index)
{
    // Only messages of the first pass have a recorded location.
    if (index < 0 || index >= qint64(_locations.size()))
        return QByteArray();
    const Location &location = _locations[size_t(index)];
    const Origin &origin = _origins.at(location.origin);
    // A message's range is its text plus, at most, as many line ends and blank lines again.
    const qint64 length =
            std::min(location.end - location.begin, 2 * qint64(MessageSplitter::defaultCap) + 2);
    QByteArray raw;
    const Entry &entry = _entries.at(origin.entry);
    // The path check confirms the entry is the bytes entry the message came from.
    if (entry.bytes && entry.path == origin.path) {
        raw = entry.bytes->mid(location.begin, length);
    } else {
        QFile file(origin.path);
        // The file is read again from disk, so the text is whatever the file holds at that range
        // now.
        if (!file.open(QIODevice::ReadOnly) || !file.seek(location.begin))
            return QByteArray();
        raw = file.read(length);
    }
    // Splitting the range again strips its line ends and blank lines and keeps the first message,
    // as the first pass did.
    return MessageSplitter::split(raw, _lineEnds).messages.value(0);
}
