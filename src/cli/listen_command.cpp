/*
 * Runs the listen command: options become a ReceptionConfig plus run limits, the output files are
 * checked for writing, and then a Run object drives a Reception through its own event loop. Run
 * reacts to the Reception's start and packet signals, to stop signals, to a --seconds timer and to
 * the --count limit. Each of these ends in _finish, which stops listening and polls every 10 ms
 * until no connection is open, or at once after a second stop request. A queued _end then waits
 * for the auto-log, writes the JSON file and the totals, and exits the loop with the status.
 * Packet lines go to standard output and everything else to standard error.
 */
#include "cli/listen_command.h"

#include "cli/cli_output.h"
#include "cli/stop_signals.h"
#include "models/packet.h"
#include "models/packet_row.h"
#include "services/app_services.h"
#include "services/file_service.h"
#include "services/reception.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QFileDevice>
#include <QIODevice>
#include <QSaveFile>
#include <QTimer>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <variant>

namespace ListenCommand {

namespace {

using cli::write;

// Every option error ends here with the usage exit status, after a line on standard error that
// points to --help.
int usage(QIODevice &err, const QString &why)
{
    write(err, QStringLiteral("quillon listen: %1\nTry 'quillon listen --help'.\n").arg(why));
    return usageError;
}

// A whole number from `low` to `high`, or none.
std::optional<qint64> wholeNumber(const QString &text, qint64 low, qint64 high)
{
    bool ok = false;
    // toLongLong refuses text that is not a whole number, such as "2.5" or "12x"; the range is
    // checked afterwards, so --port 70000 is also refused.
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// The packet's line: its number, its row as the list shows it, and its verdict; an answer fault
// put into its answer follows.
QString packetLine(qint64 number, const Packet &packet)
{
    // Example: packet 3, when valid, gives "#3", a tab, its row, a tab and "valid", with any
    // answer fields appended after further tabs.
    QString line = QStringLiteral("#%1\t%2\t").arg(number).arg(packetRowText(packet));
    line += packet.isValid()
            ? QStringLiteral("valid")
            : QStringLiteral("invalid: ") + packet.errorMessage().value_or(QString());
    // The fault and the delay can both appear on one line, the fault first.
    const AppliedFault &applied = packet.answerFault();
    if (applied.fault != AnswerFault::None)
        line += QStringLiteral("\tanswer fault: ") + answerFaultText(applied.fault);
    if (applied.delayMs > 0)
        line += QStringLiteral("\tanswer delayed %1 ms").arg(applied.delayMs);
    return line + u'\n';
}

// What a kept packet costs: its text and the object around it.
qint64 keptCost(const Packet &packet)
{
    // Two bytes per QChar of UTF-16 text plus a flat 256 for the object: a 1000-character message
    // counts as 2256.
    return packet.rawText().size() * qint64(sizeof(QChar)) + 256;
}

// The options as read, before anything is opened.
struct Options
{
    ReceptionConfig configuration;
    QString logFile;
    QString jsonFile;
    // Zero in count and seconds means no limit, because _take and _started act only on values
    // above 0.
    qint64 count = 0;
    double seconds = 0;
    bool quiet = false;
};

// Reads the arguments; a failure is the usage error's text.
std::variant<Options, QString> readOptions(QCommandLineParser &parser)
{
    Options options;
    ReceptionConfig &configuration = options.configuration;
    // The settings' defaults: every address, port 2575, TCP, no answer.
    configuration.address = QStringLiteral("0.0.0.0");
    configuration.port = 2575;
    configuration.protocol = Protocol::Tcp;

    const auto value = [&parser](const char *name) {
        return parser.value(QString::fromLatin1(name));
    };
    const auto isSet = [&parser](const char *name) {
        return parser.isSet(QString::fromLatin1(name));
    };
    // The parser takes no positional arguments, so any leftover word is an error.
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument \"%1\"")
                .arg(parser.positionalArguments().constFirst());

    if (isSet("ip")) {
        // The value is trimmed, so an address made only of spaces is refused as empty.
        configuration.address = value("ip").trimmed();
        if (configuration.address.isEmpty())
            return QStringLiteral("--ip takes an address or a host name");
    }
    if (isSet("port")) {
        // 0 is accepted and means any free port; _started then reports the port actually bound.
        const std::optional<qint64> port = wholeNumber(value("port"), 0, 65535);
        if (!port)
            return QStringLiteral("--port takes a whole number from 0 to 65535, not \"%1\"")
                    .arg(value("port"));
        configuration.port = *port;
    }
    const bool udp = isSet("udp");
    if (udp)
        configuration.protocol = Protocol::Udp;

    // A certificate or a key given means TLS: never plain text by mistake.
    const bool tls = isSet("tls") || isSet("cert") || isSet("key") || isSet("client-ca");
    if (tls) {
        if (udp)
            return QStringLiteral("--tls cannot go with --udp: UDP is never encrypted");
        // --cert and --key are both required; --client-ca is optional and passes through empty
        // when it is not set.
        if (!isSet("cert") || !isSet("key"))
            return QStringLiteral("--tls needs --cert FILE and --key FILE");
        configuration.tls = TlsSettings {value("cert"), value("key"), value("client-ca")};
    }

    const bool answering = isSet("ack");
    if (answering) {
        const QString mode = value("ack");
        const AckMode parsed = ackModeFromText(mode);
        // A mode is accepted only when turning the parsed value back into text gives exactly the
        // same string, so any other spelling is refused.
        if (ackModeText(parsed) != mode)
            return QStringLiteral("--ack takes fixed, accept, validate or reject, not \"%1\"")
                    .arg(mode);
        // The mode is validated before the UDP conflict is checked, so a bad mode is reported
        // first.
        if (udp)
            return QStringLiteral("--ack cannot go with --udp: UDP messages are never answered");
        configuration.autoAck = true;
        configuration.ackMode = parsed;
    }

    AnswerFaults &faults = configuration.answerFaults;
    if (isSet("delay")) {
        // The upper bound comes from AnswerFaults::maxDelayMs, and the value is stored as an int.
        const std::optional<qint64> ms = wholeNumber(value("delay"), 0, AnswerFaults::maxDelayMs);
        if (!ms)
            return QStringLiteral("--delay takes a whole number of ms from 0 to %1, not \"%2\"")
                    .arg(AnswerFaults::maxDelayMs)
                    .arg(value("delay"));
        faults.delayMs = int(*ms);
    }
    if (isSet("fault")) {
        const std::optional<AnswerFault> fault = answerFaultFromText(value("fault"));
        if (!fault)
            return QStringLiteral("--fault takes none, noAnswer, close, wrongControlId, split or "
                                  "unframed, not \"%1\"")
                    .arg(value("fault"));
        faults.fault = *fault;
    }
    if (isSet("every")) {
        // 1 applies the fault to each message; --every only sets how often a fault applies, which
        // is why it requires --fault.
        const std::optional<qint64> every =
                wholeNumber(value("every"), 1, std::numeric_limits<int>::max());
        if (!every)
            return QStringLiteral("--every takes a whole number from 1 up, not \"%1\"")
                    .arg(value("every"));
        if (!isSet("fault"))
            return QStringLiteral("--every needs --fault");
        faults.every = int(*every);
    }
    // This is checked after the value checks, so a malformed --delay or --fault is reported before
    // the missing --ack.
    if ((isSet("delay") || isSet("fault")) && !answering)
        return QStringLiteral("--delay and --fault change answers: they need --ack");

    if (isSet("count")) {
        const std::optional<qint64> count =
                wholeNumber(value("count"), 1, std::numeric_limits<qint64>::max());
        if (!count)
            return QStringLiteral("--count takes a whole number from 1 up, not \"%1\"")
                    .arg(value("count"));
        options.count = *count;
    }
    if (isSet("seconds")) {
        bool ok = false;
        const double seconds = value("seconds").toDouble(&ok);
        // Up to a year: a timer counts milliseconds in an int.
        if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 365.0 * 24 * 3600)
            return QStringLiteral("--seconds takes a number of seconds above 0, not \"%1\"")
                    .arg(value("seconds"));
        options.seconds = seconds;
    }
    if (isSet("log")) {
        options.logFile = value("log");
        // An option given with an empty value, such as --log "", is refused here and not when the
        // file is opened.
        if (options.logFile.isEmpty())
            return QStringLiteral("--log takes a file");
    }
    if (isSet("json")) {
        options.jsonFile = value("json");
        if (options.jsonFile.isEmpty())
            return QStringLiteral("--json takes a file");
    }
    options.quiet = isSet("quiet");
    return options;
}

// Whether the files can be written, before anything listens: a run whose results would be lost
// does not start. Gives the reason, or "".
QString checkFiles(const Options &options)
{
    if (!options.logFile.isEmpty()) {
        QFile log(options.logFile);
        // Append keeps an existing log and creates a missing one, so a successful check leaves at
        // least an empty file behind.
        if (!log.open(QIODevice::Append))
            return QStringLiteral("cannot write %1: %2").arg(options.logFile, log.errorString());
    }
    if (!options.jsonFile.isEmpty()) {
        // Opened and dropped unwritten: the file itself stays as it was.
        QSaveFile json(options.jsonFile);
        if (!json.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1: %2").arg(options.jsonFile, json.errorString());
        // cancelWriting discards the temporary copy, so the target keeps its old content or stays
        // absent.
        json.cancelWriting();
    }
    return {};
}

// One run: listens, reports, ends.
class Run final : public QObject
{
public:
    // Only a reference to the options is kept, so they must outlive the Run, as they do in run(),
    // where both live on the stack.
    Run(const Options &options, QIODevice &out, QIODevice &err)
        : _options(options)
        , _out(out)
        , _err(err)
        , _services(quietEnvironment())
    {
        // Standard output carries the packets alone.
        _services.diagnostics().setStream(Diagnostics::Stream::StandardError);
        _reception = std::make_unique<Reception>(_services);
    }

    int exec()
    {
        connect(&_signals, &StopSignals::requested, this, [this](int count) {
            // A second request ends without waiting for held answers.
            if (count > 1)
                _forced = true;
            _finish();
        });
        // The connections are made before start(), so no signal that start() sends is missed.
        connect(_reception.get(), &Reception::startFinished, this, &Run::_started);
        connect(_reception.get(), &Reception::packetReceived, this, &Run::_take);
        if (!_options.logFile.isEmpty())
            _reception->setAutoLogFile(_options.logFile);
        // _drain calls _drained every 10 ms once finishing has begun; _limit fires once, after
        // --seconds.
        _drain.setInterval(10);
        connect(&_drain, &QTimer::timeout, this, &Run::_drained);
        _limit.setSingleShot(true);
        connect(&_limit, &QTimer::timeout, this, &Run::_finish);
        _reception->start(_options.configuration);
        // This blocks until _started or _end calls _loop.exit; the status is then returned from
        // _status.
        _loop.exec();
        return _status;
    }

private:
    static Environment quietEnvironment()
    {
        // No settings file, no Documents folder: only what the options say is used.
        Environment environment;
        environment.settingsFile.clear();
        environment.documentsDirectory = [] {
            return QString();
        };
        environment.historyDirectory.clear();
        return environment;
    }

    void _started(bool listening)
    {
        QString status = _reception->statusText();
        if (listening && _options.configuration.port == 0) {
            // Any free port: the one taken is what a script needs to know.
            const QString asked = _options.configuration.address + QStringLiteral(":0");
            const QString bound = _options.configuration.address +
                    QStringLiteral(":%1").arg(_reception->boundPort());
            if (status.contains(asked))
                status.replace(status.indexOf(asked), asked.size(), bound);
            else
                status += QStringLiteral(" (port %1)").arg(_reception->boundPort());
        }
        write(_err, status + u'\n');
        // A failed start exits at once with couldNotStart. _startFailed makes later stop requests
        // do nothing, since there is nothing to drain.
        if (!listening) {
            _status = couldNotStart;
            _startFailed = true;
            _loop.exit(_status);
            return;
        }
        // ceil keeps a short limit from becoming 0: 0.0004 seconds starts a 1 ms timer.
        if (_options.seconds > 0)
            _limit.start(int(std::ceil(_options.seconds * 1000)));
    }

    void _take(const std::shared_ptr<const Packet> &packet)
    {
        // The log's total count serves both as the packet's number and as the measure for --count.
        const qint64 number = _reception->log().totalCount();
        if (!_options.quiet)
            write(_out, packetLine(number, *packet));
        // Packets are kept only when JSON output is asked for. Once the kept cost passes
        // maxJsonMemory the oldest are dropped, but one packet always stays, and _leftOut counts
        // the dropped ones for the end message.
        if (!_options.jsonFile.isEmpty()) {
            _kept.push_back(packet);
            _keptMemory += keptCost(*packet);
            while (_keptMemory > maxJsonMemory && _kept.size() > 1) {
                _keptMemory -= keptCost(*_kept.front());
                _kept.pop_front();
                ++_leftOut;
            }
        }
        // This uses >= and not ==, so packets that arrive while draining call _finish again, which
        // only re-checks the drain.
        if (_options.count > 0 && number >= _options.count)
            _finish();
    }

    // Stops listening; the end waits for the connections still owed answers or a last flush.
    void _finish()
    {
        if (_startFailed)
            return;
        // Only the first call stops the limit timer and the reception and starts polling. Later
        // calls, from a second signal or from more packets, only re-check, so a forced request
        // drains at once.
        if (!_finishing) {
            _finishing = true;
            _limit.stop();
            _reception->stop();
            _drain.start();
        }
        _drained();
    }

    void _drained()
    {
        // While connections stay open and the run is not forced, this returns, and the _drain
        // timer calls again 10 ms later.
        if (!_forced && _reception->openConnections() > 0)
            return;
        _drain.stop();
        // Queued: the packets published meanwhile reach _take first.
        QMetaObject::invokeMethod(this, &Run::_end, Qt::QueuedConnection);
    }

    void _end()
    {
        // _drained can queue _end more than once, from a timer tick and from a direct call; only
        // the first call runs.
        if (_ended)
            return;
        _ended = true;
        _reception->waitForAutoLog();
        const PacketLog &log = _reception->log();
        // The status depends only on the log's error count here; a failed JSON write below
        // overrides it with couldNotStart.
        _status = log.errorCount() > 0 ? someInvalid : allValid;
        if (!_options.jsonFile.isEmpty()) {
            // Newest first, as the window's export.
            QList<std::shared_ptr<const Packet>> packets;
            packets.reserve(qsizetype(_kept.size()));
            // _kept holds the oldest packet first, so walking it backwards gives newest first.
            for (auto it = _kept.rbegin(); it != _kept.rend(); ++it)
                packets.append(*it);
            const Outcome<Done> written = FileService::writeJsonFile(_options.jsonFile, packets);
            if (!written.ok()) {
                write(_err,
                      QStringLiteral("quillon listen: cannot write %1: %2\n")
                              .arg(_options.jsonFile, written.error()));
                _status = couldNotStart;
            } else if (_leftOut > 0) {
                // Reported only after a successful write: the file holds _kept.size() packets, and
                // _leftOut older ones were dropped.
                write(_err,
                      QStringLiteral("quillon listen: %1 holds the newest %2 packets; the "
                                     "%3 before them were left out (memory bound)\n")
                              .arg(_options.jsonFile)
                              .arg(_kept.size())
                              .arg(_leftOut));
            }
        }
        write(_err,
              QStringLiteral("Total: %1\nErrors: %2\n")
                      .arg(log.totalCount())
                      .arg(log.errorCount()));
        // This ends exec(), which returns _status.
        _loop.exit(_status);
    }

    // A reference, so the Options passed in must outlive the Run.
    const Options &_options;
    QIODevice &_out;
    QIODevice &_err;
    AppServices _services;
    std::unique_ptr<Reception> _reception;
    StopSignals _signals;
    QEventLoop _loop;
    QTimer _limit;
    QTimer _drain;
    // Oldest at the front; _keptMemory is the sum of keptCost over these entries.
    std::deque<std::shared_ptr<const Packet>> _kept;
    qint64 _keptMemory = 0;
    qint64 _leftOut = 0;
    // allValid unless the start fails or _end sets it from the log and the JSON write.
    int _status = allValid;
    bool _finishing = false;
    // Set by a second stop request, so that _drained stops waiting for open connections.
    bool _forced = false;
    bool _ended = false;
    bool _startFailed = false;
};

} // namespace

// The text run() prints for -h or --help.
QString help()
{
    return QStringLiteral(
            "Usage: quillon listen [options]\n"
            "Receives HL7 messages as the window does, without a window or a display, and\n"
            "prints one line per packet. No settings file is read: what is not given is the\n"
            "settings' default.\n"
            "\n"
            "Options:\n"
            "  --ip ADDRESS     Listen on this address or host name (default 0.0.0.0: every\n"
            "                   IPv4 interface).\n"
            "  --port N         Listen on port N, 0 to 65535 (default 2575; 0: any free port,\n"
            "                   printed when listening).\n"
            "  --udp            Receive UDP datagrams instead of TCP (never answered).\n"
            "  --tls            TCP with TLS 1.2 or later; needs --cert and --key.\n"
            "  --cert FILE      The server certificate (PEM), intermediates after it.\n"
            "  --key FILE       Its private key (PEM, unencrypted).\n"
            "  --client-ca FILE Ask every client for a certificate that chains to these CAs.\n"
            "  --ack MODE       Answer every TCP message: fixed, accept (AA), validate (AA or\n"
            "                   AE) or reject (AR). Without it nothing is answered.\n"
            "  --delay MS       Answer faults: hold every answer back MS ms (up to 600000).\n"
            "  --fault KIND     Answer faults: noAnswer, close (the connection, right after\n"
            "                   the message), wrongControlId (MSA-2 is not MSH-10), split\n"
            "                   (two writes 200 ms apart), unframed (no MLLP framing) or none.\n"
            "  --every N        Put the fault into every Nth message's answer (default 1).\n"
            "  --log FILE       Append every packet to FILE in the auto-log's format.\n"
            "  --json FILE      At the end, write every packet received to FILE as the JSON\n"
            "                   export does (newest first; about 512 MiB of packets at most,\n"
            "                   the oldest left out past it).\n"
            "  --count N        End after N packets.\n"
            "  --seconds S      End after S seconds of listening.\n"
            "  --quiet          Print no line per packet.\n"
            "  -h, --help       Show this help.\n"
            "\n"
            "Standard output: one line per packet, tab-separated: #number, the row as the\n"
            "window's list shows it, then valid or invalid: and the reason, and the answer\n"
            "fault when one was applied. Standard error: the listening status, diagnostic\n"
            "lines, and at the end Total and Errors.\n"
            "It ends on SIGINT or SIGTERM (Ctrl+C), after --count packets or --seconds: it\n"
            "stops listening, lets held answers go out, writes its files and prints the\n"
            "totals. A second SIGINT or SIGTERM ends without waiting for held answers.\n"
            "Exit status: 0 every packet was valid; 1 some packet was invalid; 2 it could not\n"
            "listen or could not write its files; 64 usage.\n"
            "\n"
            "Example:\n"
            "  quillon listen --port 2575 --ack accept --count 3 --json out.json\n");
}

int run(const QStringList &arguments, QIODevice &in, QIODevice &out, QIODevice &err)
{
    Q_UNUSED(in);
    QCommandLineParser parser;
    const auto option = [](const char *name, const char *valueName = nullptr) {
        return valueName ? QCommandLineOption(QString::fromLatin1(name), QString(),
                                              QString::fromLatin1(valueName))
                         : QCommandLineOption(QString::fromLatin1(name));
    };
    const QCommandLineOption helpOption(QStringList {QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions({option("ip", "ADDRESS"), option("port", "N"), option("udp"), option("tls"),
                       option("cert", "FILE"), option("key", "FILE"), option("client-ca", "FILE"),
                       option("ack", "MODE"), option("delay", "MS"), option("fault", "KIND"),
                       option("every", "N"), option("log", "FILE"), option("json", "FILE"),
                       option("count", "N"), option("seconds", "S"), option("quiet"), helpOption});
    // QCommandLineParser takes the first element as the program name, so one is put in front of
    // the arguments; unknown options and missing values fail here.
    if (!parser.parse(QStringList {QStringLiteral("quillon listen")} + arguments))
        return usage(err, parser.errorText());
    // Help is answered before any other option is read, so it works even next to invalid options.
    if (parser.isSet(helpOption)) {
        write(out, help());
        return allValid;
    }
    const std::variant<Options, QString> read = readOptions(parser);
    // A QString in the variant is a usage error's text; otherwise the options were read
    // completely.
    if (const QString *why = std::get_if<QString>(&read))
        return usage(err, *why);
    const Options &options = std::get<Options>(read);
    // The files are checked after parsing and before anything listens, so a run whose results
    // could not be saved ends with couldNotStart.
    if (const QString why = checkFiles(options); !why.isEmpty()) {
        write(err, QStringLiteral("quillon listen: %1\n").arg(why));
        return couldNotStart;
    }
    ignoreBrokenPipes();
    // The Run lives on this stack frame alongside options, which it references.
    Run listening(options, out, err);
    return listening.exec();
}

} // namespace ListenCommand
