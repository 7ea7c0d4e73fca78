#pragma once

#include "services/outcome.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <span>
#include <optional>

class FileWriter;
class MaskingSession;
class MessageText;
class Packet;
class QIODevice;
struct Environment;

// What an export writes: the packets as received (byte for byte), or masked copies, safe to
// share, in which the fields that identify a person are replaced (MaskingSession).
enum class ExportCopy {
    AsReceived,
    Masked,
};

// The text of a packet with the identifying fields replaced by `session`; the rest, separators
// and structure included, as received.
QString maskedText(const QString &rawData, MaskingSession &session);
// The same for a packet's text as it holds it: the received bytes are masked as they are, with
// no copy of the text in between.
MessageText maskedMessage(const MessageText &text, MaskingSession &session);

// Writes the program's files into the user's Documents folder: the text and JSON exports of the
// listed packets and the auto-log, to which one entry is appended per packet.
//
// Operations return at once and complete on `context`'s event loop (dropped when `context` is
// gone). Writes go to the ordered writer off the interface thread, so a slow disk never holds up
// reception; entries land whole and in the order of the calls, across FileService objects sharing
// the writer. The folder and the clock come from `environment`, read at each call.
class FileService
{
public:
    // `writer` and `environment` must outlive this object.
    FileService(FileWriter &writer, const Environment &environment);

    // The user's Documents folder, exactly as the platform gives it; fails when there is none.
    void getLogDirectory(QObject *context, Completion<QString> done);
    // Full path of the file written: folder + "/hl7_packets_" + milliseconds since 1970 + ".json".
    // Fails with the reason when there is no folder, and with that full path when the file could
    // not be written. A masked export is named "/hl7_packets_masked_" + milliseconds + ".json";
    // one masking session covers the whole export, so a value masks the same in every packet.
    void saveAsJson(const QList<std::shared_ptr<const Packet>> &packets, QObject *context,
                    Completion<QString> done, ExportCopy copy = ExportCopy::AsReceived);
    // Full path of the file written: folder + "/hl7_packets_" + milliseconds since 1970 + ".txt".
    // Fails and masks as saveAsJson does.
    void saveAsTxt(const QList<std::shared_ptr<const Packet>> &packets, QObject *context,
                   Completion<QString> done, ExportCopy copy = ExportCopy::AsReceived);
    // Full path of the file written: folder + "/hl7_send_results_" + milliseconds since 1970 +
    // ".csv", holding `csv` as given. Fails as saveAsJson does.
    void saveSendResultsCsv(QByteArray csv, QObject *context, Completion<QString> done);
    // Sets the auto-log path: folder + "/hl7_auto_log.txt". The file is created by the first
    // append.
    void initAutoLog(QObject *context, Completion<Done> done = {});
    // Queues one entry for the auto-log file. The outcome is reported only to `done`, if given.
    void appendToAutoLog(const std::shared_ptr<const Packet> &packet, QObject *context = nullptr,
                         Completion<Done> done = {});
    // Queues the entries of `packets`, in order, as one write (a run taken together).
    void appendToAutoLog(std::span<const std::shared_ptr<const Packet>> packets);

    const std::optional<QString> &autoLogFile() const { return _autoLogFile; }
    // Appends the auto-log's entries to `path` from now on (a face's own log file); initAutoLog
    // goes back to the Documents folder's.
    void setAutoLogFile(const QString &path) { _autoLogFile = path; }

    // The JSON export of `packets`, byte for byte as saveAsJson writes it, written into `device`
    // a packet at a time, so that a long list is never held as one text. Fails with the reason.
    static Outcome<Done> writeJson(const QList<std::shared_ptr<const Packet>> &packets,
                                   QIODevice &device);
    // writeJson into the file at `path`, created or replaced whole (the old file stays until the
    // new one is complete). Blocks: for a face that writes when its run has ended.
    static Outcome<Done> writeJsonFile(const QString &path,
                                       const QList<std::shared_ptr<const Packet>> &packets);

    // Waits until every write queued so far has been carried out (tests, benchmarks).
    void waitForAutoLog();

private:
    Outcome<QString> _documentsDirectory() const;
    // Sets the auto-log path to the Documents folder's file unless one is set; false, with why.
    bool _ensureAutoLogFile(QString *error);
    template<typename T>
    void _deliver(QObject *context, Completion<T> done, Outcome<T> outcome);
    template<typename T>
    std::function<void(Outcome<Done>)>
    _finishOnLoop(QObject *context, Completion<T> done,
                  std::function<Outcome<T>(const Outcome<Done> &)> result);
    void _saveExport(QLatin1String extension, std::function<Outcome<QByteArray>()> produce,
                     QObject *context, Completion<QString> done,
                     QLatin1String stem = QLatin1String("hl7_packets_"));

    FileWriter &_writer;
    const Environment &_environment;
    std::optional<QString> _autoLogFile;
};
