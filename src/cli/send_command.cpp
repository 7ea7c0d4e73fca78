/*
 * Runs the `send` command. It parses the arguments into SendOptions and turns the positional paths
 * into FileSource entries, reading standard input at most once and whole. It then drives a Sender
 * inside a local QEventLoop until the Sender's finished signal. While the run goes on, resultAdded
 * prints one tab-separated line per message and problem prints a line on err. Afterwards the
 * Sender's end state and results decide the summary line and the exit status. Each argument error
 * leaves through usage(), which writes a hint and returns usageError.
 */
#include "cli/send_command.h"

#include "cli/cli_output.h"
#include "services/send_source.h"
#include "services/sender.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QFileInfo>
#include <QIODevice>

#include <optional>

namespace SendCommand {

namespace {

using cli::write;

// Returns usageError so that each caller can hand it straight back as the exit status.
int usage(QIODevice &err, const QString &why)
{
    write(err, QStringLiteral("quillon send: %1\nTry 'quillon send --help'.\n").arg(why));
    return usageError;
}

// A whole number from `low` to `high`, or none.
std::optional<int> number(const QString &text, int low, int high)
{
    // The text is parsed as 64-bit, so a value beyond int range fails the range check instead of
    // wrapping. For example, "99999999999" with 1..65535 gives nullopt, and "12a" sets ok to
    // false.
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return int(value);
}

// "host:port", "[v6 address]:port".
bool readTarget(const QString &text, QString &host, quint16 &port)
{
    // The port is whatever follows the last colon. For "[::1]:2575" the colon is at index 5 and
    // the host is "[::1]". A result of 0 (":2575") or -1 (no colon) is refused.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    host = text.left(colon);
    // Brackets are stripped only when they enclose the whole host. Unbracketed text with a colon,
    // such as "::1:2575", is refused.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        return false; // an IPv6 address needs its brackets: where its port begins is unclear
    const std::optional<int> value = number(text.mid(colon + 1), 1, 65535);
    // Refuses "[]:80" because stripping its brackets leaves an empty host.
    if (host.isEmpty() || !value)
        return false;
    port = quint16(*value);
    return true;
}

// `index` is zero-based, so the printed number is index + 1. An empty control ID or code prints as
// "-", and a negative latency means there is none to show.
QString line(const SendResult &result, qsizetype index)
{
    QString outcome = sendOutcomeText(result.outcome);
    // The note is added only for answered messages, because only those have an MSA-2 to compare.
    if (result.outcome == SendOutcome::Answered && !result.controlIdMatches)
        outcome += QStringLiteral("; MSA-2 differs");
    if (!result.detail.isEmpty())
        outcome += QStringLiteral(": ") + result.detail;
    const QString controlId = QString::fromLatin1(result.controlId);
    const QString code = QString::fromLatin1(result.code);
    return QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
            .arg(QString::number(index + 1), controlId.isEmpty() ? QStringLiteral("-") : controlId,
                 code.isEmpty() ? QStringLiteral("-") : code,
                 result.latencyUs >= 0 ? sendLatencyText(result.latencyUs) : QStringLiteral("-"),
                 outcome);
}

QString summaryLine(const Sender &sender)
{
    // The sent count and unanswered count always appear; every other part appears only when
    // nonzero or present. Each answer code gets its own "count code" part, and an empty code reads
    // "without code".
    const SendSummary summary = sender.results().summary();
    const QString dot = QStringLiteral(" · ");
    QStringList parts {QStringLiteral("%1 sent").arg(summary.sent)};
    for (const auto &[code, count] : summary.codes)
        parts.append(QStringLiteral("%1 %2").arg(count).arg(
                code.isEmpty() ? QStringLiteral("without code") : QString::fromLatin1(code)));
    if (summary.otherCodes > 0)
        parts.append(QStringLiteral("%1 other codes").arg(summary.otherCodes));
    parts.append(QStringLiteral("%1 unanswered").arg(summary.unanswered));
    if (summary.notHl7 > 0)
        parts.append(QStringLiteral("%1 not HL7").arg(summary.notHl7));
    if (summary.tooLarge > 0)
        parts.append(QStringLiteral("%1 too large").arg(summary.tooLarge));
    if (summary.mismatches > 0)
        parts.append(QStringLiteral("%1 MSA-2 differs").arg(summary.mismatches));
    if (summary.p50Us)
        parts.append(QStringLiteral("p50 %1 ms").arg(sendLatencyText(*summary.p50Us)));
    if (summary.p95Us)
        parts.append(QStringLiteral("p95 %1 ms").arg(sendLatencyText(*summary.p95Us)));
    if (sender.reconnects() > 0)
        parts.append(QStringLiteral("%1 reconnects").arg(sender.reconnects()));
    if (sender.extraAnswers() > 0)
        parts.append(QStringLiteral("%1 extra answers").arg(sender.extraAnswers()));
    QString text = parts.join(dot);
    // A failed or stopped run adds a second line after the counts, so the counts stay on one line.
    if (sender.end() == SendEnd::ConnectionFailed)
        text += QStringLiteral("\nquillon send: the run ended: %1").arg(sender.endDetail());
    else if (sender.end() == SendEnd::Stopped)
        text += QStringLiteral("\nquillon send: the run was stopped");
    return text + u'\n';
}

// Takes the worst outcome over all results. Answered with AA or CA keeps 0; another code, NotHl7
// or AnswerTooLarge raise it to otherAnswer; any other outcome returns noAnswer at once. For
// example, AA then AE gives 1, and AA then an unanswered message gives 2.
int exitStatus(const Sender &sender)
{
    const SendResults &results = sender.results();
    int status = allAccepted;
    for (qsizetype i = 0; i < results.size(); ++i) {
        const SendResult result = results.at(i);
        switch (result.outcome) {
        case SendOutcome::Answered:
            if (result.code != "AA" && result.code != "CA")
                status = std::max(status, otherAnswer);
            break;
        case SendOutcome::NotHl7:
        case SendOutcome::AnswerTooLarge:
            status = std::max(status, otherAnswer);
            break;
        default:
            return noAnswer;
        }
    }
    // Even when every recorded result was accepted, a failed or stopped run still counts as
    // noAnswer.
    if (sender.end() == SendEnd::ConnectionFailed || sender.end() == SendEnd::Stopped)
        return noAnswer;
    return status;
}

} // namespace

QString help()
{
    return QStringLiteral(
            "Usage: quillon send [options] HOST:PORT [FILE|DIR|-]...\n"
            "Sends HL7 messages to HOST:PORT over one TCP connection, in MLLP frames, and\n"
            "reports each answer.\n"
            "\n"
            "Messages come from each FILE (a new message at every line that begins with MSH;\n"
            "FHS, BHS, BTS and FTS lines are left out; line ends become CR), from the files of\n"
            "each DIR in name order, and from standard input for - or when no file is given.\n"
            "\n"
            "Options:\n"
            "  --tls            Use TLS 1.2 or later; the server's certificate must be valid\n"
            "                   for HOST and chain to a trusted CA.\n"
            "  --ca FILE        Trust only the CAs in FILE (PEM) for the server, instead of\n"
            "                   the system's (implies --tls).\n"
            "  --cert FILE      Present this client certificate (PEM) for mutual TLS\n"
            "                   (implies --tls).\n"
            "  --key FILE       The client certificate's private key (PEM, unencrypted).\n"
            "  --timeout MS     Wait at most MS milliseconds for each answer, and for the\n"
            "                   connection (default 10000).\n"
            "  --repeat N       Send everything N times (default 1).\n"
            "  --interval MS    Leave at least MS milliseconds from one message to the next.\n"
            "  --unframed       Send the bytes without MLLP framing.\n"
            "  --in-flight N    Send up to N messages ahead of their answers, matched in\n"
            "                   order (default 1: each message waits for its answer).\n"
            "  --quiet          Print no line per message, only the summary.\n"
            "  -h, --help       Show this help.\n"
            "\n"
            "Standard output: one line per message, tab-separated: number, control ID\n"
            "(MSH-10), answer code (MSA-1) or -, latency in ms (last byte sent to the end of\n"
            "the answer) or -, outcome. Standard error: problems and a summary.\n"
            "Exit status: 0 every message answered AA or CA; 1 some answered with another\n"
            "code or not in HL7; 2 some got no answer or the connection failed; 64 usage.\n"
            "\n"
            "Example:\n"
            "  quillon send 127.0.0.1:2575 message.hl7\n");
}

int run(const QStringList &arguments, QIODevice &in, QIODevice &out, QIODevice &err)
{
    QCommandLineParser parser;
    const QCommandLineOption tlsOption(QStringLiteral("tls"));
    const QCommandLineOption caOption(QStringLiteral("ca"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption certOption(QStringLiteral("cert"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption keyOption(QStringLiteral("key"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"), QString(),
                                           QStringLiteral("MS"));
    const QCommandLineOption repeatOption(QStringLiteral("repeat"), QString(), QStringLiteral("N"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"), QString(),
                                            QStringLiteral("MS"));
    const QCommandLineOption unframedOption(QStringLiteral("unframed"));
    const QCommandLineOption inFlightOption(QStringLiteral("in-flight"), QString(),
                                            QStringLiteral("N"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"));
    const QCommandLineOption helpOption(QStringList {QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions({tlsOption, caOption, certOption, keyOption, timeoutOption, repeatOption,
                       intervalOption, unframedOption, inFlightOption, quietOption, helpOption});
    // QCommandLineParser treats the first element as the program name, so one is put in front of
    // the user's arguments.
    if (!parser.parse(QStringList {QStringLiteral("quillon send")} + arguments))
        return usage(err, parser.errorText());
    // Help is checked before the target, so `quillon send --help` works without HOST:PORT.
    if (parser.isSet(helpOption)) {
        write(out, help());
        return allAccepted;
    }

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usage(err, QStringLiteral("HOST:PORT is missing"));
    SendOptions options;
    // Nothing else runs on this thread: it may wait on the connection itself between answers.
    options.waitInPlaceMs = 50;
    if (!readTarget(positional.takeFirst(), options.host, options.port))
        return usage(err,
                     QStringLiteral("HOST:PORT must be a host name or address, a colon and "
                                    "a port from 1 to 65535 ([::1]:2575 for IPv6)"));
    // Each numeric option has its bounds here; an option that is not given keeps its SendOptions
    // default. For example, "--repeat 0" is below the low of 1 and yields "--repeat takes a whole
    // number from 1 to 1000000000, not "0"", where the name comes from names().constFirst().
    const struct
    {
        const QCommandLineOption &option;
        int *value;
        int low;
        int high;
    } numbers[] = {
            {timeoutOption, &options.timeoutMs, 1, 24 * 3600 * 1000},
            {repeatOption, &options.repeat, 1, 1000 * 1000 * 1000},
            {intervalOption, &options.intervalMs, 0, 24 * 3600 * 1000},
            {inFlightOption, &options.inFlight, 1, SendOptions::maxInFlight},
    };
    for (const auto &entry : numbers) {
        if (!parser.isSet(entry.option))
            continue;
        const QString text = parser.value(entry.option);
        const std::optional<int> value = number(text, entry.low, entry.high);
        if (!value)
            return usage(err,
                         QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                                 .arg(entry.option.names().constFirst())
                                 .arg(entry.low)
                                 .arg(entry.high)
                                 .arg(text));
        *entry.value = *value;
    }
    if (parser.isSet(unframedOption))
        options.framing = SendOptions::Framing::Unframed;

    // A CA or a client certificate given means TLS: never plain text by mistake.
    if (parser.isSet(tlsOption) || parser.isSet(caOption) || parser.isSet(certOption) ||
        parser.isSet(keyOption)) {
        TlsClientSettings tls;
        tls.serverCa = parser.value(caOption);
        tls.certificate = parser.value(certOption);
        tls.key = parser.value(keyOption);
        // Loading here checks the PEM files before any connection, and a failure is reported as a
        // usage error. Only the settings are stored in the options, not the loaded configuration.
        const Outcome<QSslConfiguration> loaded = tls.load();
        if (!loaded.ok())
            return usage(err, loaded.error());
        options.tls = tls;
    }

    // With no paths after the target, standard input is the only source.
    if (positional.isEmpty())
        positional.append(QStringLiteral("-"));
    QList<FileSource::Entry> entries;
    std::optional<QByteArray> standardInput;
    for (const QString &path : std::as_const(positional)) {
        if (path == u"-") {
            // Standard input is read only once; each further "-" reuses the same bytes instead of
            // finding the stream already drained.
            if (!standardInput) {
                // Asking for one byte more than the limit tells an input of exactly 256 MiB
                // (accepted) apart from a larger one (refused).
                QByteArray bytes = in.read(maxStandardInput + 1);
                if (bytes.size() > maxStandardInput)
                    return usage(err,
                                 QStringLiteral("standard input is larger than 256 MiB; "
                                                "give it as a file"));
                standardInput = std::move(bytes);
            }
            entries.append({QStringLiteral("standard input"), standardInput});
            continue;
        }
        // Only existence is checked here; files and folders themselves are handed to FileSource
        // unread, with no bytes attached.
        if (!QFileInfo::exists(path))
            return usage(err, QStringLiteral("%1: no such file or folder").arg(path));
        entries.append({path, std::nullopt});
    }

    Sender sender;
    const bool quiet = parser.isSet(quietOption);
    // The lambdas capture locals by reference, which stays valid because the event loop runs and
    // ends within this function.
    QObject::connect(&sender, &Sender::resultAdded, &sender, [&](qsizetype index) {
        if (!quiet)
            write(out, line(sender.results().at(index), index));
    });
    QObject::connect(&sender, &Sender::problem, &sender, [&](const SourceProblem &problem) {
        write(err, QStringLiteral("quillon send: %1\n").arg(problem.text()));
    });
    QEventLoop loop;
    // The connections are made before start(), so a finished signal or result emitted during start
    // itself is not lost.
    QObject::connect(&sender, &Sender::finished, &loop, &QEventLoop::quit);
    sender.start(std::make_unique<FileSource>(entries, MessageSplitter::LineEnds::ToCr), options);
    loop.exec();

    // An empty run exits with usageError and prints no summary.
    if (sender.end() == SendEnd::NothingToSend) {
        write(err, QStringLiteral("quillon send: nothing to send\n"));
        return usageError;
    }
    // A TLS failure found by the Sender is treated as a usage error, with no summary printed.
    if (sender.end() == SendEnd::TlsSetupFailed)
        return usage(err, sender.endDetail());
    // The summary always goes to err before the exit status is computed, including with --quiet.
    write(err, summaryLine(sender));
    return exitStatus(sender);
}

} // namespace SendCommand
