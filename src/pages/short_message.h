#pragma once

#include <QString>

class QWidget;

// How long the short messages at the bottom of the window stay.
inline constexpr int copyConfirmationMs = 1000;
inline constexpr int standardMessageMs = 4000;

// Shows `text` at the bottom of the window that holds `from` for `milliseconds`; a later message
// replaces an earlier one.
void showShortMessage(QWidget *from, const QString &text, int milliseconds = standardMessageMs);
