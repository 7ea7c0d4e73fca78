#pragma once

#include <QString>

// Switches the whole interface to the language a requested locale resolves to ("tr" with any
// country part gives Turkish, everything else English): the string table, the toolkit's own
// texts, and a redraw of every screen. Screens redraw their texts when they receive
// QEvent::LanguageChange.
void switchInterfaceLanguage(const QString &requestedLocale);

// The resolved locale currently in force ("en" or "tr").
QString currentInterfaceLanguage();
