#include "services/reception_settings.h"

#include "services/settings_service.h"

#include <algorithm>

Outcome<ReceptionConfig> configurationAtStart(const StoredSettings &stored, ReceptionConfig next)
{
    if (stored.autoAck.ok())
        next.autoAck = stored.autoAck.value();
    if (stored.ackMode.ok())
        next.ackMode = stored.ackMode.value();
    if (stored.faultDelayMs.ok())
        next.answerFaults.delayMs = int(stored.faultDelayMs.value());
    if (stored.fault.ok())
        next.answerFaults.fault = stored.fault.value();
    if (stored.faultEvery.ok())
        next.answerFaults.every = int(stored.faultEvery.value());
    if (stored.history.ok())
        next.history.enabled = stored.history.value();
    if (stored.historyDays.ok())
        next.history.days =
                int(std::clamp<qint64>(stored.historyDays.value(), 1, HistoryConfig::mostDays));
    if (stored.historyMaxMb.ok())
        next.history.maxMb =
                int(std::clamp<qint64>(stored.historyMaxMb.value(), 1, HistoryConfig::mostMaxMb));
    // A store that cannot be loaded leaves TLS as it is in force, like every value above.
    if (!stored.storeLoaded)
        return Outcome<ReceptionConfig>::success(std::move(next));
    // The TLS choice, and with TLS on each file path, as stored: one that cannot be read never
    // falls back to plain TCP or to a TLS that asks no client certificate.
    QString unreadable;
    if (!stored.tls.ok()) {
        unreadable = stored.tls.error();
    } else if (stored.tls.value()) {
        for (const Outcome<QString> *path :
             {&stored.tlsCertificate, &stored.tlsKey, &stored.tlsClientCa}) {
            if (!path->ok()) {
                unreadable = path->error();
                break;
            }
        }
    }
    if (!unreadable.isEmpty()) {
        if (next.protocol == Protocol::Tcp)
            return Outcome<ReceptionConfig>::failure(QStringLiteral("TCP Error: ") + unreadable);
        // UDP is never encrypted: the TLS in force is left as it is.
        return Outcome<ReceptionConfig>::success(std::move(next));
    }
    if (stored.tls.value())
        next.tls = TlsSettings {stored.tlsCertificate.value(), stored.tlsKey.value(),
                                stored.tlsClientCa.value()};
    else
        next.tls.reset();
    return Outcome<ReceptionConfig>::success(std::move(next));
}

void startFromSettings(Reception &reception, SettingsService &settings, const QString &address,
                       qint64 port, Protocol protocol)
{
    settings.load(&reception, [&reception, address, port, protocol](const StoredSettings &stored) {
        ReceptionConfig next = reception.configuration();
        next.address = address;
        next.port = port;
        next.protocol = protocol;
        reception.start(configurationAtStart(stored, std::move(next)));
    });
}
