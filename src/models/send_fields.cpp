/*
 * Reads and rewrites a few header and acknowledgement fields directly on raw message bytes,
 * without parsing the whole message. Lines are found by scanning for CR or LF, and fields by
 * counting separators within a line. controlId, readAnswer and withHeader each take the first line
 * starting with "MSH" and use its fourth byte as the separator. hl7Time and packetTimeUs convert
 * times for MSH-7 and for capture time stamps.
 */
#include "models/send_fields.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QTime>

namespace {

// The line starting at `from`, without its end.
QByteArrayView lineAt(QByteArrayView text, qsizetype from)
{
    qsizetype end = from;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
        ++end;
    return text.sliced(from, end - from);
}

// Where the first line that begins with `id` starts, or -1.
qsizetype findLine(QByteArrayView text, QByteArrayView id)
{
    qsizetype from = 0;
    while (from < text.size()) {
        if (text.sliced(from).startsWith(id))
            return from;
        while (from < text.size() && text[from] != '\r' && text[from] != '\n')
            ++from;
        // Only one terminator byte is stepped over, so with CR LF the next pass starts on the LF;
        // that empty line matches nothing and is skipped on the following pass.
        ++from;
    }
    return -1;
}

// Piece `n` of a line cut at `separator` (piece 0 is the segment id); empty when missing.
QByteArrayView piece(QByteArrayView line, char separator, int n)
{
    // This skips n separators; a line with fewer than n gives a null view. For example, cutting
    // "MSA|AA|42" at '|' with n = 2 skips to offset 7 and, finding no separator after it, returns
    // "42".
    qsizetype from = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype at = line.indexOf(separator, from);
        if (at < 0)
            return QByteArrayView();
        from = at + 1;
    }
    const qsizetype end = line.indexOf(separator, from);
    return line.sliced(from, (end < 0 ? line.size() : end) - from);
}

} // namespace

namespace SendFields {

QByteArray controlId(QByteArrayView message)
{
    const qsizetype at = findLine(message, "MSH");
    if (at < 0)
        return QByteArray();
    const QByteArrayView line = lineAt(message, at);
    if (line.size() < 4)
        return QByteArray();
    // In a header the separator at byte 3 is itself MSH-1, so piece n is MSH-(n+1). In
    // "MSH|^~\&|a|b|c|d|t||ADT^A01|42", piece 9 is "42", which is MSH-10.
    return piece(line, line[3], 9).toByteArray();
}

Answer readAnswer(QByteArrayView answer)
{
    char separator = '|';
    const qsizetype header = findLine(answer, "MSH");
    if (header >= 0) {
        const QByteArrayView line = lineAt(answer, header);
        if (line.size() >= 4)
            separator = line[3];
    }
    qsizetype from = 0;
    while (from < answer.size()) {
        const QByteArrayView line = lineAt(answer, from);
        // The id must end the line or be followed by the separator, so a line like "MSAX|..." is
        // not taken. Here, unlike in MSH, piece n is field MSA-n.
        if (line.startsWith("MSA") && (line.size() == 3 || line[3] == separator)) {
            return {true, piece(line, separator, 1).toByteArray(),
                    piece(line, separator, 2).toByteArray()};
        }
        from += line.size() + 1;
    }
    return {};
}

QByteArray withHeader(QByteArrayView message, QByteArrayView time, QByteArrayView controlId)
{
    const qsizetype at = findLine(message, "MSH");
    if (at < 0)
        return message.toByteArray();
    const QByteArrayView line = lineAt(message, at);
    if (line.size() < 4)
        return message.toByteArray();
    const char separator = line[3];
    QList<QByteArrayView> pieces;
    for (qsizetype from = 0;;) {
        const qsizetype at = line.indexOf(separator, from);
        pieces.append(line.sliced(from, (at < 0 ? line.size() : at) - from));
        if (at < 0)
            break;
        from = at + 1;
    }
    // Padding lets a short header reach pieces 6 and 9, which are MSH-7 and MSH-10. A header of 4
    // pieces gains 6 empty ones and is rebuilt with 9 separators.
    while (pieces.size() < 10)
        pieces.append(QByteArrayView());
    pieces[6] = time;
    pieces[9] = controlId;
    QByteArray out;
    out.reserve(message.size() + time.size() + controlId.size() + 10);
    // Only the header line is rebuilt. The bytes before it, its own terminator and the rest of the
    // message are copied as they are.
    out.append(message.first(at));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out.append(separator);
        out.append(pieces.at(i));
    }
    out.append(message.sliced(at + line.size()));
    return out;
}

QByteArray hl7Time(qint64 msecsSinceEpoch)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::LocalTime);
    const QDate date = local.date();
    const QTime time = local.time();
    return QString::asprintf("%04d%02d%02d%02d%02d%02d.%03d", date.year(), date.month(), date.day(),
                             time.hour(), time.minute(), time.second(), time.msec())
            .toLatin1();
}

std::optional<qint64> packetTimeUs(QStringView timestamp)
{
    // "YYYY-MM-DD HH:MM:SS.mmm": 23 characters, or 26 with the microseconds.
    if (timestamp.size() != 23 && timestamp.size() != 26)
        return std::nullopt;
    // A non-digit gives -1, which QDate or QTime reject as a month, day or time field. The
    // microseconds reach neither check, so they are tested by hand below.
    const auto number = [&](qsizetype from, qsizetype length) -> int {
        int value = 0;
        for (qsizetype i = from; i < from + length; ++i) {
            const QChar c = timestamp.at(i);
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c.unicode() - u'0');
        }
        return value;
    };
    const qsizetype separatorAt[] = {4, 7, 10, 13, 16, 19};
    for (int i = 0; i < 6; ++i) {
        const QChar expected = i == 2 ? u' ' : (i < 2 ? u'-' : (i < 5 ? u':' : u'.'));
        if (timestamp.at(separatorAt[i]) != expected)
            return std::nullopt;
    }
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    const int milli = number(20, 3);
    const int micro = timestamp.size() == 26 ? number(23, 3) : 0;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, milli);
    if (micro < 0 || !date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime local(date, time, Qt::LocalTime);
    if (!local.isValid())
        return std::nullopt;
    // The milliseconds are already part of the local time, so only the three extra digits are
    // added. "...:05.123456" gives msecs ending in 123, times 1000, plus 456.
    return local.toMSecsSinceEpoch() * 1000 + micro;
}

} // namespace SendFields
