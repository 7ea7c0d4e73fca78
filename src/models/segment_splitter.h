#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>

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

// The first segment line, as splitSegments cuts them, that begins with `prefix` (for example
// "PID|"), or a null view. Found without copying the lines.
QStringView firstSegmentLine(QStringView text, QStringView prefix);
