#pragma once

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <functional>

// The 33 segment identifiers that begin a new segment line even without a preceding line break.
extern const std::array<QStringView, 33> knownSegmentIds;

// Cuts a message text into its segment lines: at every CR and LF (both removed) and just in front
// of every known identifier followed by "|"; empty and all-white-space lines are dropped, the
// others are returned untrimmed in text order.
QStringList splitSegments(const QString &text);

// The same cut made on a message's bytes (each byte read as its Latin-1 character): the lines as
// views into `bytes`, so that their place in the message is known.
QList<QByteArrayView> splitSegmentLines(QByteArrayView bytes);

// The first segment line, as splitSegments cuts them, that begins with "MSH" (letters only; the
// bar is not required), or a null view. Found without copying the lines.
QStringView firstMshLine(QStringView text);
QLatin1StringView firstMshLine(QLatin1StringView text);

// Where one line lies in the text it was cut from: [start, end).
struct TextSpan
{
    qsizetype start = 0;
    qsizetype end = 0;

    qsizetype length() const { return end - start; }
    bool operator==(const TextSpan &) const = default;
};

// Where the lines that splitSegments cuts lie, in text order, without copying them.
QList<TextSpan> segmentSpans(QStringView text);
QList<TextSpan> segmentSpans(QLatin1StringView text);
// The same for bytes a view decodes otherwise than as Latin-1, where a byte above 0x7F may or may
// not stand for white space: a line of nothing but ASCII white space and such bytes is kept when
// `keepUnsure(start, end)` says so (having decoded it).
QList<TextSpan> segmentSpans(QLatin1StringView text,
                             const std::function<bool(qsizetype, qsizetype)> &keepUnsure);

// The first segment line, as splitSegments cuts them, that begins with `prefix` (for example
// "PID|"), or a null view. Found without copying the lines.
QStringView firstSegmentLine(QStringView text, QStringView prefix);
