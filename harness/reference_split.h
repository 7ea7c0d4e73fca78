#pragma once

#include "models/packet.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>

// The segment rule written the long way, as the reference the one-pass splitter is checked and
// measured against: line breaks to LF, an LF in front of every identifier plus bar, one
// identifier after the other, then split and drop the blank pieces.
inline QStringList splitByReplacePasses(QString text, const QList<QStringView> &ids)
{
    text.replace(u'\r', u'\n');
    for (QStringView id : ids) {
        const QString pattern = id.toString() + u'|';
        text.replace(pattern, u'\n' + pattern);
    }
    const QStringList pieces = text.split(u'\n');
    QStringList kept;
    for (const QString &piece : pieces) {
        const bool blank = std::all_of(piece.cbegin(), piece.cend(), [](QChar c) {
            const char16_t u = c.unicode();
            return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
                    (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F ||
                    u == 0x205F || u == 0x3000 || u == 0xFEFF;
        });
        if (!blank)
            kept.append(piece);
    }
    return kept;
}

inline QStringList splitByReplacePasses(const QString &text)
{
    return splitByReplacePasses(
            text, QList<QStringView>(knownSegmentIds.cbegin(), knownSegmentIds.cend()));
}
