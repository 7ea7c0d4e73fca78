#pragma once

#include <QStringList>

class QIODevice;

// `quillon listen [options]`: the receiving side without a window, for automated interface tests.
// Listens as the options say (no settings file is read; what is not given is the settings'
// default), writes one line per packet on `out` (its number, its list row text, "valid" or
// "invalid: " and the reason), diagnostic lines on `err`, and ends on SIGINT or SIGTERM (Ctrl+C),
// after --count packets or after --seconds: it stops listening, lets held answers and queued
// packets go their way, writes its files and prints Total and Errors on `err`. Runs an event
// loop of its own until then.
namespace ListenCommand {

// Exit statuses.
constexpr int allValid = 0;      // every packet was valid (also when none came)
constexpr int someInvalid = 1;   // at least one packet was invalid
constexpr int couldNotStart = 2; // it could not listen, or could not write its files
constexpr int usageError = 64;

// --json keeps every packet received, up to about this much memory; past it the oldest are left
// out of the file (the end says how many), so that a peer cannot grow a long run without bound.
constexpr qint64 maxJsonMemory = qint64(512) * 1024 * 1024;

int run(const QStringList &arguments, QIODevice &in, QIODevice &out, QIODevice &err);

// The help text.
QString help();

} // namespace ListenCommand
