#pragma once

#include <optional>

// The program's faces without a window: `quillon <command> [arguments]`. When the first argument
// names a command, runs it with a QCoreApplication (no display is needed or touched) and gives its
// exit status; otherwise gives nothing, and the caller opens the window as usual.
std::optional<int> runCommandLine(int argc, char *argv[]);
