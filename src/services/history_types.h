#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>

class Packet;

// What the history keeps and for how long. Recording is off by default: the history holds patient
// data on disk.
struct HistoryConfig
{
    static constexpr int defaultDays = 30;
    static constexpr int defaultMaxMb = 1024;
    // The largest limits a setting may give: a century, and 16 TiB.
    static constexpr int mostDays = 36500;
    static constexpr int mostMaxMb = 16 * 1024 * 1024;

    // Record every packet handed to the store.
    bool enabled = false;
    // Rows older than this many days go (at opening and at every check); at least 1.
    int days = defaultDays;
    // The database's used size in MiB past which the oldest rows go; at least 1.
    int maxMb = defaultMaxMb;

    bool operator==(const HistoryConfig &) const = default;
};

// The answer written back for a received message: its bytes exactly as sent (an MLLP frame
// included), its acknowledgement code (MSA-1: "AA", "AE", "AR", ...) and when it was sent.
struct HistoryAnswer
{
    QByteArray bytes;
    QString code;
    // Microseconds since 1970 (UTC).
    qint64 sentUs = 0;

    // The answer `bytes` sent at `sentUs`, its code read from its MSA segment ("" without one).
    static HistoryAnswer fromBytes(QByteArray bytes, qint64 sentUs);

    bool operator==(const HistoryAnswer &) const = default;
};

// A search over the history. Every filter that is set must hold; an empty query finds every row.
struct HistoryQuery
{
    enum class Validity { Any, Valid, Invalid };

    // Words, all of which must occur. A word of letters and digits matches whole words of the text
    // ignoring case ("word*" the words that begin with it), read as Latin-1 and, for text in
    // UTF-8, as UTF-8; a number of one or two digits, and a word with other characters in it
    // ("718-7", "ORU^R01"), matches where that text occurs, ASCII letters ignoring case.
    QString words;
    // Received at or after `from`, at or before `to` (either may be invalid: no bound).
    QDateTime from;
    QDateTime to;
    // "TCP" or "UDP"; empty: any.
    QString protocol;
    // The sender's address exactly; empty: any.
    QString source;
    // MSH-9: the field equals the text or begins with it and a "^" ("ORU" finds "ORU^R01").
    QString messageType;
    // MSH-10 exactly.
    QString controlId;
    // PID-3 or PID-5, matched as the message type is ("MRN7" finds "MRN7^^^HOSP^MR").
    QString patient;
    Validity validity = Validity::Any;

    bool operator==(const HistoryQuery &) const = default;
};

// One row of a search result: what a results list shows, without the message itself.
struct HistoryRow
{
    qint64 id = 0;
    // The packet's own time stamp text, as the live list shows it.
    QString timestamp;
    QString protocol;
    bool tls = false;
    QString source;
    bool valid = true;
    QString error;
    QString messageType; // MSH-9
    QString controlId;   // MSH-10
    QString version;     // MSH-12
    QString patientId;   // PID-3
    QString patientName; // PID-5
    // Bytes of the message as received.
    qint64 size = 0;
    // The answer's code, "" when none was sent.
    QString answerCode;
    bool answered = false;
};

// One page of a search, newest first.
struct HistoryPage
{
    QList<HistoryRow> rows;
    // Where the next page starts (rows below this id); meaningless once `complete`.
    qint64 cursor = 0;
    // No rows are left beyond this page.
    bool complete = false;
};

// A stored packet given back whole: equal to the packet that was recorded (the same seven fields,
// the same JSON form and text entry), with the answer sent for it.
struct HistoryRecord
{
    qint64 id = 0;
    std::shared_ptr<const Packet> packet;
    std::optional<HistoryAnswer> answer;
    // When it was received, as microseconds since 1970 (UTC) and the local offset from UTC then.
    qint64 receivedUs = 0;
    int utcOffsetSeconds = 0;
};

// How an import went. `error` is empty when the whole file was read; otherwise it says what was
// wrong and where ("line 12: ...", "byte 4096: ...", "packet 3: ..."), and the packets before it
// are in the history.
struct HistoryImportResult
{
    // Packets read from the file.
    qint64 read = 0;
    // Packets new to the history.
    qint64 added = 0;
    // Packets the history already held (each packet is kept once).
    qint64 known = 0;
    QString error;

    bool ok() const { return error.isEmpty(); }
};

Q_DECLARE_METATYPE(HistoryQuery)
