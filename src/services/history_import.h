#pragma once

#include "services/outcome.h"

#include <QString>

#include <functional>
#include <memory>

class Packet;
class QIODevice;

// Reads the program's own files back into packets, for the history: the text export and the
// auto-log ("[time] protocol from address", the text, "---"), and the JSON export (an array of
// packet objects). Streaming: a file of any size is read in pieces of a megabyte, and no more
// than one packet is held at a time.
//
// A packet comes back as it was received: its text from the file's UTF-8 (every character of it
// a byte, U+0000 to U+00FF), validated again; from a text file with its version read as the
// listener reads it, from a JSON file with the file's "version" (null: never read). A file that
// is not in these forms stops the reading with the reason and where: "line 12: ...",
// "byte 4096: ...", "packet 3: ...".
namespace HistoryImport {

enum class Format { Text, Json };

// Called with each packet in file order; returns false to stop reading.
using Sink = std::function<bool(std::shared_ptr<const Packet>)>;

// The largest text one packet may have, as the listener's own cap on a connection's buffer.
inline constexpr qsizetype maxPacketChars = qsizetype(64) * 1024 * 1024;

// Opens `path` for reading if it is a regular file (not a folder, a FIFO or a device).
Outcome<std::shared_ptr<QIODevice>> open(const QString &path);
// Which of the two forms the device holds, told by its first characters; reads nothing away.
Outcome<Format> detect(QIODevice &device);
// Reads `device` to its end (or until `sink` says stop): how many packets were read, or why it
// stopped and where.
Outcome<qint64> read(QIODevice &device, Format format, const Sink &sink);

} // namespace HistoryImport
