#pragma once

#include <QColor>

// The colours the pages share beside the palette's own.

// Errors: the error counter, invalid rows and error texts.
inline const QColor errorRed(0xd3, 0x2f, 0x2f);
