#pragma once

// How long the short messages at the bottom of the window stay. Pages ask for a message with
// their `statusMessage(text, milliseconds)` signal; the window shows it, a later message
// replacing an earlier one.
inline constexpr int copyConfirmationMs = 1000;
inline constexpr int standardMessageMs = 4000;
