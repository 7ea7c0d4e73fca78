#pragma once

#include "services/outcome.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Packet;

// Writes the program's files into the user's Documents folder: the text and JSON exports of the
// listed packets and the auto-log, to which one entry is appended per packet.
//
// Operations return at once and complete on `context`'s event loop (dropped when `context` is
// gone). Auto-log appends go to one ordered writer off the interface thread, so a slow disk never
// holds up reception; entries land whole and in the order of the calls, across FileService objects.
class FileService
{
public:
    FileService() = default;

    // The user's Documents folder, exactly as the platform gives it; fails when there is none.
    void getLogDirectory(QObject *context, Completion<QString> done);
    // Full path of the file written: folder + "/hl7_packets_" + milliseconds since 1970 + ".json".
    // Fails with the reason when there is no folder, and with that full path when the file could
    // not be written.
    void saveAsJson(const QList<std::shared_ptr<const Packet>> &packets, QObject *context,
                    Completion<QString> done);
    // Full path of the file written: folder + "/hl7_packets_" + milliseconds since 1970 + ".txt".
    // Fails as saveAsJson does.
    void saveAsTxt(const QList<std::shared_ptr<const Packet>> &packets, QObject *context,
                   Completion<QString> done);
    // Sets the auto-log path: folder + "/hl7_auto_log.txt". The file is created by the first
    // append.
    void initAutoLog(QObject *context, Completion<Done> done = {});
    // Queues one entry for the auto-log file. The outcome is reported only to `done`, if given.
    void appendToAutoLog(const std::shared_ptr<const Packet> &packet, QObject *context = nullptr,
                         Completion<Done> done = {});

    const std::optional<QString> &autoLogFile() const { return _autoLogFile; }

    // Waits until every append queued so far has been written (tests, benchmarks and shutdown).
    static void waitForAutoLog();

    // Tests only: use `directory` as the Documents folder; an empty text means the user has none
    // (every lookup fails); std::nullopt returns to the platform's folder.
    static void setDocumentsDirectoryForTesting(std::optional<QString> directory);
    // Tests only: take the export names' milliseconds from `clock`; an empty one returns to the
    // system clock.
    static void setClockForTesting(std::function<qint64()> clock);

private:
    std::optional<QString> _autoLogFile;
};
