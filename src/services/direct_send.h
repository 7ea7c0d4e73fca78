#pragma once

#include <QtGlobal>

// Hands `size` bytes straight to a connected stream socket without waiting, bypassing Qt's write
// buffer and its write notifier: a socket whose buffer is empty usually takes a chunk's answers
// at once, and switching the notifier on and off per chunk costs more than the answers.
// Returns how many bytes the system took (0 when it would block), or -1 on any failure, or where
// there is no such call; the caller then writes everything through the socket, which reports
// the failure its own way.
qint64 sendWithoutWaiting(qintptr descriptor, const char *data, qint64 size);

// Waits up to `timeoutMs` for bytes on a connected stream socket and takes up to `size` of them.
// Returns how many it took, 0 when none came in time, or -1 when the connection ended or failed
// (left as it is, for the socket's owner to read and report) or where there is no such call.
qint64 receiveWaiting(qintptr descriptor, char *data, qint64 size, int timeoutMs);
