#include "services/sender.h"

#include "services/direct_send.h"

#include <QDateTime>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// Bytes that came instead of an answer, kept to show what the peer said.
constexpr qsizetype maxStray = 1024;
constexpr qint64 nsPerMs = qint64(1000) * 1000;

qint64 wallClockUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

bool isTlsError(QAbstractSocket::SocketError error)
{
    return error == QAbstractSocket::SslHandshakeFailedError ||
            error == QAbstractSocket::SslInternalError ||
            error == QAbstractSocket::SslInvalidUserDataError;
}

// The handshake's own complaints (a certificate that does not verify, a wrong name), else the
// socket's description of the failure.
QString tlsReason(QTcpSocket *socket)
{
    QStringList reasons;
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        const QList<QSslError> errors = tls->sslHandshakeErrors();
        for (const QSslError &error : errors) {
            if (!reasons.contains(error.errorString()))
                reasons.append(error.errorString());
        }
    }
    if (reasons.isEmpty())
        reasons.append(socket->errorString());
    return reasons.join(QStringLiteral("; "));
}

} // namespace

Sender::Sender(QObject *parent)
    : QObject(parent)
    , _framer(maxAnswerFrame + 3)
    // Children, so that the sender can be moved to a thread of its own with everything it uses.
    , _answerTimer(this)
    , _connectTimer(this)
    , _paceTimer(this)
    , _quietTimer(this)
    , _laterTimer(this)
{
    qRegisterMetaType<SourceProblem>();
    for (QTimer *timer : {&_answerTimer, &_connectTimer, &_paceTimer, &_quietTimer, &_laterTimer})
        timer->setSingleShot(true);
    _answerTimer.setTimerType(Qt::PreciseTimer);
    _paceTimer.setTimerType(Qt::PreciseTimer);
    _quietTimer.setInterval(unframedQuietMs);
    _laterTimer.setInterval(0);
    connect(&_answerTimer, &QTimer::timeout, this, &Sender::_onAnswerTimeout);
    connect(&_connectTimer, &QTimer::timeout, this, [this] {
        if (_state != State::Connecting || !_socket)
            return;
        const QString limit = QString::number(_options.timeoutMs);
        // Connected but not yet encrypted: the handshake is what did not finish.
        if (_tls && _socket->state() == QAbstractSocket::ConnectedState)
            _connectionFailed(
                    SendOutcome::TlsFailed,
                    QStringLiteral("The TLS handshake did not finish within %1 ms").arg(limit));
        else
            _connectionFailed(SendOutcome::ConnectionFailed,
                              QStringLiteral("No connection within %1 ms").arg(limit));
    });
    connect(&_paceTimer, &QTimer::timeout, this, &Sender::_pump);
    connect(&_laterTimer, &QTimer::timeout, this, &Sender::_pump);
    connect(&_quietTimer, &QTimer::timeout, this, &Sender::_onQuiet);
}

Sender::~Sender()
{
    // The socket is a child: it must not call back into a half-destroyed sender.
    if (_socket)
        _socket->disconnect(this);
}

void Sender::start(std::unique_ptr<SendSource> source, const SendOptions &options)
{
    stop();
    _dropSocket();
    _results.clear();
    _problems.clear();
    _options = options;
    _options.inFlight = std::clamp(_options.inFlight, 1, SendOptions::maxInFlight);
    _options.repeat = std::max(_options.repeat, 1);
    _options.timeoutMs = std::max(_options.timeoutMs, 1);
    _options.intervalMs = std::max(_options.intervalMs, 0);
    _source = std::move(source);
    _end = SendEnd::Completed;
    _endDetail.clear();
    _next.reset();
    _nextPass = 0;
    _pass = 0;
    _sourceDone = !_source;
    _passHadMessages = false;
    _taken = 0;
    _nextDueNs = 0;
    _lastSendNs = -1;
    _sentCount = 0;
    _everConnected = false;
    _closedByUs = false;
    _reconnecting = false;
    _inFlight.clear();
    _resend.clear();
    _inFlightBytes = 0;
    _recentIds.fill(QByteArray());
    _recentAt = 0;
    _reconnects = 0;
    _extraAnswers = 0;
    _setupError.clear();
    _idPrefix = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    _tls = _options.tls.has_value();
    if (_tls) {
        const Outcome<QSslConfiguration> configuration = _options.tls->load();
        if (configuration.ok())
            _tlsConfiguration = configuration.value();
        else
            _setupError = configuration.error();
    }
    ++_generation;
    _running = true;
    _clock.start();
    // The first step runs on the loop, so that nothing is emitted from within start().
    _laterTimer.start();
}

void Sender::stop()
{
    if (!_running)
        return;
    ++_generation;
    _dropSocket();
    std::deque<Pending> waiting = std::exchange(_inFlight, {});
    for (Pending &pending : _resend)
        waiting.push_back(std::move(pending));
    _resend.clear();
    _inFlightBytes = 0;
    _next.reset();
    for (const Pending &pending : waiting)
        _record(pending, SendOutcome::Stopped, -1, {}, {}, {});
    _finish(SendEnd::Stopped);
}

QByteArray Sender::sentText(qsizetype index)
{
    if (!_source || index < 0 || index >= _results.size())
        return QByteArray();
    const SendResult result = _results.at(index);
    QByteArray text = _source->textOf(result.sourceIndex);
    if (_options.freshHeader && !text.isEmpty() && result.sentAtUs >= 0)
        text = SendFields::withHeader(text, SendFields::hl7Time(result.sentAtUs / 1000),
                                      result.controlId);
    return text;
}

void Sender::_pump()
{
    // Socket signals can come from within a write; the loop below is never entered twice.
    if (_pumping) {
        _pumpAgain = true;
        return;
    }
    _pumping = true;
    const qint64 waitUntilNs =
            _options.waitInPlaceMs > 0 ? _nowNs() + qint64(_options.waitInPlaceMs) * nsPerMs : 0;
    do {
        do {
            _pumpAgain = false;
            _pumpOnce();
        } while (_pumpAgain && _running);
    } while (waitUntilNs > 0 && _waitInPlace(waitUntilNs));
    _endWaitInPlace();
    _pumping = false;
}

void Sender::_pumpOnce()
{
    if (!_running)
        return;
    if (!_setupError.isEmpty()) {
        _finish(SendEnd::TlsSetupFailed, _setupError);
        return;
    }
    for (;;) {
        if (!_running)
            return;
        const bool full = qsizetype(_inFlight.size()) >= _options.inFlight ||
                (!_inFlight.empty() && _inFlightBytes >= maxInFlightBytes);
        if (full)
            break;
        const bool resend = !_resend.empty();
        if (!resend && !_next && !_takeNextMessage())
            break;
        if (!_running)
            return;
        if (!resend) {
            const qint64 wait = _nextDueNs - _nowNs();
            if (wait >= nsPerMs) {
                _paceTimer.start(int(std::min<qint64>(wait / nsPerMs, 24LL * 3600 * 1000)));
                break;
            }
        }
        if (_state == State::Disconnected) {
            _connect();
            break;
        }
        if (_state == State::Connecting)
            break;

        Pending pending;
        if (resend) {
            pending = std::move(_resend.front());
            _resend.pop_front();
        } else {
            SourceMessage message = std::move(*_next);
            _next.reset();
            pending.sourceIndex = message.index;
            pending.pass = _nextPass;
            pending.sentAtUs = wallClockUs();
            if (_options.freshHeader) {
                ++_sentCount;
                pending.controlId =
                        _idPrefix + QByteArray::number(_sentCount).rightJustified(6, '0');
                pending.bytes = SendFields::withHeader(message.bytes,
                                                       SendFields::hl7Time(pending.sentAtUs / 1000),
                                                       pending.controlId);
            } else {
                pending.controlId = SendFields::controlId(message.bytes);
                pending.bytes = std::move(message.bytes);
            }
            pending.reconnected = _reconnecting;
        }
        _queue(std::move(pending));
        // A large batch goes out before more is added to it.
        if (_outgoing.size() >= maxBatch)
            _flush();
    }
    _flush();
    if (_running && _sourceDone && !_next && _resend.empty() && _inFlight.empty())
        _finish(_taken == 0 ? SendEnd::NothingToSend : SendEnd::Completed);
}

bool Sender::_takeNextMessage()
{
    if (_sourceDone)
        return false;
    for (;;) {
        SourceMessage message;
        const SendSource::Step step = _source->next(message);
        const quint64 generation = _generation;
        const QList<SourceProblem> problems = _source->takeProblems();
        for (const SourceProblem &problem : problems) {
            _problems.append(problem);
            Q_EMIT this->problem(problem);
            if (_generation != generation)
                return false;
        }
        switch (step) {
        case SendSource::Step::Later:
            _laterTimer.start();
            return false;
        case SendSource::Step::End:
            if (_passHadMessages && _pass + 1 < _options.repeat) {
                _source->rewind();
                ++_pass;
                _passHadMessages = false;
                continue;
            }
            _sourceDone = true;
            return false;
        case SendSource::Step::Message: {
            _passHadMessages = true;
            ++_taken;
            qint64 gapUs = qint64(_options.intervalMs) * 1000;
            if (_options.replaySpeed > 0 && message.gapBeforeUs >= 0)
                gapUs = qint64(double(message.gapBeforeUs) / _options.replaySpeed);
            _nextDueNs = _lastSendNs < 0 ? 0 : _lastSendNs + gapUs * 1000;
            _next = std::move(message);
            _nextPass = _pass;
            return true;
        }
        }
    }
}

void Sender::_connect()
{
    if (_everConnected && !_closedByUs) {
        ++_reconnects;
        _reconnecting = true;
    }
    _closedByUs = false;
    _connectionAnswers = 0;
    _queuedBytes = 0;
    _writtenBytes = 0;
    _framer.clear();
    _stray.clear();
    QTcpSocket *socket = _tls ? new QSslSocket(this) : new QTcpSocket(this);
    _socket = socket;
    _state = State::Connecting;
    connect(socket, &QAbstractSocket::errorOccurred, this, &Sender::_onSocketError);
    connect(socket, &QAbstractSocket::disconnected, this, &Sender::_onDisconnected);
    connect(socket, &QIODevice::readyRead, this, &Sender::_onReadyRead);
    connect(socket, &QIODevice::bytesWritten, this, &Sender::_onBytesWritten);
    _connectTimer.start(_options.timeoutMs);
    if (_tls) {
        auto *tls = static_cast<QSslSocket *>(socket);
        tls->setSslConfiguration(_tlsConfiguration);
        connect(tls, &QSslSocket::encrypted, this, &Sender::_onConnected);
        // The server's certificate must name the host asked for.
        tls->connectToHostEncrypted(_options.host, _options.port);
    } else {
        connect(socket, &QAbstractSocket::connected, this, &Sender::_onConnected);
        socket->connectToHost(_options.host, _options.port);
    }
}

void Sender::_onConnected()
{
    if (_state != State::Connecting || !_socket)
        return;
    _connectTimer.stop();
    _state = State::Connected;
    _everConnected = true;
    _connectedNs = _nowNs();
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    _pump();
}

void Sender::_onSocketError()
{
    if (!_socket)
        return;
    const QAbstractSocket::SocketError error = _socket->error();
    if (_state == State::Connecting) {
        if (error == QAbstractSocket::ConnectionRefusedError) {
            _connectionFailed(SendOutcome::ConnectionRefused, _socket->errorString());
        } else if (_tls && isTlsError(error)) {
            _connectionFailed(SendOutcome::TlsFailed, tlsReason(_socket));
        } else if (_tls && _socket->state() == QAbstractSocket::ConnectedState) {
            _connectionFailed(SendOutcome::TlsFailed,
                              error == QAbstractSocket::RemoteHostClosedError
                                      ? QStringLiteral("The server closed the connection during "
                                                       "the TLS handshake")
                                      : _socket->errorString());
        } else {
            _connectionFailed(SendOutcome::ConnectionFailed, _socket->errorString());
        }
        return;
    }
    if (_state == State::Connected)
        _onClosed(true);
}

void Sender::_onDisconnected()
{
    if (_state == State::Connecting && _socket)
        _connectionFailed(_tls ? SendOutcome::TlsFailed : SendOutcome::ConnectionFailed,
                          QStringLiteral("The connection closed while it was being made"));
    else if (_state == State::Connected)
        _onClosed(false);
}

void Sender::_connectionFailed(SendOutcome outcome, const QString &detail)
{
    _dropSocket();
    // The messages that waited for this connection have their outcome: those to be sent again,
    // and the next one.
    std::deque<Pending> waiting = std::exchange(_resend, {});
    if (_next) {
        Pending pending;
        pending.sourceIndex = _next->index;
        pending.pass = _nextPass;
        pending.controlId = SendFields::controlId(_next->bytes);
        pending.reconnected = _reconnecting;
        waiting.push_back(std::move(pending));
        _next.reset();
    }
    // "connection refused" says it all; the other outcomes carry the reason.
    const QString reason = outcome == SendOutcome::ConnectionRefused ? QString() : detail;
    for (const Pending &pending : waiting)
        _record(pending, outcome, -1, {}, {}, reason);
    _finish(SendEnd::ConnectionFailed, detail);
}

void Sender::_onClosed(bool byError)
{
    const QAbstractSocket::SocketError error =
            _socket ? _socket->error() : QAbstractSocket::UnknownSocketError;
    const QString reason = _socket && _tls ? tlsReason(_socket) : QString();
    const quint64 generation = _generation;
    // What the peer sent before closing comes first: its last answer may be in it.
    _readAvailable();
    if (_generation != generation || !_running)
        return;
    if (!_inFlight.empty() && !_framer.isEmpty()) {
        // Unframed text ends with the connection, as after the quiet.
        const QByteArray rest = _framer.takeAll();
        if (rest.startsWith("MSH"))
            _takeAnswer(rest, _lastByteNs);
        if (_generation != generation)
            return;
    }
    const bool partial = !_framer.isEmpty();
    std::deque<Pending> waiting = std::exchange(_inFlight, {});
    _inFlightBytes = 0;
    _answerTimer.stop();

    if (byError && _tls && isTlsError(error) && _connectionAnswers == 0) {
        // A server that refuses the client's certificate says so after the handshake (TLS 1.3).
        _dropSocket();
        for (const Pending &pending : waiting)
            _record(pending, SendOutcome::TlsFailed, -1, {}, {}, reason);
        _connectionFailed(SendOutcome::TlsFailed, reason);
        return;
    }

    // Under TLS 1.3 a server judges the client's certificate after the handshake; one that
    // refuses it without an alert just closes.
    const QString silentTls = _tls && _connectionAnswers == 0 && _lastByteNs < _connectedNs
            ? QStringLiteral("The server closed the TLS connection without answering, as servers "
                             "do that refuse the client certificate (or its absence)")
            : QString();
    bool head = true;
    for (Pending &pending : waiting) {
        // The peer may have closed between messages while this one was on its way: sent again
        // once on a new connection. Not when the connection was new (the peer closes on every
        // message), nor when part of its answer had come.
        const bool again = _connectionAnswers > 0 && !pending.retried && !(head && partial);
        if (again) {
            pending.retried = true;
            pending.reconnected = true;
            _resend.push_back(std::move(pending));
        } else {
            _remember(pending.controlId);
            _record(pending, SendOutcome::ClosedByPeer, -1, {}, {},
                    head && partial ? QStringLiteral("The peer closed the connection in the "
                                                     "middle of the answer")
                                    : silentTls);
            if (_generation != generation)
                return;
        }
        head = false;
    }
    _dropSocket();
    _pump();
}

void Sender::_dropSocket()
{
    _endWaitInPlace();
    _connectTimer.stop();
    _answerTimer.stop();
    _quietTimer.stop();
    _state = State::Disconnected;
    _framer.clear();
    _stray.clear();
    _queuedBytes = 0;
    _writtenBytes = 0;
    _outgoing.resize(0);
    _batchCount = 0;
    if (!_socket)
        return;
    QTcpSocket *socket = std::exchange(_socket, nullptr);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void Sender::_queue(Pending pending)
{
    const qint64 now = _nowNs();
    pending.writeStartNs = now;
    pending.writeDoneNs = -1;
    pending.writeEnd = 0;
    _lastSendNs = now;
    _reconnecting = false;

    if (_options.framing == SendOptions::Framing::Mllp) {
        _outgoing.append('\x0b');
        _outgoing.append(pending.bytes);
        _outgoing.append("\x1c\r", 2);
    } else {
        _outgoing.append(pending.bytes);
    }
    pending.batchEnd = _outgoing.size();
    ++_batchCount;
    _inFlightBytes += pending.bytes.size();
    _inFlight.push_back(std::move(pending));
    if (_inFlight.size() == 1)
        _armAnswerTimer();
}

void Sender::_flush()
{
    if (_outgoing.isEmpty())
        return;
    const qsizetype size = _outgoing.size();
    const qsizetype count = std::min<qsizetype>(_batchCount, qsizetype(_inFlight.size()));
    _batchCount = 0;
    if (!_socket) {
        _outgoing.resize(0);
        return;
    }
    qint64 done = 0;
    // Plain TCP with nothing queued: straight to the system in one call for the whole batch,
    // without a turn of the loop. A message's last byte is written when that call takes it: on
    // the loopback the peer may well have answered before the call returns.
    const qint64 handedNs = _nowNs();
    if (!_tls && _socket->bytesToWrite() == 0)
        done = std::max<qint64>(
                0, sendWithoutWaiting(_socket->socketDescriptor(), _outgoing.constData(), size));
    for (qsizetype i = qsizetype(_inFlight.size()) - count; i < qsizetype(_inFlight.size()); ++i) {
        Pending &pending = _inFlight[size_t(i)];
        if (pending.batchEnd <= done)
            pending.writeDoneNs = handedNs;
        else
            pending.writeEnd = _queuedBytes + (pending.batchEnd - done);
        pending.batchEnd = 0;
    }
    if (done < size) {
        _queuedBytes += size - done;
        // From here on the socket may report a failure at once, which ends the batch.
        _socket->write(_outgoing.constData() + done, size - done);
        if (_tls && _socket)
            _socket->flush();
    }
    // Keeps its capacity from batch to batch.
    _outgoing.resize(0);
}

void Sender::_onBytesWritten(qint64 bytes)
{
    _writtenBytes += bytes;
    const qint64 now = _nowNs();
    for (Pending &pending : _inFlight) {
        if (pending.writeDoneNs < 0 && pending.writeEnd > 0 && pending.writeEnd <= _writtenBytes)
            pending.writeDoneNs = now;
    }
}

void Sender::_onReadyRead()
{
    _readAvailable();
    _pump();
}

void Sender::_readAvailable()
{
    while (_socket) {
        const QByteArray chunk = _socket->readAll();
        if (chunk.isEmpty() || !_takeChunk(chunk))
            return;
    }
}

bool Sender::_takeChunk(QByteArrayView chunk)
{
    const quint64 generation = _generation;
    const qint64 now = _nowNs();
    _lastByteNs = now;
    _answers.clear();
    const MllpFramer::Outcome outcome =
            _framer.feed(chunk, [this](const QByteArray &answer) { _answers.append(answer); });
    if (outcome == MllpFramer::Outcome::Overflow) {
        _answerTooLarge();
        return false;
    }
    if (outcome == MllpFramer::Outcome::UnframedText)
        _quietTimer.start();
    else
        _quietTimer.stop();
    if (_answers.isEmpty() && outcome == MllpFramer::Outcome::Idle && _stray.size() < maxStray)
        _stray.append(chunk.first(std::min(chunk.size(), maxStray - _stray.size())));
    const QList<QByteArray> answers = std::exchange(_answers, {});
    for (const QByteArray &answer : answers) {
        _takeAnswer(answer, now);
        if (_generation != generation || !_socket)
            return false;
    }
    return true;
}

bool Sender::_waitInPlace(qint64 untilNs)
{
    // TLS bytes must go through the socket to be decrypted.
    if (!_running || _tls || _state != State::Connected || !_socket || _inFlight.empty())
        return false;
    // What only the loop can do: bytes the socket holds either way, an unframed answer's quiet,
    // the source's next stretch.
    if (_socket->bytesAvailable() > 0 || _socket->bytesToWrite() > 0 || _quietTimer.isActive() ||
        _laterTimer.isActive())
        return false;
    qint64 deadline = std::min(
            untilNs, _inFlight.front().writeStartNs + qint64(_options.timeoutMs) * nsPerMs);
    if (_paceTimer.isActive())
        deadline = std::min(deadline, _nextDueNs);
    const qint64 now = _nowNs();
    if (deadline <= now)
        return false;
    const qintptr descriptor = _socket->socketDescriptor();
    if (_waitingDescriptor != descriptor) {
        _endWaitInPlace();
        if (!setReceiveWaits(descriptor, true))
            return false;
        _waitingDescriptor = descriptor;
        _receiveTimeoutNs = 0;
    }
    // The timeout counts from each call: set again once a call could run a millisecond past the
    // deadline, about once a millisecond, not once a message.
    if (_receiveTimeoutNs == 0 || now + _receiveTimeoutNs > deadline + nsPerMs) {
        const qint64 ms = (deadline - now + nsPerMs - 1) / nsPerMs;
        if (!setReceiveTimeout(descriptor, int(ms)))
            return false;
        _receiveTimeoutNs = ms * nsPerMs;
    }
    constexpr qsizetype chunk = qsizetype(64) * 1024;
    if (_inPlace.size() != chunk)
        _inPlace.resize(chunk);
    const qint64 got = receiveSome(descriptor, _inPlace.data(), chunk);
    // Nothing in time, or the connection ended: the loop's timers and the socket take over.
    if (got <= 0)
        return false;
    // Whatever the bytes did (answers, a connection dropped, the run ended), the pump looks next.
    _takeChunk(QByteArrayView(_inPlace.constData(), got));
    return true;
}

void Sender::_endWaitInPlace()
{
    const qintptr descriptor = std::exchange(_waitingDescriptor, -1);
    // A socket closed since has nothing to put back; a new one on the same number never waited.
    if (descriptor >= 0 && _socket && _socket->socketDescriptor() == descriptor)
        setReceiveWaits(descriptor, false);
}

void Sender::_answerTooLarge()
{
    std::deque<Pending> waiting = std::exchange(_inFlight, {});
    _inFlightBytes = 0;
    const quint64 generation = _generation;
    _closedByUs = true;
    _dropSocket();
    bool head = true;
    for (const Pending &pending : waiting) {
        _remember(pending.controlId);
        if (head) {
            SendFields::Answer none;
            _record(pending, SendOutcome::AnswerTooLarge, -1, {}, none,
                    QStringLiteral("The answer passed %1 MiB; the connection was dropped")
                            .arg(maxAnswerFrame / (qsizetype(1024) * 1024)));
        } else {
            _record(pending, SendOutcome::NoAnswer, -1, {}, {},
                    QStringLiteral("The connection was dropped after an answer too large"));
        }
        if (_generation != generation)
            return;
        head = false;
    }
}

void Sender::_takeAnswer(const QByteArray &answer, qint64 atNs)
{
    _stray.clear();
    if (_inFlight.empty()) {
        ++_extraAnswers;
        return;
    }
    const SendFields::Answer fields = SendFields::readAnswer(answer);
    const Pending &head = _inFlight.front();
    if (fields.hasMsa && !fields.controlId.isEmpty() && fields.controlId != head.controlId &&
        _isRecent(fields.controlId)) {
        // A second or late answer to a message before this one.
        ++_extraAnswers;
        return;
    }
    ++_connectionAnswers;
    Pending done = std::move(_inFlight.front());
    _inFlight.pop_front();
    _inFlightBytes -= done.bytes.size();
    const qint64 from = done.writeDoneNs >= 0 ? done.writeDoneNs : done.writeStartNs;
    const qint64 latencyUs = std::max<qint64>(0, (atNs - from) / 1000);
    _remember(done.controlId);
    _armAnswerTimer();
    _record(done, fields.hasMsa ? SendOutcome::Answered : SendOutcome::NotHl7, latencyUs, answer,
            fields, {});
}

void Sender::_armAnswerTimer()
{
    // A running timer is left alone: it is due at an earlier message's deadline, which comes
    // first, and then goes on to the head's. Setting a timer for every message would cost more
    // than the message.
    if (_inFlight.empty() || _answerTimer.isActive())
        return;
    const qint64 deadline = _inFlight.front().writeStartNs + qint64(_options.timeoutMs) * nsPerMs;
    const qint64 remaining = std::max<qint64>(0, deadline - _nowNs());
    _answerTimer.start(int((remaining + nsPerMs - 1) / nsPerMs));
}

void Sender::_onAnswerTimeout()
{
    if (_inFlight.empty() || !_running)
        return;
    const qint64 deadline = _inFlight.front().writeStartNs + qint64(_options.timeoutMs) * nsPerMs;
    if (_nowNs() < deadline) {
        _armAnswerTimer(); // the head came later than the message the timer was set for
        return;
    }
    const bool answerBegan = !_framer.isEmpty();
    const QByteArray stray = std::exchange(_stray, {});
    std::deque<Pending> waiting = std::exchange(_inFlight, {});
    _inFlightBytes = 0;
    // The connection is given up: an answer that comes after it could not be told from the next
    // message's.
    _closedByUs = true;
    _dropSocket();
    const quint64 generation = _generation;
    bool head = true;
    for (const Pending &pending : waiting) {
        _remember(pending.controlId);
        if (head && answerBegan) {
            _record(pending, SendOutcome::NoAnswer, -1, {}, {},
                    QStringLiteral("An answer began but did not end in time"));
        } else if (head && !stray.isEmpty()) {
            _record(pending, SendOutcome::NotHl7, -1, stray, {},
                    QStringLiteral("Bytes outside an MLLP frame"));
        } else {
            _record(pending, SendOutcome::NoAnswer, -1, {}, {}, {});
        }
        if (_generation != generation)
            return;
        head = false;
    }
    _pump();
}

void Sender::_onQuiet()
{
    const QByteArray text = _framer.takeAll();
    if (!text.isEmpty())
        _takeAnswer(text, _lastByteNs);
    _pump();
}

void Sender::_remember(const QByteArray &controlId)
{
    _recentIds[_recentAt] = controlId;
    _recentAt = (_recentAt + 1) % _recentIds.size();
}

bool Sender::_isRecent(const QByteArray &controlId) const
{
    return std::find(_recentIds.begin(), _recentIds.end(), controlId) != _recentIds.end();
}

void Sender::_record(const Pending &pending, SendOutcome outcome, qint64 latencyUs,
                     QByteArrayView answer, const SendFields::Answer &fields, const QString &detail)
{
    SendResult result;
    result.sourceIndex = pending.sourceIndex;
    result.pass = pending.pass;
    result.sentAtUs = pending.sentAtUs;
    result.latencyUs = latencyUs;
    result.bytesSent = pending.writeStartNs >= 0 ? pending.bytes.size() : 0;
    result.outcome = outcome;
    result.controlIdMatches = fields.hasMsa && fields.controlId == pending.controlId;
    result.reconnected = pending.reconnected;
    result.controlId = pending.controlId;
    result.code = fields.code;
    result.answer = answer;
    result.answerSize = outcome == SendOutcome::AnswerTooLarge ? maxAnswerFrame : answer.size();
    result.detail = detail;
    _results.append(result);
    Q_EMIT resultAdded(_results.size() - 1);
}

void Sender::_finish(SendEnd end, const QString &detail)
{
    if (!_running)
        return;
    _running = false;
    _end = end;
    _endDetail = detail;
    _paceTimer.stop();
    _laterTimer.stop();
    // The socket may be handed to Qt to close politely.
    _endWaitInPlace();
    if (_socket && end == SendEnd::Completed &&
        _socket->state() == QAbstractSocket::ConnectedState) {
        // Everything is answered: the connection ends politely, what is queued written first.
        QTcpSocket *socket = std::exchange(_socket, nullptr);
        socket->disconnect(this);
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
    }
    _dropSocket();
    Q_EMIT finished(end);
}
