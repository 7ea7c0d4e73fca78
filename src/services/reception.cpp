#include "services/reception.h"

#include "l10n/app_localizations.h"
#include "services/app_services.h"
#include "services/history_store.h"
#include "services/listener_service.h"

#include <QMetaMethod>
#include <QPointer>
#include <QThread>

#include <chrono>

Reception::Reception(AppServices &services, QObject *parent)
    : QObject(parent)
    , _history(std::make_unique<HistoryStore>(services.environment(), services.diagnostics()))
    , _listenerThread(std::make_unique<QThread>())
    , _listener(new ListenerService(services.diagnostics(), services.environment()))
    , _files(services.fileWriter(), services.environment())
{
    connect(_history.get(), &HistoryStore::failed, this, &Reception::historyFailed);
    // From the history's writer: reading held back for it goes on.
    _history->setRoomCallback(
            [this] { _onListener([](ListenerService &listener) { listener.tapHasRoom(); }); });
    // On the publisher's thread (the listener's): packets reach the log here in the order it cut
    // them, taken in runs.
    connect(
            _listener->packetStream(), &PacketStream::packetPublished, this,
            [this](const std::shared_ptr<const Packet> &packet) { _handIn(packet); },
            Qt::DirectConnection);
    // Packets waiting here hold the listener's reading back past a bound; they count as taken
    // once they are in the log.
    _listener->setHandOffConsumer(this, [this] { _takeHandedIn(); });
    _listenerThread->setObjectName(QStringLiteral("Listener"));
    _listener->moveToThread(_listenerThread.get());
    _listener->packetStream()->moveToThread(_listenerThread.get());
    // Deleted on its own thread as that ends, with its sockets and timers.
    connect(_listenerThread.get(), &QThread::finished, _listener, &QObject::deleteLater);
    _listenerThread->start();
    _takeTimer.setSingleShot(true);
    connect(&_takeTimer, &QTimer::timeout, this, &Reception::_takeHandedIn);
    _undoTimer.setSingleShot(true);
    _undoTimer.setInterval(undoWindowMs);
    connect(&_undoTimer, &QTimer::timeout, this, &Reception::_forgetClear);
}

Reception::~Reception()
{
    _history->setRoomCallback({});
    QMetaObject::invokeMethod(
            _listener, [listener = _listener] { listener->dispose(); },
            Qt::BlockingQueuedConnection);
    _listenerThread->quit();
    _listenerThread->wait();
}

void Reception::_onListener(std::function<void(ListenerService &)> job)
{
    QMetaObject::invokeMethod(
            _listener, [listener = _listener, job = std::move(job)] { job(*listener); },
            Qt::QueuedConnection);
}

void Reception::start(const ReceptionConfig &configuration)
{
    _configuration = configuration;
    _history->setConfig(configuration.history);
    ListenerService::PacketTap tap;
    if (configuration.history.enabled) {
        // On the listener's thread as each packet is published: the store only queues it. When
        // its writer falls behind, the listener stops reading until it has caught up.
        tap = [store = _history.get()](const std::shared_ptr<const Packet> &packet,
                                       const QByteArray &answer) {
            if (answer.isEmpty())
                return store->record(packet);
            const auto sentUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
            return store->record(packet, HistoryAnswer::fromBytes(answer, sentUs));
        };
    }
    // So that nobody leaves them on by mistake, the status says while they apply.
    const bool faultsApply = configuration.protocol == Protocol::Tcp && configuration.autoAck &&
            configuration.answerFaults.isOn();
    // Here, after the listener's state is what the status says.
    auto done = [self = QPointer<Reception>(this), faultsApply](const QString &status,
                                                                bool refused) {
        if (!self)
            return;
        self->_takeHandedIn();
        // Running reads true here, with the status, not before: the listener's own flag turns
        // true on its thread a moment earlier.
        self->_running = self->_listener->isRunning();
        const bool listening = self->_running && !refused;
        self->_setStatus(listening ? Status::Listening : Status::Failed,
                         faultsApply && listening
                                 ? status + QStringLiteral(" · ") + l10n::text("faultsOn")
                                 : status);
        Q_EMIT self->startFinished(self->_running);
    };
    _onListener([this, configuration, tap = std::move(tap),
                 done = std::move(done)](ListenerService &listener) {
        listener.setAutoAck(configuration.autoAck);
        listener.setAckMode(configuration.ackMode);
        listener.setTls(configuration.tls);
        listener.setAnswerFaults(configuration.answerFaults);
        listener.setPacketTap(tap);
        // A start while listening is refused with an error, the listener running on.
        const bool refused = listener.isRunning();
        // The listener completes on its own thread; the result is told on this object's. The
        // listener ends before this object does, so it never completes into a destroyed one.
        auto relay = [this, done, refused](const QString &status) {
            QMetaObject::invokeMethod(
                    this, [done, status, refused] { done(status, refused); }, Qt::QueuedConnection);
        };
        if (configuration.protocol == Protocol::Tcp)
            listener.startTCP(configuration.address, configuration.port, relay);
        else
            listener.startUDP(configuration.address, configuration.port, relay);
    });
}

void Reception::start(const Outcome<ReceptionConfig> &configuration)
{
    if (configuration.ok()) {
        start(configuration.value());
        return;
    }
    _setStatus(Status::Failed, configuration.error());
    Q_EMIT startFinished(false);
}

void Reception::stop()
{
    // Waits for the listener's turn, so that nothing is accepted or read once the status says
    // stopped; what it cut before is on its way to the log.
    QMetaObject::invokeMethod(
            _listener, [listener = _listener] { listener->stop(); }, Qt::BlockingQueuedConnection);
    // What it cut before is in the log before the status says stopped.
    _takeHandedIn();
    _running = false;
    // Kept as text: it stays in the language it was set in.
    _setStatus(Status::Stopped, l10n::text("stopped"));
}

void Reception::clear()
{
    // Clearing an empty log takes nothing: an earlier clear stays the one to undo.
    if (_log.isEmpty())
        return;
    _cleared = _log.takeContents();
    _undoTimer.start();
    Q_EMIT undoClearChanged(true);
}

void Reception::undoClear()
{
    if (!_cleared)
        return;
    PacketLog::Contents cleared = std::move(*_cleared);
    _forgetClear();
    _log.putBack(std::move(cleared));
}

void Reception::_forgetClear()
{
    _undoTimer.stop();
    if (!_cleared)
        return;
    _cleared.reset();
    Q_EMIT undoClearChanged(false);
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
    _onListener([on](ListenerService &listener) { listener.setAutoAck(on); });
}

void Reception::setAutoLogFile(const QString &path)
{
    _autoLog = true;
    _files.setAutoLogFile(path);
    Q_EMIT autoLogChanged(true);
}

qsizetype Reception::openConnections() const
{
    return _listener->connectionCount();
}

void Reception::waitForAutoLog()
{
    _files.waitForAutoLog();
}

void Reception::connectNotify(const QMetaMethod &signal)
{
    if (_answersFollowed || signal != QMetaMethod::fromSignal(&Reception::answerWritten))
        return;
    _answersFollowed = true;
    // Queued from the listener's thread: the packet itself reaches the log first, then its answer.
    connect(
            _listener, &ListenerService::answerWritten, this,
            [this](const std::shared_ptr<const Packet> &packet, const QByteArray &answer) {
                _takeHandedIn();
                Q_EMIT answerWritten(packet, answer);
            },
            Qt::QueuedConnection);
}

bool Reception::isRunning() const
{
    return _running;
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

void Reception::_handIn(const std::shared_ptr<const Packet> &packet)
{
    {
        QMutexLocker lock(&_handedIn.mutex);
        _handedIn.packets.push_back(packet);
        if (_handedIn.takePosted)
            return;
        _handedIn.takePosted = true;
    }
    QMetaObject::invokeMethod(this, &Reception::_takeSoon, Qt::QueuedConnection);
}

void Reception::_takeSoon()
{
    const qint64 since = _sinceTake.isValid() ? _sinceTake.elapsed() : takeIntervalMs;
    if (since >= takeIntervalMs) {
        _takeHandedIn();
        return;
    }
    if (!_takeTimer.isActive())
        _takeTimer.start(int(takeIntervalMs - since));
}

void Reception::_takeHandedIn()
{
    std::vector<std::shared_ptr<const Packet>> packets;
    {
        QMutexLocker lock(&_handedIn.mutex);
        packets.swap(_handedIn.packets);
        _handedIn.takePosted = false;
    }
    // Nothing waits (the usual case before an answer or a status is told): the last take's
    // interval stands.
    if (packets.empty())
        return;
    _takeTimer.stop();
    _sinceTake.start();
    if (_autoLog)
        _files.appendToAutoLog(packets);
    for (const std::shared_ptr<const Packet> &packet : packets)
        _onPacket(packet);
}

void Reception::_onPacket(const std::shared_ptr<const Packet> &packet)
{
    if (!packet)
        return;
    _log.append(packet);
    Q_EMIT packetReceived(packet);
}

void Reception::_setStatus(Status kind, const QString &status)
{
    _status = kind;
    _statusText = status;
    Q_EMIT statusChanged(_statusText);
}
