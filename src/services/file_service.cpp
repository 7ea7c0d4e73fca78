#include "services/file_service.h"

#include "models/packet.h"
#include "services/environment.h"
#include "services/file_writer.h"

#include <QPointer>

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

QString exportPath(const QString &folder, qint64 stamp, QLatin1String extension)
{
    return folder + QLatin1String("/hl7_packets_") + QString::number(stamp) + extension;
}

// The export texts are built on the writer's thread from the list as it was at the call; the
// packets are not changed once they are listed, and the list holds them alive.
Outcome<QByteArray> jsonText(const QList<std::shared_ptr<const Packet>> &packets)
{
    try {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const std::shared_ptr<const Packet> &packet : packets) {
            if (packet)
                list.push_back(packet->toJson());
        }
        const std::string text = list.dump();
        return Outcome<QByteArray>::success(
                QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    } catch (const std::exception &e) {
        return Outcome<QByteArray>::failure(QString::fromUtf8(e.what()));
    }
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
// writer's thread; the requester is looked at only on the loop, where it may have gone meanwhile.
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

// Looks the folder up and names the file by the moment the export starts, then hands the writing
// to the writer.
void FileService::_saveExport(QLatin1String extension, FileWriter::Produce produce,
                              QObject *context, Completion<QString> done)
{
    const qint64 stamp = _environment.clock();
    const Outcome<QString> folder = _documentsDirectory();
    if (!folder.ok()) {
        _deliver<QString>(context, std::move(done), folder);
        return;
    }
    const QString path = exportPath(folder.value(), stamp, extension);
    _writer.replace(
            path, std::move(produce),
            _finishOnLoop<QString>(context, std::move(done), [path](const Outcome<Done> &written) {
                // A failed write names the file it could not write: that is what the
                // operator is shown.
                return written.ok() ? Outcome<QString>::success(path)
                                    : Outcome<QString>::failure(path);
            }));
}

void FileService::getLogDirectory(QObject *context, Completion<QString> done)
{
    _deliver<QString>(context, std::move(done), _documentsDirectory());
}

void FileService::saveAsJson(const QList<std::shared_ptr<const Packet>> &packets, QObject *context,
                             Completion<QString> done)
{
    _saveExport(
            QLatin1String(".json"), [packets] { return jsonText(packets); }, context,
            std::move(done));
}

void FileService::saveAsTxt(const QList<std::shared_ptr<const Packet>> &packets, QObject *context,
                            Completion<QString> done)
{
    _saveExport(
            QLatin1String(".txt"), [packets] { return plainText(packets); }, context,
            std::move(done));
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

void FileService::appendToAutoLog(const std::shared_ptr<const Packet> &packet, QObject *context,
                                  Completion<Done> done)
{
    if (!_autoLogFile) {
        const Outcome<QString> folder = _documentsDirectory();
        if (!folder.ok()) {
            _deliver<Done>(context, std::move(done), Outcome<Done>::failure(folder.error()));
            return;
        }
        _autoLogFile = folder.value() + QLatin1String("/hl7_auto_log.txt");
    }
    if (!packet) {
        _deliver<Done>(context, std::move(done),
                       Outcome<Done>::failure(QStringLiteral("No packet to log")));
        return;
    }
    // Queued now, in the order of the calls; written by the one writer of the process.
    QByteArray entry;
    entry.reserve(packet->rawText().size() + 96);
    appendEntryHead(entry, *packet);
    entry += "\n---\n\n";
    _writer.append(*_autoLogFile, entry,
                   _finishOnLoop<Done>(context, std::move(done),
                                       [](const Outcome<Done> &written) { return written; }));
}

void FileService::waitForAutoLog()
{
    _writer.waitUntilIdle();
}
