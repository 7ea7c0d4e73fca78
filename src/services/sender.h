#pragma once

#include "models/send_fields.h"
#include "models/send_results.h"
#include "services/mllp_framer.h"
#include "services/send_source.h"
#include "services/tls_settings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <array>
#include <deque>
#include <memory>
#include <optional>

class QTcpSocket;

// How a run sends.
struct SendOptions
{
    enum class Framing {
        Mllp,     // each message in an MLLP frame: 0x0B, the bytes, 0x1C 0x0D
        Unframed, // the bytes alone; the peer finds the end by the quiet after them
    };

    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 2575;
    Framing framing = Framing::Mllp;
    // How long a message waits for its answer (from its first byte written), and a connection or
    // TLS handshake for its end.
    int timeoutMs = 10000;
    // None: plain TCP.
    std::optional<TlsClientSettings> tls;
    // Messages written before their answers came; 1 is the closed loop. Answers are matched to
    // messages in order.
    int inFlight = 1;
    // How many times the whole source is sent.
    int repeat = 1;
    // The least time from one message's first byte to the next one's.
    int intervalMs = 0;
    // Above 0: instead of the interval, each message waits the source's gap before it (the
    // spacing the packets were received with) divided by this; 1 replays in real time, 10 ten
    // times faster. A source without gaps falls back to the interval.
    double replaySpeed = 0;
    // Gives each message, as it is sent, a new control ID (MSH-10) and the current time (MSH-7);
    // off: the bytes go exactly as the source gives them.
    bool freshHeader = false;
    // Plain TCP: how long the sender may keep its thread waiting on the connection for answers
    // before it turns the event loop again. Waiting in place saves the loop's turn per answer
    // (its poll, the socket's size query and read), which on a busy machine is most of a closed
    // loop's cost. Only for a thread with nothing else to do: the command line, a thread of its
    // own. 0: all waiting is the loop's, as a window's thread needs.
    int waitInPlaceMs = 0;

    static constexpr int maxInFlight = 1024;
    static constexpr int defaultTimeoutMs = 10000;
};

// Why a run ended.
enum class SendEnd {
    Completed,        // every message of every repetition has its outcome
    Stopped,          // stop() was called
    ConnectionFailed, // a connection or a TLS handshake failed; the message that needed it says how
    NothingToSend,    // the source gave no message (its problems say why)
    TlsSetupFailed,   // the TLS files could not be used (endDetail says why); nothing was sent
};

// Sends messages to one host and port and records, for each, what came back and how long it took.
// One connection per run, opened at the first message and kept; when the peer closes it between
// messages, the next message opens a new one (counted in reconnects()), and a message whose
// connection the peer closed before answering, after earlier answers on it, is sent again once on
// a new one. A refused or failed connection or TLS handshake ends the run.
//
// Runs on the event loop of the thread it lives in and, by default, never waits: connecting,
// writing, reading and the pacing all go through the loop, and a source is read a bounded
// stretch at a time, so that a window driving it stays responsive (waitInPlaceMs lets a thread
// with nothing else to do wait for answers in slices). Every resource a peer could hold is bounded:
// an answer frame past MllpFramer's 64 MiB cap drops the connection, unanswered bytes in flight are
// capped, and the results keep answers only up to a budget (SendResults).
class Sender final : public QObject
{
    Q_OBJECT
public:
    // Unframed answers (text beginning with "MSH") end after this much quiet, as on the listener.
    static constexpr int unframedQuietMs = 300;
    // Largest answer frame taken.
    static constexpr qsizetype maxAnswerFrame = qsizetype(64) * 1024 * 1024;
    // Bytes of messages waiting for their answers, at most (one message may exceed it alone).
    static constexpr qint64 maxInFlightBytes = qint64(64) * 1024 * 1024;
    // Messages sent ahead are written together, in calls of about this size.
    static constexpr qsizetype maxBatch = qsizetype(64) * 1024;

    explicit Sender(QObject *parent = nullptr);
    ~Sender() override;

    // Starts a run over `source` (after stopping one that is running, and clearing the results).
    // Completes with `finished`; every message sent gets one result on the way.
    void start(std::unique_ptr<SendSource> source, const SendOptions &options);
    // Ends the run at once: messages waiting for their answers get the outcome Stopped; what had
    // its outcome stays in the results.
    void stop();
    bool isRunning() const { return _running; }

    const SendOptions &options() const { return _options; }
    const SendResults &results() const { return _results; }
    // New connections opened because the peer had closed the one before.
    qint64 reconnects() const { return _reconnects; }
    // Answers that came while no message waited, or that answer a message answered or given up
    // before (by MSA-2): a peer answering twice or late.
    qint64 extraAnswers() const { return _extraAnswers; }
    // Messages written and still waiting for their outcome.
    qsizetype waiting() const { return qsizetype(_inFlight.size()) + qsizetype(_resend.size()); }
    SendEnd end() const { return _end; }
    // Why the run ended, for ConnectionFailed and TlsSetupFailed.
    const QString &endDetail() const { return _endDetail; }
    // The problems the source met, in order.
    const QList<SourceProblem> &problems() const { return _problems; }
    // The text of result `index` as it was sent: the source's text, with the fresh header it got
    // when the run gave new ones. Empty when the source can no longer read it.
    QByteArray sentText(qsizetype index);
    // The run's control IDs, when fresh: this prefix and the message's number from 1, six digits.
    const QByteArray &controlIdPrefix() const { return _idPrefix; }

Q_SIGNALS:
    // Result `index` is in results().
    void resultAdded(qsizetype index);
    // The source met a problem (also kept in problems()).
    void problem(const SourceProblem &problem);
    // The run is over: no message waits, nothing more will be sent.
    void finished(SendEnd end);

private:
    // A message written and waiting for its outcome.
    struct Pending
    {
        QByteArray bytes; // as sent, without framing
        QByteArray controlId;
        qint64 sourceIndex = 0;
        int pass = 0;
        qint64 sentAtUs = -1;
        qint64 writeStartNs = -1;
        qint64 writeDoneNs = -1;
        qint64 writeEnd = 0; // the socket's count of buffered bytes written, once it is written
        qint64 batchEnd = 0; // where it ends in the batch not yet flushed
        bool retried = false;
        bool reconnected = false;
    };
    enum class State { Disconnected, Connecting, Connected };

    void _pump();
    void _pumpOnce();
    bool _takeNextMessage();
    void _connect();
    void _onConnected();
    void _onSocketError();
    void _onDisconnected();
    void _connectionFailed(SendOutcome outcome, const QString &detail);
    void _onClosed(bool byError);
    void _dropSocket();
    // Appends the message to the batch that _flush() writes in one call.
    void _queue(Pending pending);
    void _flush();
    void _onBytesWritten(qint64 bytes);
    void _onReadyRead();
    void _readAvailable();
    // Takes bytes the connection delivered; false when the run or the connection ended under it.
    bool _takeChunk(QByteArrayView chunk);
    // Waits on the connection itself, up to `untilNs` and never past what the loop must do
    // next, for answers to the messages in flight; true when it took bytes.
    bool _waitInPlace(qint64 untilNs);
    // Puts the socket a wait in place switched to waiting calls back to calls that return at once,
    // as Qt needs it.
    void _endWaitInPlace();
    void _takeAnswer(const QByteArray &answer, qint64 atNs);
    void _onAnswerTimeout();
    void _onQuiet();
    void _answerTooLarge();
    void _remember(const QByteArray &controlId);
    bool _isRecent(const QByteArray &controlId) const;
    void _armAnswerTimer();
    void _record(const Pending &pending, SendOutcome outcome, qint64 latencyUs,
                 QByteArrayView answer, const SendFields::Answer &fields, const QString &detail);
    void _finish(SendEnd end, const QString &detail = {});
    qint64 _nowNs() const { return _clock.nsecsElapsed(); }

    SendOptions _options;
    std::unique_ptr<SendSource> _source;
    SendResults _results;
    QList<SourceProblem> _problems;
    bool _running = false;
    SendEnd _end = SendEnd::Completed;
    QString _endDetail;

    // The source's side.
    std::optional<SourceMessage> _next;
    int _nextPass = 0;
    int _pass = 0;
    bool _sourceDone = false;
    bool _passHadMessages = false;
    qint64 _taken = 0;
    qint64 _nextDueNs = 0;
    qint64 _lastSendNs = -1;
    QByteArray _idPrefix;
    qint64 _sentCount = 0;

    // The connection's side.
    State _state = State::Disconnected;
    QTcpSocket *_socket = nullptr;
    bool _tls = false;
    QSslConfiguration _tlsConfiguration;
    bool _everConnected = false;
    bool _closedByUs = false;
    bool _reconnecting = false;
    qint64 _connectionAnswers = 0;
    qint64 _queuedBytes = 0;
    qint64 _writtenBytes = 0;
    MllpFramer _framer;
    QByteArray _outgoing; // the batch of frames the pump writes in one call
    qsizetype _batchCount = 0;
    QList<QByteArray> _answers;
    QByteArray _inPlace;             // what a wait in place reads into
    qintptr _waitingDescriptor = -1; // switched to waiting calls, until _endWaitInPlace()
    qint64 _receiveTimeoutNs = 0;    // the timeout set on it
    QByteArray _stray; // bytes since the last answer that were not one (kept up to 1 KiB)
    qint64 _lastByteNs = 0;
    qint64 _connectedNs = 0;
    std::deque<Pending> _inFlight;
    std::deque<Pending> _resend;
    qint64 _inFlightBytes = 0;
    std::array<QByteArray, 16> _recentIds;
    size_t _recentAt = 0;

    qint64 _reconnects = 0;
    qint64 _extraAnswers = 0;

    QElapsedTimer _clock;
    QTimer _answerTimer;
    QTimer _connectTimer;
    QTimer _paceTimer;
    QTimer _quietTimer;
    QTimer _laterTimer;
    // Bumped by start() and stop(): a loop over answers or results notices that a receiver
    // ended the run under it.
    quint64 _generation = 0;
    QString _setupError;
    bool _pumping = false;
    bool _pumpAgain = false;
};
