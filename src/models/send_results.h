#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// How one sent message ended. Exactly one per message.
enum class SendOutcome : quint8 {
    Answered,          // an answer with an MSA segment came back
    NoAnswer,          // nothing complete came back within the timeout
    ConnectionRefused, // the peer refused the connection
    ConnectionFailed,  // no connection: the name did not resolve, the host was unreachable, ...
    ClosedByPeer,      // the peer closed the connection before answering
    TlsFailed,         // the TLS handshake failed (the reason is the result's detail)
    NotHl7,            // an answer came back, but without an MSA segment
    AnswerTooLarge,    // the answer grew past the frame cap; the connection was dropped
    Stopped,           // the run was stopped while the message waited for its answer
};

// The outcome in English words, as the command line prints it: "answered", "no answer", ...
QString sendOutcomeText(SendOutcome outcome);
// The string-table key of the outcome's name on screen.
QString sendOutcomeKey(SendOutcome outcome);

// A latency in milliseconds, as the command line and the window show it: two decimals below
// 10 ms, one below 100 ms, none from there ("0.41", "12.5", "230").
QString sendLatencyText(qint64 latencyUs);

// A run's results in figures: what a summary line shows.
struct SendSummary
{
    qint64 results = 0;
    qint64 sent = 0;       // messages written (a message whose connection failed was not)
    qint64 unanswered = 0; // no answer at all: timeouts, failed or closed connections, stopped
    qint64 notHl7 = 0;
    qint64 tooLarge = 0;
    qint64 mismatches = 0; // answered with an MSA-2 that is not the control ID sent
    QList<QPair<QByteArray, qint64>> codes; // answered, by MSA-1, in the order each came first
    qint64 otherCodes = 0;
    std::optional<qint64> p50Us;
    std::optional<qint64> p95Us;
};

// One message of a run: what was sent, when, and what came back.
struct SendResult
{
    qint64 sourceIndex = 0; // which message of the source, counted from 0 in each pass
    int pass = 0;           // which repetition of the source, from 0
    qint64 sentAtUs = -1;   // when its first byte was written, microseconds since 1970; -1: never
    qint64 latencyUs = -1;  // last byte written to the end of the answer; -1: no answer
    qint64 bytesSent = 0;   // the message's bytes, framing not counted
    SendOutcome outcome = SendOutcome::NoAnswer;
    bool controlIdMatches = false; // MSA-2 equals the MSH-10 sent
    bool reconnected = false;      // a new connection was opened for it, the peer having closed
    QByteArrayView controlId;      // MSH-10 as sent (at most maxKeptControlId bytes kept)
    QByteArrayView code;           // MSA-1, empty without an answer
    QByteArrayView answer;         // the answer's bytes as kept (see SendResults)
    qint64 answerSize = 0;         // the answer's whole size
    QString detail;                // why, for a failed connection or handshake
};

// The results of a run, held compactly: a fixed record per message and its texts packed into
// shared blocks, so that a hundred thousand results of a long run stay within a few tens of
// megabytes. Answers are kept up to a size each and up to a budget for the run; past the budget
// only their size and their MSA fields are kept.
class SendResults
{
public:
    static constexpr qsizetype maxKeptAnswer = qsizetype(1024) * 1024;
    static constexpr qint64 answerBudget = qint64(64) * 1024 * 1024;
    static constexpr qsizetype maxKeptControlId = 256;
    static constexpr qsizetype maxKeptCode = 16;
    static constexpr qsizetype maxKeptDetail = 1024;
    // Distinct MSA-1 codes counted one by one; any further ones count together as "other".
    static constexpr qsizetype maxCountedCodes = 32;

    SendResults();
    ~SendResults();
    SendResults(const SendResults &) = delete;
    SendResults &operator=(const SendResults &) = delete;

    // Copies `result`'s texts (within the limits above) and appends it.
    void append(const SendResult &result);
    void clear();

    qsizetype size() const { return qsizetype(_records.size()); }
    bool isEmpty() const { return _records.empty(); }
    // The views of the result stay valid until clear().
    SendResult at(qsizetype index) const;

    // How many results have each outcome.
    qint64 count(SendOutcome outcome) const { return _outcomeCounts[int(outcome)]; }
    // Answered results by MSA-1 code, in the order each code first came; past maxCountedCodes
    // codes the rest count under "other" (the empty code is a code too).
    const QList<QPair<QByteArray, qint64>> &codeCounts() const { return _codeCounts; }
    qint64 otherCodes() const { return _otherCodes; }
    // Answered results whose MSA-2 is not the control ID sent.
    qint64 mismatches() const { return _mismatches; }
    // The latency below which a share `q` (0 to 1) of the answered results fall; none when no
    // result has a latency.
    std::optional<qint64> latencyPercentileUs(double q) const;

    // The figures of a summary line. Costs a pass over the latencies.
    SendSummary summary() const;

    // Bytes held: the records and the blocks of texts.
    qint64 memoryBytes() const;

private:
    struct Record
    {
        qint64 sourceIndex;
        qint64 sentAtUs;
        qint64 latencyUs;
        qint64 answerSize;
        qint32 bytesSent;
        qint32 pass;
        quint32 block; // where the texts stand: control ID, code, detail, answer
        quint32 offset;
        quint32 answerKept;
        quint16 controlIdLength;
        quint16 detailLength;
        quint8 codeLength;
        SendOutcome outcome;
        bool controlIdMatches;
        bool reconnected;
    };
    char *_reserve(qsizetype size, quint32 &block, quint32 &offset);

    std::vector<Record> _records;
    std::vector<std::unique_ptr<char[]>> _blocks;
    qsizetype _currentBlock = -1; // the block being packed
    qsizetype _blockUsed = 0;
    qint64 _blockBytes = 0;
    qint64 _answerBytes = 0;
    qint64 _outcomeCounts[9] = {};
    QList<QPair<QByteArray, qint64>> _codeCounts;
    qint64 _otherCodes = 0;
    qint64 _mismatches = 0;
    qint64 _sent = 0;
};
