#include "services/file_service.h"

#include "models/packet.h"
#include "services/auto_log_writer.h"

#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <string>

namespace {

std::optional<QString> &documentsOverride()
{
    static std::optional<QString> directory;
    return directory;
}

std::function<qint64()> &clockOverride()
{
    static std::function<qint64()> clock;
    return clock;
}

qint64 millisecondsSinceEpoch()
{
    const auto &clock = clockOverride();
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

// The user's Documents folder exactly as the platform gives it; nothing is created.
Outcome<QString> getDownloadsDirectory()
{
    // Qt hands out paths with forward slashes; the platform's own form (backslashes on Windows)
    // is what the pages show and copy.
    const QString folder = documentsOverride().value_or(QDir::toNativeSeparators(
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
    if (folder.isEmpty())
        return Outcome<QString>::failure(QStringLiteral("There is no Documents folder"));
    // A folder missing on disk is still the folder: writes into it fail as writes.
    return Outcome<QString>::success(folder);
}

// Completes on the requester's loop, never inside the call that asked; without a requester the
// writer's loop object carries the completion.
template<typename T>
void deliver(QObject *context, Completion<T> done, Outcome<T> outcome)
{
    complete<T>(context ? context : AutoLogWriter::instance().loopObject(), std::move(done),
                std::move(outcome));
}

// Turns the writer's outcome into the operation's, handed to the requester's loop. Runs on the
// writer's thread; the requester is looked at only on the loop, where it may have gone meanwhile.
template<typename T>
AutoLogWriter::Finish finishOnLoop(QObject *context, Completion<T> done,
                                   std::function<Outcome<T>(const Outcome<Done> &)> result)
{
    if (!done)
        return {};
    QObject *loop = AutoLogWriter::instance().loopObject();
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

QString entryHead(const Packet &packet)
{
    return QLatin1Char('[') + packet.timestamp() + QLatin1String("] ") + packet.protocol() +
            QLatin1String(" from ") + packet.sourceIp() + QLatin1Char('\n') + packet.rawData();
}

QString exportPath(const QString &folder, qint64 stamp, QLatin1String extension)
{
    return folder + QLatin1String("/hl7_packets_") + QString::number(stamp) + extension;
}

void writeExport(const QString &path, AutoLogWriter::Produce produce, QObject *context,
                 Completion<QString> done)
{
    AutoLogWriter::instance().replace(
            path, std::move(produce),
            finishOnLoop<QString>(context, std::move(done), [path](const Outcome<Done> &written) {
                // A failed write names the file it could not write: that is what the
                // operator is shown.
                return written.ok() ? Outcome<QString>::success(path)
                                    : Outcome<QString>::failure(path);
            }));
}

// Looks the folder up and names the file by the moment the export starts, then hands the writing
// to the writer.
void saveExport(QLatin1String extension, AutoLogWriter::Produce produce, QObject *context,
                Completion<QString> done)
{
    const qint64 stamp = millisecondsSinceEpoch();
    const Outcome<QString> folder = getDownloadsDirectory();
    if (!folder.ok()) {
        deliver<QString>(context, std::move(done), folder);
        return;
    }
    writeExport(exportPath(folder.value(), stamp, extension), std::move(produce), context,
                std::move(done));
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
    QString text;
    for (const std::shared_ptr<const Packet> &packet : packets) {
        if (!packet)
            continue;
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += entryHead(*packet) + QLatin1String("\n---\n");
    }
    return Outcome<QByteArray>::success(text.toUtf8());
}

} // namespace

void FileService::getLogDirectory(QObject *context, Completion<QString> done)
{
    deliver<QString>(context, std::move(done), getDownloadsDirectory());
}

void FileService::saveAsJson(const QList<std::shared_ptr<const Packet>> &packets, QObject *context,
                             Completion<QString> done)
{
    saveExport(
            QLatin1String(".json"), [packets] { return jsonText(packets); }, context,
            std::move(done));
}

void FileService::saveAsTxt(const QList<std::shared_ptr<const Packet>> &packets, QObject *context,
                            Completion<QString> done)
{
    saveExport(
            QLatin1String(".txt"), [packets] { return plainText(packets); }, context,
            std::move(done));
}

void FileService::initAutoLog(QObject *context, Completion<Done> done)
{
    const Outcome<QString> folder = getDownloadsDirectory();
    if (!folder.ok()) {
        deliver<Done>(context, std::move(done), Outcome<Done>::failure(folder.error()));
        return;
    }
    _autoLogFile = folder.value() + QLatin1String("/hl7_auto_log.txt");
    deliver<Done>(context, std::move(done), Outcome<Done>::success(Done {}));
}

void FileService::appendToAutoLog(const std::shared_ptr<const Packet> &packet, QObject *context,
                                  Completion<Done> done)
{
    if (!_autoLogFile) {
        const Outcome<QString> folder = getDownloadsDirectory();
        if (!folder.ok()) {
            deliver<Done>(context, std::move(done), Outcome<Done>::failure(folder.error()));
            return;
        }
        _autoLogFile = folder.value() + QLatin1String("/hl7_auto_log.txt");
    }
    if (!packet) {
        deliver<Done>(context, std::move(done),
                      Outcome<Done>::failure(QStringLiteral("No packet to log")));
        return;
    }
    // Queued now, in the order of the calls; written by the one writer of the process.
    AutoLogWriter::instance().append(
            *_autoLogFile, (entryHead(*packet) + QLatin1String("\n---\n\n")).toUtf8(),
            finishOnLoop<Done>(context, std::move(done),
                               [](const Outcome<Done> &written) { return written; }));
}

void FileService::waitForAutoLog()
{
    AutoLogWriter::instance().waitUntilIdle();
}

void FileService::setDocumentsDirectoryForTesting(std::optional<QString> directory)
{
    documentsOverride() = std::move(directory);
}

void FileService::setClockForTesting(std::function<qint64()> clock)
{
    clockOverride() = std::move(clock);
}
