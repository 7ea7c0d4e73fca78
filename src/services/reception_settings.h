#pragma once

#include "models/protocol.h"
#include "services/outcome.h"
#include "services/reception.h"

#include <QString>

class SettingsService;
struct StoredSettings;

// What the window's Start listens with: the address, port and protocol of `next` (as the shell
// last loaded them), and Auto ACK, its mode, the answer faults, TLS and the history as stored now.
// A value that cannot be read keeps the one of `next` (the configuration in force), as everything
// does when the store itself cannot be loaded. A stored TLS choice, or with TLS on a file path,
// that cannot be read never falls back to plain TCP or to a TLS that asks no client certificate: a
// TCP start then fails with "TCP Error: " and the reason, which names the key; a UDP start goes on.
Outcome<ReceptionConfig> configurationAtStart(const StoredSettings &stored, ReceptionConfig next);

// The window's Start: reads the store now and starts `reception` with `configurationAtStart` of
// its configuration in force on `address`, `port` and `protocol`. The read is dropped when
// `reception` is gone by then.
void startFromSettings(Reception &reception, SettingsService &settings, const QString &address,
                       qint64 port, Protocol protocol);
