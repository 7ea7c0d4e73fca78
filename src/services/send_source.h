#pragma once

#include "models/message_splitter.h"

#include <QByteArray>
#include <QFile>
#include <QMetaType>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class Packet;

// One message a source gives the sender.
struct SourceMessage
{
    QByteArray bytes;
    qint64 index = 0;        // its place in the source, counted from 0 in each pass
    qint64 gapBeforeUs = -1; // for replay: how long after the one before it, as received; -1: none
};

// Something the sender could not send from a source, and why.
struct SourceProblem
{
    enum class Kind {
        NoMessage,   // a file, or the text, without a line that begins with "MSH": nothing sent
        Unreadable,  // a file that could not be opened or read (`why` says why)
        NotAFile,    // a path that is neither a regular file nor a folder
        EmptyFolder, // a folder without a file to read
        Oversized,   // `count` messages past the frame cap, left out
        StrayLines,  // `count` lines outside any message, left out
    };
    Kind kind = Kind::NoMessage;
    QString path; // empty for typed text
    QString why;
    qint64 count = 0;

    // In English, as the command line prints it: "<path>: no line begins with MSH; nothing sent
    // from it", ...
    QString text() const;
    // The string-table key of the same text on screen: %1 stands for the path (or the key
    // "sendTheText"), %2 for `why` or `count`.
    QString key() const;
};

Q_DECLARE_METATYPE(SourceProblem)

// Where the messages of a run come from, read as they are sent: the sender asks for one message
// at a time, so that a large file or a folder of many files is never held whole.
class SendSource
{
public:
    enum class Step {
        Message, // `message` holds the next one
        Later,   // a long stretch without a message was read; ask again after the event loop
        End,     // no more messages in this pass
    };

    virtual ~SendSource();

    virtual Step next(SourceMessage &message) = 0;
    // Back to the first message, for the next repetition.
    virtual void rewind() = 0;
    // The text of message `index` as the source gave it; empty when it can no longer be read.
    virtual QByteArray textOf(qint64 index) = 0;

    // The problems met since the last call, each once (not again in a repetition).
    QList<SourceProblem> takeProblems();

protected:
    void _problem(SourceProblem problem);
    bool _firstPass = true;

private:
    QList<SourceProblem> _problems;
};

// Messages already in memory: typed text, or packets from the list.
class ListSource final : public SendSource
{
public:
    explicit ListSource(QList<QByteArray> messages, QList<qint64> gapsUs = {});

    // The messages of typed or pasted text (see MessageSplitter); text without an MSH line gives
    // none and a NoMessage problem.
    static std::unique_ptr<ListSource> fromText(QByteArrayView text,
                                                MessageSplitter::LineEnds lineEnds);
    // The packets' exact bytes, in the order given, with the gaps between their received times
    // for replay (a time going backwards counts as no gap).
    static std::unique_ptr<ListSource>
    fromPackets(const QList<std::shared_ptr<const Packet>> &packets);

    Step next(SourceMessage &message) override;
    void rewind() override;
    QByteArray textOf(qint64 index) override;

    qsizetype size() const { return _messages.size(); }

private:
    QList<QByteArray> _messages;
    QList<qint64> _gapsUs;
    qsizetype _next = 0;
};

// Files and folders, in the order given; a folder's regular files (not its subfolders, not hidden
// files) in name order, each read when its turn comes, in chunks. Entries given as bytes (the
// standard input) are split the same way.
class FileSource final : public SendSource
{
public:
    struct Entry
    {
        QString path;                    // a file or folder, or the name to report for `bytes`
        std::optional<QByteArray> bytes; // the content itself, read beforehand
    };

    FileSource(QList<Entry> entries, MessageSplitter::LineEnds lineEnds);
    ~FileSource() override;

    Step next(SourceMessage &message) override;
    void rewind() override;
    QByteArray textOf(qint64 index) override;

    // Bytes read from files in one call of next(), at most, before it says Later.
    static constexpr qint64 readPerStep = qint64(1024) * 1024;
    static constexpr qint64 chunkSize = qint64(64) * 1024;

private:
    // A file (or bytes entry) being read.
    struct Reading;
    bool _openNext();
    bool _openFile(const QString &path, qsizetype entry);
    void _endReading();

    QList<Entry> _entries;
    MessageSplitter::LineEnds _lineEnds;
    qsizetype _nextEntry = 0;
    QStringList _folderFiles; // the files of the folder being gone through
    qsizetype _nextFolderFile = 0;
    std::unique_ptr<Reading> _reading;
    qint64 _nextIndex = 0;

    // The files and bytes entries read in the first pass, and where each of its messages came
    // from, for textOf.
    struct Origin
    {
        qsizetype entry; // the entry, for bytes
        QString path;
    };
    struct Location
    {
        qint32 origin;
        qint64 begin;
        qint64 end;
    };
    struct Ready
    {
        qint32 origin;
        MessageSplitter::Message message;
    };
    QList<Origin> _origins;
    std::vector<Location> _locations;
    std::deque<Ready> _ready;
};
