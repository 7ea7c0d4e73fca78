#pragma once

#include <QStringList>

class QIODevice;

// `quillon send [options] HOST:PORT [FILE|DIR|-]...`: the sender without a window. One line per
// message on `out` (number, control ID, answer code or "-", latency in ms, outcome; separated by
// tabs), problems and the summary on `err`; `in` is read for "-" (or when no file is given). Runs
// an event loop of its own until the run is over.
namespace SendCommand {

// Exit statuses.
constexpr int allAccepted = 0; // every message answered AA or CA
constexpr int otherAnswer = 1; // some answered with another code, or not with HL7
constexpr int noAnswer = 2;    // some got no answer, or the connection failed
constexpr int usageError = 64;

// Standard input past this size is refused (it is read whole before the run).
constexpr qint64 maxStandardInput = qint64(256) * 1024 * 1024;

int run(const QStringList &arguments, QIODevice &in, QIODevice &out, QIODevice &err);

// The help text.
QString help();

} // namespace SendCommand
