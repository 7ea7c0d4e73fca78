#pragma once

#include <QByteArray>
#include <QByteArrayView>

class SendResults;

// A run's results as CSV (RFC 4180: comma-separated, CR LF line ends, fields with a comma, a
// quote or a line end quoted), in UTF-8, one row per message under a header line:
//
//   number,sent_at,control_id,bytes_sent,answer_code,msa2_matches,latency_ms,outcome,detail,
//   answer_bytes,reconnected
//
// sent_at is an ISO 8601 local time with microseconds and its offset from UTC; latency_ms has
// three decimals; msa2_matches is "yes" or "no" for an answered message and empty otherwise;
// outcome is the command line's English word. Empty fields for what a message does not have.
// Texts that came from outside (control ID, answer code, detail) that begin with "=", "+", "-",
// "@", a tab or a CR get a "'" before them, so that a spreadsheet never runs them as a formula.
namespace SendResultsCsv {

QByteArray header();
// Appends the rows of results `from` to `to` (not included); numbered from `from` + 1.
void appendRows(const SendResults &results, qsizetype from, qsizetype to, QByteArray &out);
// Microseconds since 1970 as local time: "2024-05-01T13:00:00.123456+03:00" ("Z" for UTC).
QByteArray isoTime(qint64 microsecondsSinceEpoch);
// One field as written: quoted when it must be, guarded when it could be read as a formula.
QByteArray field(QByteArrayView text);

} // namespace SendResultsCsv
