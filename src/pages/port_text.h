#pragma once

#include "services/settings_service.h"

#include <QString>

#include <optional>

// The port the settings page saves when the port field does not hold a number: the default.
inline const qint64 fallbackPort = SettingsService::defaults().port.value();

// Reads the port field's text as an integer: white space around it is ignored, a leading "+" or
// "-" is allowed, then decimal digits or "0x"/"0X" followed by hexadecimal digits. Anything else,
// and any number outside the 64-bit signed range (decimal or hexadecimal), gives `fallbackPort`.
// There is no range check beyond that: 0, negative numbers and numbers above 65535 are kept.
qint64 parsePortText(const QString &text);

// The port the settings page takes at Save: the field's text read as `parsePortText` reads it, in
// the range 1 to 65535; none for any other text (letters, an empty field, 0, -1, 99999).
std::optional<quint16> listenPortFromText(const QString &text);

// Whether the settings page takes `text` as the address to listen on at Save: an IPv4 or IPv6
// address, or a host name (resolved at Start). Digits and dots that make no IPv4 address
// ("999.1.1.1") and an empty field are not taken.
bool isListenAddress(const QString &text);
