#include "services/reception_settings.h"

#include "services/settings_service.h"

Outcome<ReceptionConfig> configurationAtStart(const StoredSettings &stored, ReceptionConfig next)
{
    if (stored.autoAck.ok())
        next.autoAck = stored.autoAck.value();
    if (stored.ackMode.ok())
        next.ackMode = stored.ackMode.value();
    if (!stored.tls.ok())
        return Outcome<ReceptionConfig>::success(std::move(next));
    if (!stored.tls.value()) {
        next.tls.reset();
        return Outcome<ReceptionConfig>::success(std::move(next));
    }
    for (const Outcome<QString> *path :
         {&stored.tlsCertificate, &stored.tlsKey, &stored.tlsClientCa}) {
        if (path->ok())
            continue;
        if (next.protocol == Protocol::Tcp)
            return Outcome<ReceptionConfig>::failure(QStringLiteral("TCP Error: ") + path->error());
        // UDP is never encrypted: the TLS in force is left as it is.
        return Outcome<ReceptionConfig>::success(std::move(next));
    }
    next.tls = TlsSettings {stored.tlsCertificate.value(), stored.tlsKey.value(),
                            stored.tlsClientCa.value()};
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
