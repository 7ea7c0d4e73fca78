#include "services/file_service.h"

#include "models/message_masker.h"
#include "models/packet.h"
#include "services/environment.h"
#include "services/file_writer.h"

#include <QBuffer>
#include <QPointer>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <string>

namespace {

// "[time] protocol from address", a line break and the text, in UTF-8, appended to `out`.
void appendEntryHead(QByteArray &out, const Packet &packet)
{
    out += (QLatin1Char('[') + packet.timestamp() + QLatin1String("] ") + packet.protocol() +
            QLatin1String(" from ") + packet.sourceIp() + QLatin1Char('\n'))
                   .toUtf8();
    packet.rawText().appendUtf8(out);
}

// One auto-log entry: the head, the text, and the line that ends it.
void appendAutoLogEntry(QByteArray &out, const Packet &packet)
{
    appendEntryHead(out, packet);
    out += "\n---\n\n";
}

QString exportPath(const QString &folder, QLatin1String stem, qint64 stamp, QLatin1String extension)
{
    return folder + QLatin1Char('/') + stem + QString::number(stamp) + extension;
}

// The packets as the export writes them: as received, or masked copies made in one session on
// the writer's thread, so that masking a long list never holds up the interface.
QList<std::shared_ptr<const Packet>>
exportedPackets(const QList<std::shared_ptr<const Packet>> &packets, ExportCopy copy)
{
    if (copy == ExportCopy::AsReceived)
        return packets;
    MaskingSession session;
    QList<std::shared_ptr<const Packet>> masked;
    masked.reserve(packets.size());
    for (const std::shared_ptr<const Packet> &packet : packets) {
        if (!packet)
            continue;
        masked.append(Packet::received(packet->timestamp(), packet->protocol(), packet->sourceIp(),
                                       maskedMessage(packet->rawText(), session)));
    }
    return masked;
}

QLatin1String exportStem(ExportCopy copy)
{
    return copy == ExportCopy::Masked ? QLatin1String("hl7_packets_masked_")
                                      : QLatin1String("hl7_packets_");
}

// The export texts are built on the writer's thread from the list as it was at the call; the
// packets are not changed once they are listed, and the list holds them alive.
Outcome<QByteArray> jsonText(const QList<std::shared_ptr<const Packet>> &packets)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const Outcome<Done> written = FileService::writeJson(packets, buffer);
    if (!written.ok())
        return Outcome<QByteArray>::failure(written.error());
    return Outcome<QByteArray>::success(buffer.data());
}

Outcome<QByteArray> plainText(const QList<std::shared_ptr<const Packet>> &packets)
{
    QByteArray text;
    qsizetype size = 0;
    for (const std::shared_ptr<const Packet> &packet : packets)
        size += packet ? packet->rawText().size() + 96 : 0;
    text.reserve(size);
    for (const std::shared_ptr<const Packet> &packet : packets) {
        if (!packet)
            continue;
        if (!text.isEmpty())
            text += '\n';
        appendEntryHead(text, *packet);
        text += "\n---\n";
    }
    return Outcome<QByteArray>::success(text);
}

} // namespace

// A compact JSON array is its elements' compact texts between brackets, separated by commas: one
// packet's object at a time gives the very bytes of the whole array's dump.
Outcome<Done> FileService::writeJson(const QList<std::shared_ptr<const Packet>> &packets,
                                     QIODevice &device)
{
    const auto put = [&device](const char *data, qint64 size) {
        return device.write(data, size) == size;
    };
    try {
        bool first = true;
        if (!put("[", 1))
            return Outcome<Done>::failure(device.errorString());
        for (const std::shared_ptr<const Packet> &packet : packets) {
            if (!packet)
                continue;
            const std::string text = packet->toJson().dump();
            if ((!first && !put(",", 1)) || !put(text.data(), qint64(text.size())))
                return Outcome<Done>::failure(device.errorString());
            first = false;
        }
        if (!put("]", 1))
            return Outcome<Done>::failure(device.errorString());
        return Outcome<Done>::success(Done {});
    } catch (const std::exception &e) {
        return Outcome<Done>::failure(QString::fromUtf8(e.what()));
    }
}

Outcome<Done> FileService::writeJsonFile(const QString &path,
                                         const QList<std::shared_ptr<const Packet>> &packets)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Outcome<Done>::failure(file.errorString());
    Outcome<Done> written = writeJson(packets, file);
    if (!written.ok()) {
        file.cancelWriting();
        return written;
    }
    if (!file.commit())
        return Outcome<Done>::failure(file.errorString());
    return written;
}

QString maskedText(const QString &rawData, MaskingSession &session)
{
    // A received text is Latin-1, one character per byte; a text with wider characters (typed
    // or imported) goes through UTF-8, whose bytes the masking passes over as it does Latin-1.
    bool latin1 = true;
    for (QChar c : rawData) {
        if (c.unicode() > 0xFF) {
            latin1 = false;
            break;
        }
    }
    return latin1 ? QString::fromLatin1(session.mask(rawData.toLatin1()))
                  : QString::fromUtf8(session.mask(rawData.toUtf8()));
}

MessageText maskedMessage(const MessageText &text, MaskingSession &session)
{
    if (text.isLatin1())
        return MessageText::fromBytes(session.mask(text.bytes()));
    QByteArray utf8;
    text.appendUtf8(utf8);
    return MessageText::fromText(QString::fromUtf8(session.mask(utf8)));
}

FileService::FileService(FileWriter &writer, const Environment &environment)
    : _writer(writer)
    , _environment(environment)
{ }

// The user's Documents folder exactly as the environment gives it; nothing is created.
Outcome<QString> FileService::_documentsDirectory() const
{
    const QString folder = _environment.documentsDirectory();
    if (folder.isEmpty())
        return Outcome<QString>::failure(QStringLiteral("There is no Documents folder"));
    // A folder missing on disk is still the folder: writes into it fail as writes.
    return Outcome<QString>::success(folder);
}

// Completes on the requester's loop, never inside the call that asked; without a requester the
// writer's loop object carries the completion.
template<typename T>
void FileService::_deliver(QObject *context, Completion<T> done, Outcome<T> outcome)
{
    complete<T>(context ? context : _writer.loopObject(), std::move(done), std::move(outcome));
}

// Turns the writer's outcome into the operation's, handed to the requester's loop. Runs on the
// writer's thread; the requester is looked at only on the loop, where it may have gone
// meanwhile.
template<typename T>
FileWriter::Finish
FileService::_finishOnLoop(QObject *context, Completion<T> done,
                           std::function<Outcome<T>(const Outcome<Done> &)> result)
{
    if (!done)
        return {};
    QObject *loop = _writer.loopObject();
    return [loop, guard = QPointer<QObject>(context), hadContext = context != nullptr,
            done = std::move(done), result = std::move(result)](Outcome<Done> written) mutable {
        Outcome<T> outcome = result(written);
        QMetaObject::invokeMethod(
                loop,
                [loop, guard = std::move(guard), hadContext, done = std::move(done),
                 outcome = std::move(outcome)]() mutable {
                    if (hadContext && !guard)
                        return;
                    complete<T>(hadContext ? guard.data() : loop, std::move(done),
                                std::move(outcome));
                },
                Qt::QueuedConnection);
    };
}

// Looks the folder up and names the file by the moment the export starts, then hands the
// writing to the writer.
void FileService::_saveExport(QLatin1String extension, FileWriter::Produce produce,
                              QObject *context, Completion<QString> done, QLatin1String stem)
{
    const qint64 stamp = _environment.clock();
    const Outcome<QString> folder = _documentsDirectory();
    if (!folder.ok()) {
        _deliver<QString>(context, std::move(done), folder);
        return;
    }
    const QString path = exportPath(folder.value(), stem, stamp, extension);
    _writer.replace(
            path, std::move(produce),
            _finishOnLoop<QString>(context, std::move(done), [path](const Outcome<Done> &written) {
                // A failed write names the file it could not write: that is
                // what the operator is shown.
                return written.ok() ? Outcome<QString>::success(path)
                                    : Outcome<QString>::failure(path);
            }));
}

void FileService::getLogDirectory(QObject *context, Completion<QString> done)
{
    _deliver<QString>(context, std::move(done), _documentsDirectory());
}

void FileService::saveAsJson(const QList<std::shared_ptr<const Packet>> &packets, QObject *context,
                             Completion<QString> done, ExportCopy copy)
{
    _saveExport(
            QLatin1String(".json"),
            [packets, copy] { return jsonText(exportedPackets(packets, copy)); }, context,
            std::move(done), exportStem(copy));
}

void FileService::saveAsTxt(const QList<std::shared_ptr<const Packet>> &packets, QObject *context,
                            Completion<QString> done, ExportCopy copy)
{
    _saveExport(
            QLatin1String(".txt"),
            [packets, copy] { return plainText(exportedPackets(packets, copy)); }, context,
            std::move(done), exportStem(copy));
}

void FileService::saveSendResultsCsv(QByteArray csv, QObject *context, Completion<QString> done)
{
    _saveExport(
            QLatin1String(".csv"),
            [csv = std::move(csv)] { return Outcome<QByteArray>::success(csv); }, context,
            std::move(done), QLatin1String("hl7_send_results_"));
}

void FileService::initAutoLog(QObject *context, Completion<Done> done)
{
    const Outcome<QString> folder = _documentsDirectory();
    if (!folder.ok()) {
        _deliver<Done>(context, std::move(done), Outcome<Done>::failure(folder.error()));
        return;
    }
    _autoLogFile = folder.value() + QLatin1String("/hl7_auto_log.txt");
    _deliver<Done>(context, std::move(done), Outcome<Done>::success(Done {}));
}

bool FileService::_ensureAutoLogFile(QString *error)
{
    if (_autoLogFile)
        return true;
    const Outcome<QString> folder = _documentsDirectory();
    if (!folder.ok()) {
        *error = folder.error();
        return false;
    }
    _autoLogFile = folder.value() + QLatin1String("/hl7_auto_log.txt");
    return true;
}

void FileService::appendToAutoLog(const std::shared_ptr<const Packet> &packet, QObject *context,
                                  Completion<Done> done)
{
    QString error;
    if (!_ensureAutoLogFile(&error)) {
        _deliver<Done>(context, std::move(done), Outcome<Done>::failure(error));
        return;
    }
    if (!packet) {
        _deliver<Done>(context, std::move(done),
                       Outcome<Done>::failure(QStringLiteral("No packet to log")));
        return;
    }
    // Queued now, in the order of the calls; written by the one writer of the process.
    QByteArray entry;
    entry.reserve(packet->rawText().size() + 96);
    appendAutoLogEntry(entry, *packet);
    _writer.append(*_autoLogFile, entry,
                   _finishOnLoop<Done>(context, std::move(done),
                                       [](const Outcome<Done> &written) { return written; }));
}

void FileService::appendToAutoLog(std::span<const std::shared_ptr<const Packet>> packets)
{
    QString error;
    if (packets.empty() || !_ensureAutoLogFile(&error))
        return;
    qsizetype size = 0;
    for (const std::shared_ptr<const Packet> &packet : packets)
        size += packet ? packet->rawText().size() + 96 : 0;
    QByteArray entries;
    entries.reserve(size);
    qsizetype count = 0;
    for (const std::shared_ptr<const Packet> &packet : packets) {
        if (!packet)
            continue;
        appendAutoLogEntry(entries, *packet);
        ++count;
    }
    if (count > 0)
        _writer.append(*_autoLogFile, std::move(entries), {}, count);
}

void FileService::waitForAutoLog()
{
    _writer.waitUntilIdle();
}
