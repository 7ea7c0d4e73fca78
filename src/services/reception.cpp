#include "services/reception.h"

#include "l10n/app_localizations.h"
#include "services/app_services.h"
#include "services/listener_service.h"

#include <QPointer>

Reception::Reception(AppServices &services, QObject *parent)
    : QObject(parent)
    , _listener(std::make_unique<ListenerService>(services.diagnostics(), services.environment()))
    , _files(services.fileWriter(), services.environment())
{
    _listener->packetStream()->subscribe(
            this, [this](const std::shared_ptr<const Packet> &packet) { _onPacket(packet); });
}

Reception::~Reception()
{
    _listener->dispose();
}

void Reception::start(const ReceptionConfig &configuration)
{
    _configuration = configuration;
    _listener->setAutoAck(configuration.autoAck);
    _listener->setAckMode(configuration.ackMode);
    _listener->setTls(configuration.tls);
    auto done = [self = QPointer<Reception>(this)](const QString &status) {
        if (!self)
            return;
        self->_setStatus(status);
        Q_EMIT self->startFinished(self->isRunning());
    };
    if (configuration.protocol == Protocol::Tcp)
        _listener->startTCP(configuration.address, configuration.port, done);
    else
        _listener->startUDP(configuration.address, configuration.port, done);
}

void Reception::start(const Outcome<ReceptionConfig> &configuration)
{
    if (configuration.ok()) {
        start(configuration.value());
        return;
    }
    _setStatus(configuration.error());
    Q_EMIT startFinished(false);
}

void Reception::stop()
{
    _listener->stop();
    // Kept as text: it stays in the language it was set in.
    _setStatus(l10n::text("stopped"));
}

void Reception::clear()
{
    _log.clear();
}

void Reception::setAutoLog(bool on)
{
    _autoLog = on;
    if (on)
        _files.initAutoLog(this);
    Q_EMIT autoLogChanged(on);
}

void Reception::setAutoAck(bool on)
{
    _configuration.autoAck = on;
    _listener->setAutoAck(on);
}

bool Reception::isRunning() const
{
    return _listener->isRunning();
}

bool Reception::isTlsRunning() const
{
    return _listener->isTlsRunning();
}

quint16 Reception::boundPort() const
{
    return _listener->boundPort();
}

PacketStream *Reception::packetStream()
{
    return _listener->packetStream();
}

void Reception::_onPacket(const std::shared_ptr<const Packet> &packet)
{
    if (!packet)
        return;
    _log.append(packet);
    if (_autoLog)
        _files.appendToAutoLog(packet);
    Q_EMIT packetReceived(packet);
}

void Reception::_setStatus(const QString &status)
{
    _statusText = status;
    Q_EMIT statusChanged(_statusText);
}
