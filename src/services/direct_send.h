#pragma once

#include <QtGlobal>

// Hands `size` bytes straight to a connected stream socket without waiting, bypassing Qt's write
// buffer and its write notifier: a socket whose buffer is empty usually takes a chunk's answers
// at once, and switching the notifier on and off per chunk costs more than the answers.
// Returns how many bytes the system took (0 when it would block), or -1 on any failure, or where
// there is no such call; the caller then writes everything through the socket, which reports
// the failure its own way.
qint64 sendWithoutWaiting(qintptr descriptor, const char *data, qint64 size);

// A thread with nothing else to do may wait in recv itself instead of polling first: these switch
// a connected stream socket to calls that wait (up to a timeout) and back. Each returns false
// where there is no such call or it failed; the socket then stays as it was.
bool setReceiveWaits(qintptr descriptor, bool wait);
// How long one receiveSome() on a socket that waits lasts at most (at least 1 ms).
bool setReceiveTimeout(qintptr descriptor, int timeoutMs);
// Takes up to `size` bytes: how many it took, 0 when none came (a socket that waits: within its
// timeout), or -1 when the connection ended or failed or where there is no such call; the
// socket's owner then reads the end and reports it its own way.
qint64 receiveSome(qintptr descriptor, char *data, qint64 size);
