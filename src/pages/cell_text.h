#pragma once

#include <QString>

// A table or tree cell shows one line of text, and no screen shows more than a few hundred
// characters of it: a longer value is cut for display (the raw message keeps it whole), so that
// measuring and painting a cell stays quick however large the value is.
inline constexpr qsizetype longestCellText = 2000;

inline QString cellText(const QString &value)
{
    if (value.size() <= longestCellText)
        return value;
    return value.first(longestCellText) + QChar(0x2026);
}
