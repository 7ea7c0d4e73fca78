#pragma once

#include <QtGlobal>

// Hands `size` bytes straight to a connected stream socket without waiting, bypassing Qt's write
// buffer and its write notifier: a socket whose buffer is empty usually takes a chunk's answers
// at once, and switching the notifier on and off per chunk costs more than the answers.
// Returns how many bytes the system took (0 when it would block), or -1 on any failure, or where
// there is no such call; the caller then writes everything through the socket, which reports
// the failure its own way.
qint64 sendWithoutWaiting(qintptr descriptor, const char *data, qint64 size);
