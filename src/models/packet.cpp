/*
 * Builds packets from one received message and its metadata, and formats the timestamps packets
 * carry. The constructor computes the text's notes with messageNotes and then validates it: "MSH|"
 * must occur, and the first MSH line must reach MSH-9. The received and receivedBytes factories
 * build a mutable packet; _finish then sets the TLS flag, the answer fault and any stream notes,
 * and stores MSH-12 as the version before the packet is handed out as const. Every text check runs
 * on the form the text is held in, Latin-1 bytes or UTF-16, through MessageText::visit and an
 * overload for each view type.
 */
#include "models/packet.h"

#include "models/local_time.h"

#include <ctime>
#include <exception>

// The QString is held as Latin-1 bytes when every character fits, else as UTF-16.
Packet::Packet(QString timestamp, QString protocol, QString sourceIp, QString rawData)
    : Packet(std::move(timestamp), std::move(protocol), std::move(sourceIp),
             MessageText::fromText(rawData))
{ }

// _notes is computed from _rawText in the initializer list, so _rawText has to be declared before
// _notes to be set by then.
Packet::Packet(QString timestamp, QString protocol, QString sourceIp, MessageText rawText)
    : _timestamp(std::move(timestamp))
    , _protocol(std::move(protocol))
    , _sourceIp(std::move(sourceIp))
    , _rawText(std::move(rawText))
    , _notes(_rawText.isLatin1() ? messageNotes(QByteArrayView(_rawText.bytes()))
                                 : messageNotes(_rawText.utf16()))
{
    _validate();
}

namespace {

// Latin-1 text is searched as bytes, since each character is one byte.
bool holdsMshBar(QLatin1StringView text)
{
    return QByteArrayView(text.data(), text.size()).contains("MSH|");
}

bool holdsMshBar(QStringView text)
{
    return text.contains(u"MSH|");
}

qsizetype barCount(QLatin1StringView line)
{
    return QByteArrayView(line.data(), line.size()).count('|');
}

qsizetype barCount(QStringView line)
{
    return line.count(u'|');
}

} // namespace

void Packet::_validate()
{
    // visit calls _validateText with a QLatin1StringView or a QStringView, and the overloads above
    // match each of them.
    _rawText.visit([this](auto text) { _validateText(text); });
}

template<typename Text>
void Packet::_validateText(Text text)
{
    // "MSH|" is looked for anywhere in the text, not only at the start of a line.
    if (!holdsMshBar(text)) {
        _isValid = false;
        _errorMessage = QStringLiteral("Missing MSH segment");
        return;
    }
    try {
        // firstMshLine may throw; any failure, standard or not, marks the packet invalid with a
        // message instead of escaping the constructor.
        const Text line = firstMshLine(text);
        // Nine pieces reach MSH-9, the message type: eight bars.
        if (barCount(line) < 8) {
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

std::shared_ptr<const Packet> Packet::received(QString timestamp, QString protocol,
                                               QString sourceIp, MessageText rawText, bool overTls,
                                               QList<ByteNote> streamNotes)
{
    // make_shared builds a mutable packet, which _finish completes before it is returned as const.
    return _finish(std::make_shared<Packet>(std::move(timestamp), std::move(protocol),
                                            std::move(sourceIp), std::move(rawText)),
                   overTls, std::move(streamNotes));
}

std::shared_ptr<const Packet> Packet::received(QString timestamp, QString protocol,
                                               QString sourceIp, const QString &rawData,
                                               bool overTls, QList<ByteNote> streamNotes)
{
    return received(std::move(timestamp), std::move(protocol), std::move(sourceIp),
                    MessageText::fromText(rawData), overTls, std::move(streamNotes));
}

std::shared_ptr<const Packet> Packet::receivedBytes(QString timestamp, QString protocol,
                                                    QString sourceIp, QByteArray bytes,
                                                    bool overTls, QList<ByteNote> streamNotes,
                                                    AppliedFault answerFault)
{
    // fromBytes keeps the received buffer, trimming it first when it has much spare room.
    return _finish(std::make_shared<Packet>(std::move(timestamp), std::move(protocol),
                                            std::move(sourceIp),
                                            MessageText::fromBytes(std::move(bytes))),
                   overTls, std::move(streamNotes), answerFault);
}

std::shared_ptr<const Packet> Packet::_finish(std::shared_ptr<Packet> packet, bool overTls,
                                              QList<ByteNote> streamNotes, AppliedFault answerFault)
{
    packet->_overTls = overTls;
    packet->_answerFault = answerFault;
    // The notes are re-sorted only when stream notes were added to those from messageNotes.
    if (!streamNotes.isEmpty()) {
        packet->_notes.append(streamNotes);
        sortByteNotes(packet->_notes);
    }
    // The version is what extractVersion reads: MSH-12, or empty on any failure.
    packet->setVersion(packet->extractVersion());
    return packet;
}

namespace {

// MSH-12 of an MSH line: the twelfth piece, after the eleventh bar; "" when it has fewer.
template<typename Text>
QString versionIn(Text line)
{
    // A null line gives an empty version.
    if (line.isNull())
        return QString();
    qsizetype from = 0;
    // MSH-1 is the bar itself, so MSH-12 comes after the eleventh bar. Example: in
    // "MSH|^~\&|a|b|c|d|t||ADT|1|P|2.5" the eleventh bar follows "P", and the version "2.5" runs
    // to the next bar or to the end of the line.
    for (int bar = 0; bar < 11; ++bar) {
        const qsizetype at = line.indexOf(QLatin1Char('|'), from);
        if (at < 0)
            return QString();
        from = at + 1;
    }
    const qsizetype end = line.indexOf(QLatin1Char('|'), from);
    return line.sliced(from, (end < 0 ? line.size() : end) - from).toString();
}

} // namespace

QString Packet::extractVersion() const
{
    try {
        // Any exception from firstMshLine gives an empty version, so _finish never fails on it.
        return _rawText.visit([](auto text) { return versionIn(firstMshLine(text)); });
    } catch (...) {
        return QString();
    }
}

namespace {
// Three decimal digits, with leading zeros.
void appendDigits(QString &text, long long value)
{
    // value must be 0 to 999: 7 gives "007" and 42 gives "042".
    text += QLatin1Char(char('0' + value / 100));
    text += QLatin1Char(char('0' + value / 10 % 10));
    text += QLatin1Char(char('0' + value % 10));
}
} // namespace

QString Packet::formatTimestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(time.time_since_epoch());
    // floor rather than truncation keeps micros between 0 and 999999 for times before the epoch:
    // half a second before gives second -1 and 500000 micros.
    const auto wholeSeconds = floor<seconds>(sinceEpoch);
    const long long micros = (sinceEpoch - wholeSeconds).count();

    const std::time_t seconds = static_cast<std::time_t>(wholeSeconds.count());
    std::tm local {};
    // Gives an empty string when the local time cannot be had.
    if (!toLocalTime(seconds, local))
        return QString();

    // Milliseconds are always written, and the microsecond digits only when they are not zero:
    // 123456 micros give ".123456", while 123000 give ".123".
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
    // The empty check makes the first call on a thread fill the cache, even when the current
    // second equals the initial 0.
    if (cachedPrefix.isEmpty() || cachedSeconds != wholeSeconds.count()) {
        const QString whole = formatTimestamp(system_clock::time_point(wholeSeconds));
        // A whole second formats with the fraction ".000", so dropping its last three characters
        // leaves a prefix ending in the dot. A failed format is too short; the slow path is then
        // taken, and nothing is cached.
        if (whole.size() < 3)
            return formatTimestamp(now);
        cachedPrefix = whole.left(whole.size() - 3);
        cachedSeconds = wholeSeconds.count();
    }
    QString text;
    // Room for the prefix plus at most six fraction digits.
    text.reserve(cachedPrefix.size() + 6);
    text += cachedPrefix;
    appendDigits(text, micros / 1000);
    if (micros % 1000 != 0)
        appendDigits(text, micros % 1000);
    return text;
}
