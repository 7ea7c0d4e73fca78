/*
 * Stores the per-message results of a send run compactly and derives the run's figures from them.
 * append cuts a result's texts to fixed limits and an answer budget and copies them into large
 * shared blocks obtained from _reserve. It then stores a fixed-size Record holding the block, the
 * offset and the lengths. at rebuilds a SendResult whose views point back into those blocks.
 * append keeps the outcome, code, mismatch and sent counters current, so summary only has to
 * compute the latency percentiles.
 */
#include "models/send_results.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Texts are packed into blocks of this size; a larger one gets a block of its own.
constexpr qsizetype blockSize = qsizetype(1024) * 1024;

} // namespace

QString sendOutcomeText(SendOutcome outcome)
{
    switch (outcome) {
    case SendOutcome::Answered:
        return QStringLiteral("answered");
    case SendOutcome::NoAnswer:
        return QStringLiteral("no answer");
    case SendOutcome::ConnectionRefused:
        return QStringLiteral("connection refused");
    case SendOutcome::ConnectionFailed:
        return QStringLiteral("connection failed");
    case SendOutcome::ClosedByPeer:
        return QStringLiteral("closed by peer");
    case SendOutcome::TlsFailed:
        return QStringLiteral("TLS failed");
    case SendOutcome::NotHl7:
        return QStringLiteral("answer not HL7");
    case SendOutcome::AnswerTooLarge:
        return QStringLiteral("answer too large");
    case SendOutcome::Stopped:
        return QStringLiteral("stopped");
    }
    return QString();
}

QString sendOutcomeKey(SendOutcome outcome)
{
    switch (outcome) {
    case SendOutcome::Answered:
        return QStringLiteral("sendOutcomeAnswered");
    case SendOutcome::NoAnswer:
        return QStringLiteral("sendOutcomeNoAnswer");
    case SendOutcome::ConnectionRefused:
        return QStringLiteral("sendOutcomeRefused");
    case SendOutcome::ConnectionFailed:
        return QStringLiteral("sendOutcomeConnectionFailed");
    case SendOutcome::ClosedByPeer:
        return QStringLiteral("sendOutcomeClosed");
    case SendOutcome::TlsFailed:
        return QStringLiteral("sendOutcomeTlsFailed");
    case SendOutcome::NotHl7:
        return QStringLiteral("sendOutcomeNotHl7");
    case SendOutcome::AnswerTooLarge:
        return QStringLiteral("sendOutcomeTooLarge");
    case SendOutcome::Stopped:
        return QStringLiteral("sendOutcomeStopped");
    }
    return QString();
}

QString sendLatencyText(qint64 latencyUs)
{
    const double ms = double(latencyUs) / 1000.0;
    // Rounding can carry into the next width: 9,999 µs is 9.999 ms, which is below 10, so it
    // prints with two decimals as "10.00".
    return QString::number(ms, 'f', ms < 10 ? 2 : (ms < 100 ? 1 : 0));
}

SendResults::SendResults() = default;
SendResults::~SendResults() = default;

char *SendResults::_reserve(qsizetype size, quint32 &block, quint32 &offset)
{
    // A text larger than a block gets an exact-size block of its own. _currentBlock is left alone,
    // so packing resumes in the partly filled block afterwards.
    if (size > blockSize) {
        _blocks.push_back(std::make_unique<char[]>(size_t(size)));
        _blockBytes += size;
        block = quint32(_blocks.size() - 1);
        offset = 0;
        return _blocks.back().get();
    }
    // When the text does not fit, the rest of the current block goes unused and a new block
    // starts. For example, with 1,048,000 bytes used, a 1,000-byte text would end at 1,049,000,
    // past 1,048,576.
    if (_currentBlock < 0 || _blockUsed + size > blockSize) {
        _blocks.push_back(std::make_unique<char[]>(size_t(blockSize)));
        _blockBytes += blockSize;
        _currentBlock = qsizetype(_blocks.size()) - 1;
        _blockUsed = 0;
    }
    block = quint32(_currentBlock);
    offset = quint32(_blockUsed);
    _blockUsed += size;
    return _blocks[size_t(_currentBlock)].get() + offset;
}

void SendResults::append(const SendResult &result)
{
    const QByteArrayView controlId =
            result.controlId.first(std::min(result.controlId.size(), maxKeptControlId));
    const QByteArrayView code = result.code.first(std::min(result.code.size(), maxKeptCode));
    QByteArray detail = result.detail.toUtf8();
    if (detail.size() > maxKeptDetail)
        detail.truncate(maxKeptDetail);
    qsizetype answerKept = std::min(result.answer.size(), maxKeptAnswer);
    // The budget is all or nothing for each answer. With 63.5 MiB already kept, a 1 MiB answer
    // keeps none of its bytes, yet a later 100 KiB answer still fits.
    if (_answerBytes + answerKept > answerBudget)
        answerKept = 0;
    _answerBytes += answerKept;

    Record record {};
    record.sourceIndex = result.sourceIndex;
    record.sentAtUs = result.sentAtUs;
    record.latencyUs = result.latencyUs;
    record.answerSize = result.answerSize;
    record.bytesSent =
            qint32(std::min<qint64>(result.bytesSent, std::numeric_limits<qint32>::max()));
    record.pass = result.pass;
    record.answerKept = quint32(answerKept);
    // The limits above keep each length within its field: a control ID of up to 256 bytes and a
    // detail of up to 1024 fit in 16 bits, and a code of up to 16 fits in 8.
    record.controlIdLength = quint16(controlId.size());
    record.detailLength = quint16(detail.size());
    record.codeLength = quint8(code.size());
    record.outcome = result.outcome;
    record.controlIdMatches = result.controlIdMatches;
    record.reconnected = result.reconnected;

    const qsizetype textSize = controlId.size() + code.size() + detail.size() + answerKept;
    if (textSize > 0) {
        char *at = _reserve(textSize, record.block, record.offset);
        // The texts are laid out back to back in this order, which at() relies on to find each one
        // from the lengths alone. An empty part is skipped because memcpy must not be given a null
        // pointer, even for zero bytes.
        for (const QByteArrayView part :
             {controlId, code, QByteArrayView(detail), result.answer.first(answerKept)}) {
            if (!part.isEmpty())
                std::memcpy(at, part.data(), size_t(part.size()));
            at += part.size();
        }
    }
    _records.push_back(record);

    // The array is indexed by the enum's value; its nine counters match the nine outcomes.
    ++_outcomeCounts[int(result.outcome)];
    if (result.sentAtUs >= 0)
        ++_sent;
    if (result.outcome == SendOutcome::Answered) {
        if (!result.controlIdMatches)
            ++_mismatches;
        // The comparison uses the code as kept, at most 16 bytes, so codes that differ only past
        // that length count together.
        auto found = std::find_if(_codeCounts.begin(), _codeCounts.end(),
                                  [&](const auto &entry) { return entry.first == code; });
        if (found != _codeCounts.end())
            ++found->second;
        else if (_codeCounts.size() < maxCountedCodes)
            _codeCounts.append({code.toByteArray(), 1});
        else
            ++_otherCodes;
    }
}

SendResult SendResults::at(qsizetype index) const
{
    const Record &record = _records[size_t(index)];
    SendResult result;
    result.sourceIndex = record.sourceIndex;
    result.pass = record.pass;
    result.sentAtUs = record.sentAtUs;
    result.latencyUs = record.latencyUs;
    result.bytesSent = record.bytesSent;
    result.outcome = record.outcome;
    result.controlIdMatches = record.controlIdMatches;
    result.reconnected = record.reconnected;
    result.answerSize = record.answerSize;
    const qsizetype textSize =
            record.controlIdLength + record.codeLength + record.detailLength + record.answerKept;
    if (textSize == 0)
        return result;
    // Each block is a separate heap array held by pointer, so growing _blocks moves only the
    // pointers and these views keep pointing at the same bytes.
    const char *at = _blocks[record.block].get() + record.offset;
    result.controlId = QByteArrayView(at, record.controlIdLength);
    at += record.controlIdLength;
    result.code = QByteArrayView(at, record.codeLength);
    at += record.codeLength;
    result.detail = QString::fromUtf8(at, record.detailLength);
    at += record.detailLength;
    result.answer = QByteArrayView(at, qsizetype(record.answerKept));
    return result;
}

void SendResults::clear()
{
    // Swapping with empty vectors frees their storage, which a vector's clear() would keep.
    // Setting _currentBlock back to -1 makes the next _reserve start a new block.
    std::vector<Record>().swap(_records);
    std::vector<std::unique_ptr<char[]>>().swap(_blocks);
    _blockUsed = 0;
    _currentBlock = -1;
    _blockBytes = 0;
    _answerBytes = 0;
    std::fill(std::begin(_outcomeCounts), std::end(_outcomeCounts), 0);
    _codeCounts.clear();
    _otherCodes = 0;
    _mismatches = 0;
    _sent = 0;
}

std::optional<qint64> SendResults::latencyPercentileUs(double q) const
{
    std::vector<qint64> latencies;
    latencies.reserve(_records.size());
    for (const Record &record : _records) {
        // Every record with a latency counts, whatever its outcome; -1 marks no latency.
        if (record.latencyUs >= 0)
            latencies.push_back(record.latencyUs);
    }
    if (latencies.empty())
        return std::nullopt;
    // The nearest-rank percentile: the smallest value with at least a share q at or below it.
    const double rank = std::clamp(q, 0.0, 1.0) * double(latencies.size());
    // With 20 latencies and q = 0.95, the rank is 19 and the index 18, the 19th smallest. With q =
    // 0.5 over 3, the rank 1.5 rounds up to 2, giving index 1. A rank of 1 or less, including q =
    // 0, takes the smallest.
    size_t at = rank <= 1 ? 0 : size_t(std::ceil(rank)) - 1;
    at = std::min(at, latencies.size() - 1);
    // nth_element puts the value of that rank at this index in linear time on average, without
    // sorting the rest.
    std::nth_element(latencies.begin(), latencies.begin() + qsizetype(at), latencies.end());
    return latencies[at];
}

SendSummary SendResults::summary() const
{
    SendSummary summary;
    summary.results = size();
    summary.sent = _sent;
    summary.notHl7 = count(SendOutcome::NotHl7);
    summary.tooLarge = count(SendOutcome::AnswerTooLarge);
    // Unanswered covers everything else: NoAnswer, the connection and TLS failures, ClosedByPeer
    // and Stopped.
    summary.unanswered =
            summary.results - count(SendOutcome::Answered) - summary.notHl7 - summary.tooLarge;
    summary.mismatches = _mismatches;
    summary.codes = _codeCounts;
    summary.otherCodes = _otherCodes;
    summary.p50Us = latencyPercentileUs(0.50);
    summary.p95Us = latencyPercentileUs(0.95);
    return summary;
}

qint64 SendResults::memoryBytes() const
{
    // This counts capacities and whole allocated blocks, not just the bytes in use; the code list
    // is not included.
    return qint64(_records.capacity() * sizeof(Record)) + _blockBytes +
            qint64(_blocks.capacity() * sizeof(_blocks[0]));
}
