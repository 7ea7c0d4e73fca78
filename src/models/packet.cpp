#include "models/packet.h"

#include "models/local_time.h"

#include <ctime>
#include <exception>

Packet::Packet(QString timestamp, QString protocol, QString sourceIp, QString rawData)
    : _timestamp(std::move(timestamp))
    , _protocol(std::move(protocol))
    , _sourceIp(std::move(sourceIp))
    , _rawData(std::move(rawData))
    , _notes(messageNotes(_rawData))
{
    _validate();
}

void Packet::_validate()
{
    if (!_rawData.contains(u"MSH|")) {
        _isValid = false;
        _errorMessage = QStringLiteral("Missing MSH segment");
        return;
    }
    try {
        const QStringView line = firstMshLine(_rawData);
        // Nine pieces reach MSH-9, the message type: eight bars.
        if (line.count(u'|') < 8) {
            _isValid = false;
            _errorMessage = QStringLiteral("Incomplete MSH fields");
        }
    } catch (const std::exception &error) {
        _isValid = false;
        _errorMessage = QStringLiteral("Parse error: ") + QString::fromLocal8Bit(error.what());
    } catch (...) {
        _isValid = false;
        _errorMessage = QStringLiteral("Parse error: unknown failure");
    }
}

Packet::Packet(NotedKey, QString timestamp, QString protocol, QString sourceIp, NotedText text)
    : _timestamp(std::move(timestamp))
    , _protocol(std::move(protocol))
    , _sourceIp(std::move(sourceIp))
    , _rawData(std::move(text.text))
    , _notes(std::move(text.notes))
{
    _validate();
}

std::shared_ptr<const Packet> Packet::received(QString timestamp, QString protocol,
                                               QString sourceIp, QString rawData, bool overTls,
                                               QList<ByteNote> streamNotes)
{
    return _finish(std::make_shared<Packet>(std::move(timestamp), std::move(protocol),
                                            std::move(sourceIp), std::move(rawData)),
                   overTls, std::move(streamNotes));
}

std::shared_ptr<const Packet> Packet::receivedBytes(QString timestamp, QString protocol,
                                                    QString sourceIp, QByteArrayView bytes,
                                                    bool overTls, QList<ByteNote> streamNotes,
                                                    AppliedFault answerFault)
{
    return _finish(std::make_shared<Packet>(NotedKey(), std::move(timestamp), std::move(protocol),
                                            std::move(sourceIp), latin1WithNotes(bytes)),
                   overTls, std::move(streamNotes), answerFault);
}

std::shared_ptr<const Packet> Packet::_finish(std::shared_ptr<Packet> packet, bool overTls,
                                              QList<ByteNote> streamNotes, AppliedFault answerFault)
{
    packet->_overTls = overTls;
    packet->_answerFault = answerFault;
    if (!streamNotes.isEmpty()) {
        packet->_notes.append(streamNotes);
        sortByteNotes(packet->_notes);
    }
    packet->setVersion(packet->extractVersion());
    return packet;
}

QString Packet::extractVersion() const
{
    try {
        const QStringView line = firstMshLine(_rawData);
        if (line.isNull())
            return QString();
        // MSH-12 is the twelfth piece, after the eleventh bar.
        qsizetype from = 0;
        for (int bar = 0; bar < 11; ++bar) {
            const qsizetype at = line.indexOf(u'|', from);
            if (at < 0)
                return QString();
            from = at + 1;
        }
        const qsizetype end = line.indexOf(u'|', from);
        return line.sliced(from, (end < 0 ? line.size() : end) - from).toString();
    } catch (...) {
        return QString();
    }
}

namespace {
// Three decimal digits, with leading zeros.
void appendDigits(QString &text, long long value)
{
    text += QLatin1Char(char('0' + value / 100));
    text += QLatin1Char(char('0' + value / 10 % 10));
    text += QLatin1Char(char('0' + value % 10));
}
} // namespace

QString Packet::formatTimestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(time.time_since_epoch());
    const auto wholeSeconds = floor<seconds>(sinceEpoch);
    const long long micros = (sinceEpoch - wholeSeconds).count();

    const std::time_t seconds = static_cast<std::time_t>(wholeSeconds.count());
    std::tm local {};
    if (!toLocalTime(seconds, local))
        return QString();

    QString text = QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03lld", local.tm_year + 1900,
                                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                     local.tm_sec, micros / 1000);
    if (micros % 1000 != 0)
        text += QString::asprintf("%03lld", micros % 1000);
    return text;
}

QString Packet::currentTimestamp()
{
    using namespace std::chrono;
    const system_clock::time_point now = system_clock::now();
    const auto sinceEpoch = duration_cast<microseconds>(now.time_since_epoch());
    const auto wholeSeconds = floor<seconds>(sinceEpoch);
    const long long micros = (sinceEpoch - wholeSeconds).count();
    // Packets come many to a second: the date and the time of day are converted and formatted
    // once per second (per thread), only the fraction per packet.
    thread_local long long cachedSeconds = 0;
    thread_local QString cachedPrefix; // "yyyy-MM-dd hh:mm:ss."
    if (cachedPrefix.isEmpty() || cachedSeconds != wholeSeconds.count()) {
        const QString whole = formatTimestamp(system_clock::time_point(wholeSeconds));
        if (whole.size() < 3)
            return formatTimestamp(now);
        cachedPrefix = whole.left(whole.size() - 3);
        cachedSeconds = wholeSeconds.count();
    }
    QString text;
    text.reserve(cachedPrefix.size() + 6);
    text += cachedPrefix;
    appendDigits(text, micros / 1000);
    if (micros % 1000 != 0)
        appendDigits(text, micros % 1000);
    return text;
}
