/*
 * Turns a run's send results into CSV bytes. header() gives the column line, and appendRows() adds
 * one CR LF-ended row per result to a caller's buffer, so it can be called again for later ranges.
 * Byte texts from outside go through asUtf8 and then field(); the detail text goes only through
 * field(). Send times are formatted by isoTime().
 */
#include "models/send_results_csv.h"

#include "models/send_results.h"

#include <QDateTime>
#include <QStringDecoder>

namespace {

// Control IDs and codes are bytes from files and peers: kept as they are when they are UTF-8,
// else read as Latin-1 (as received packets are), so that the file is always UTF-8.
QByteArray asUtf8(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoded text is not used: the call is made so that hasError() tells whether the bytes
    // are valid UTF-8, a sequence cut off at the end included.
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return bytes.toByteArray();
    // Latin-1 maps each byte to one code point, so this cannot fail: a lone byte 0xE9 becomes "é",
    // written as two UTF-8 bytes.
    return QString::fromLatin1(bytes).toUtf8();
}

void appendDigits(QByteArray &out, qint64 value, int width)
{
    // Pads with zeros on the left up to `width` and never cuts: 7 with width 2 gives "07", and
    // 12345 with width 4 stays "12345".
    out.append(QByteArray::number(value).rightJustified(width, '0'));
}

} // namespace

namespace SendResultsCsv {

QByteArray header()
{
    return QByteArrayLiteral("number,sent_at,control_id,bytes_sent,answer_code,msa2_matches,"
                             "latency_ms,outcome,detail,answer_bytes,reconnected\r\n");
}

QByteArray field(QByteArrayView text)
{
    QByteArray value = text.toByteArray();
    static constexpr QByteArrayView formulaStarts("=+-@\t\r");
    // Only the first byte is checked: "-5" becomes "'-5", while "a-5" is left as it is.
    if (!value.isEmpty() && formulaStarts.indexOf(value.front()) >= 0)
        value.prepend('\'');
    // Quoting comes after the guard, so the added apostrophe ends up inside the quotes: "=a,b" is
    // written as "'=a,b" in quotes.
    if (value.contains(',') || value.contains('"') || value.contains('\r') ||
        value.contains('\n')) {
        // Inner quotes are doubled as RFC 4180 asks: a"b becomes "a""b".
        value.replace("\"", "\"\"");
        value.prepend('"');
        value.append('"');
    }
    return value;
}

QByteArray isoTime(qint64 microsecondsSinceEpoch)
{
    // Floor division: a time before 1970 still has its microseconds from 0 to 999999.
    qint64 ms = microsecondsSinceEpoch / 1000;
    qint64 us = microsecondsSinceEpoch % 1000;
    // C++ division truncates toward zero, so -1500 µs first gives ms -1 and us -500. The fix-up
    // turns this into ms -2 and us 500, which reads 23:59:59.998500 on the day before 1970 in UTC.
    if (us < 0) {
        us += 1000;
        --ms;
    }
    // The time is converted in the local zone, so the date, the time and the offset below all
    // belong to that zone.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    const QDate date = local.date();
    const QTime time = local.time();
    QByteArray out;
    out.reserve(32);
    appendDigits(out, date.year(), 4);
    out.append('-');
    appendDigits(out, date.month(), 2);
    out.append('-');
    appendDigits(out, date.day(), 2);
    out.append('T');
    appendDigits(out, time.hour(), 2);
    out.append(':');
    appendDigits(out, time.minute(), 2);
    out.append(':');
    appendDigits(out, time.second(), 2);
    out.append('.');
    // The milliseconds and the leftover microseconds make the six digits together: msec 123 and us
    // 456 give "123456".
    appendDigits(out, qint64(time.msec()) * 1000 + us, 6);
    const int offset = local.offsetFromUtc();
    if (offset == 0) {
        out.append('Z');
        return out;
    }
    // The offset is in seconds and its sign is written on its own: -19800 s is 330 minutes,
    // written "-05:30".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    out.append(offset < 0 ? '-' : '+');
    appendDigits(out, minutes / 60, 2);
    out.append(':');
    appendDigits(out, minutes % 60, 2);
    return out;
}

void appendRows(const SendResults &results, qsizetype from, qsizetype to, QByteArray &out)
{
    // `to` past the end is cut to the size, and a negative `from` is raised to 0. When `from` is
    // not below `to`, nothing is written.
    to = std::min(to, results.size());
    for (qsizetype i = std::max<qsizetype>(from, 0); i < to; ++i) {
        const SendResult result = results.at(i);
        const bool answered = result.outcome == SendOutcome::Answered;
        // The number comes from the index, so a call with `from` = 10 starts at 11 and continues
        // an earlier call's numbering.
        out.append(QByteArray::number(i + 1));
        out.append(',');
        if (result.sentAtUs >= 0)
            out.append(isoTime(result.sentAtUs));
        out.append(',');
        out.append(field(asUtf8(result.controlId)));
        out.append(',');
        out.append(QByteArray::number(result.bytesSent));
        out.append(',');
        out.append(field(asUtf8(result.code)));
        out.append(',');
        // The match column only has a value for an answered message; any other outcome leaves it
        // empty.
        if (answered)
            out.append(result.controlIdMatches ? "yes" : "no");
        out.append(',');
        if (result.latencyUs >= 0)
            out.append(QByteArray::number(double(result.latencyUs) / 1000.0, 'f', 3));
        out.append(',');
        out.append(sendOutcomeText(result.outcome).toUtf8());
        out.append(',');
        out.append(field(result.detail.toUtf8()));
        out.append(',');
        // An answered message always shows its size, even "0"; other outcomes show it only when it
        // is above zero.
        if (result.answerSize > 0 || answered)
            out.append(QByteArray::number(result.answerSize));
        out.append(',');
        out.append(result.reconnected ? "yes" : "no");
        out.append("\r\n");
    }
}

} // namespace SendResultsCsv
