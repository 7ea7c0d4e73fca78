#pragma once

#include "services/settings_service.h"

#include <QString>

// The port the settings page saves when the port field does not hold a number: the default.
inline const qint64 fallbackPort = SettingsService::defaults().port.value();

// Reads the port field's text as an integer: white space around it is ignored, a leading "+" or
// "-" is allowed, then decimal digits or "0x"/"0X" followed by hexadecimal digits. Anything else,
// and any number outside the 64-bit signed range (decimal or hexadecimal), gives `fallbackPort`.
// There is no range check beyond that: 0, negative numbers and numbers above 65535 are kept.
qint64 parsePortText(const QString &text);
