#include "services/ack_builder.h"

#include "models/hl7_structure.h"
#include "models/packet.h"
#include "services/hl7_ack.h"

#include <QDateTime>
#include <QList>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

using std::chrono::system_clock;

constexpr QStringView kModeTexts[] = {u"fixed", u"accept", u"validate", u"reject"};
constexpr AckMode kModes[] = {AckMode::Fixed, AckMode::Accept, AckMode::Validate, AckMode::Reject};

// The separators the answer is written in, and the received header's fields.
struct Header
{
    HL7Separators separators;
    QStringView encoding = u"^~\\&";
    // The pieces of the header line after MSH-1: [0] is MSH-2, [n - 2] is MSH-n.
    QList<QStringView> pieces;

    // MSH-n (n >= 3) as received, empty when the line does not reach it.
    QStringView msh(int n) const
    {
        const qsizetype at = n - 2;
        return at < pieces.size() ? pieces.at(at) : QStringView();
    }
};

Header readHeader(QStringView message)
{
    Header header;
    const QStringView line = firstMshLine(message);
    if (line.size() < 4)
        return header;
    const QChar field = line.at(3);
    QList<QStringView> pieces = line.sliced(4).split(field);
    const QStringView encoding = pieces.at(0);
    // Without all four encoding characters the header cannot be read, and the usual ones could
    // not stand in for the missing ones: they may be the message's field separator.
    if (encoding.size() < 4)
        return header;
    header.separators = {field, encoding.at(0), encoding.at(1), encoding.at(2), encoding.at(3)};
    header.encoding = encoding;
    header.pieces = std::move(pieces);
    return header;
}

// Appends a value the answer makes itself, escaped so that it stays one value in the sender's
// separators. The field separator and CR come first: they are what would break the segments.
void appendEscaped(QString &out, QStringView value, const Header &header)
{
    const auto sequence = [&](QStringView code) {
        out.append(header.separators.escape);
        out.append(code);
        out.append(header.separators.escape);
    };
    for (const QChar c : value) {
        if (c == header.separators.field)
            sequence(u"F");
        else if (c == u'\r')
            sequence(u"X0D");
        else if (c == u'\n')
            sequence(u"X0A");
        else if (c == header.separators.component)
            sequence(u"S");
        else if (c == header.separators.subcomponent)
            sequence(u"T");
        else if (c == header.separators.repetition)
            sequence(u"R");
        else if (c == header.separators.escape)
            sequence(u"E");
        else
            out.append(c);
    }
}

// The first component of the first repetition of a field.
QStringView component(QStringView field, qsizetype index, const Header &header)
{
    const qsizetype repetitionEnd = field.indexOf(header.separators.repetition);
    if (repetitionEnd >= 0)
        field.truncate(repetitionEnd);
    qsizetype from = 0;
    for (qsizetype i = 0; i < index; ++i) {
        const qsizetype at = field.indexOf(header.separators.component, from);
        if (at < 0)
            return QStringView();
        from = at + 1;
    }
    const qsizetype end = field.indexOf(header.separators.component, from);
    return field.sliced(from, (end < 0 ? field.size() : end) - from);
}

// The local time as YYYYMMDDHHMMSS and the control ID "ACK" plus the milliseconds since 1970,
// both from the one clock reading, as in the fixed answer.
struct Stamp
{
    QString time;
    QString controlId;
};

Stamp stampOf(system_clock::time_point now)
{
    using namespace std::chrono;
    // Rounded down, so that a time before 1970 gives the more negative count.
    const qint64 ms = floor<milliseconds>(now.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QDate date = local.date();
    const QTime time = local.time();
    return {QString::asprintf("%d%02d%02d%02d%02d%02d", date.year(), date.month(), date.day(),
                              time.hour(), time.minute(), time.second()),
            QStringLiteral("ACK") + QString::number(ms)};
}

QString standardAnswer(AckMode mode, QStringView message, bool isValid, QStringView errorText,
                       system_clock::time_point now)
{
    const Header header = readHeader(message);
    const Stamp stamp = stampOf(now);
    const QStringView versionNumber = header.msh(12).isEmpty()
            ? QStringView(u"2.3")
            : component(header.msh(12), 0, header).trimmed();
    const QStringView trigger = component(header.msh(9), 1, header);

    QStringView code = u"AA";
    if (mode == AckMode::Reject)
        code = u"AR";
    const bool refused = mode == AckMode::Validate && !isValid;
    if (refused)
        code = u"AE";

    QString out;
    out.reserve(160 + message.size() / 8);
    const auto separator = [&] {
        out.append(header.separators.field);
    };
    const auto copied = [&](QStringView value) {
        separator();
        out.append(value);
    };
    const auto made = [&](QStringView value) {
        separator();
        appendEscaped(out, value, header);
    };
    const auto copiedOr = [&](QStringView value, QStringView standIn) {
        if (value.isEmpty())
            made(standIn);
        else
            copied(value);
    };

    out.append(u"MSH");
    separator();
    out.append(header.encoding);
    // The answer goes back the way the message came: its receiver is the answer's sender.
    copied(header.msh(5));
    copied(header.msh(6));
    copied(header.msh(3));
    copied(header.msh(4));
    made(stamp.time);
    separator(); // MSH-8, security
    made(u"ACK");
    if (!trigger.isEmpty() || AckBuilder::versionAtLeast(versionNumber, u"2.3.1")) {
        out.append(header.separators.component);
        out.append(trigger);
    }
    // The message structure field exists from 2.3.1 on.
    if (AckBuilder::versionAtLeast(versionNumber, u"2.3.1")) {
        out.append(header.separators.component);
        appendEscaped(out, u"ACK", header);
    }
    made(stamp.controlId);
    // The stand-ins are the answer's own values, escaped like the others.
    copiedOr(header.msh(11), u"P");
    copiedOr(header.msh(12), u"2.3");
    out.append(u'\r');

    out.append(u"MSA");
    made(code);
    copied(header.msh(10));
    if (refused && !errorText.isEmpty())
        made(errorText);
    out.append(u'\r');

    // From 2.5 on MSA-3 is kept only for older readers; the ERR segment carries the error.
    if (refused && AckBuilder::versionAtLeast(versionNumber, u"2.5")) {
        out.append(u"ERR");
        separator(); // ERR-1, error code and location (before 2.5)
        separator(); // ERR-2, error location
        separator();
        appendEscaped(out, u"207", header);
        out.append(header.separators.component);
        appendEscaped(out, u"Application internal error", header);
        out.append(header.separators.component);
        appendEscaped(out, u"HL70357", header);
        made(u"E");
        if (!errorText.isEmpty()) {
            separator(); // ERR-5, application error code
            separator(); // ERR-6, application error parameter
            separator(); // ERR-7, diagnostic information
            made(errorText);
        }
        out.append(u'\r');
    }
    return out;
}

// The dot-separated parts of a version, leading zeros dropped; false when it is not digits and
// dots.
bool versionParts(QStringView version, QList<QStringView> &parts)
{
    parts = version.split(u'.');
    for (QStringView &part : parts) {
        if (part.isEmpty())
            return false;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
        }
        while (part.size() > 1 && part.front() == u'0')
            part = part.sliced(1);
    }
    return true;
}

// Compares two digit strings without leading zeros as numbers, of any length.
int compareNumbers(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

QString ackModeText(AckMode mode)
{
    for (std::size_t i = 0; i < std::size(kModes); ++i) {
        if (kModes[i] == mode)
            return kModeTexts[i].toString();
    }
    return kModeTexts[0].toString();
}

AckMode ackModeFromText(QStringView text)
{
    for (std::size_t i = 0; i < std::size(kModes); ++i) {
        if (text == kModeTexts[i])
            return kModes[i];
    }
    return AckMode::Fixed;
}

namespace AckBuilder {

QByteArray text(AckMode mode, QStringView message, bool isValid, QStringView errorText,
                std::chrono::system_clock::time_point now)
{
    if (mode == AckMode::Fixed)
        return Hl7Ack::text(now);
    return standardAnswer(mode, message, isValid, errorText, now).toLatin1();
}

QByteArray frame(AckMode mode, QStringView message, bool isValid, QStringView errorText,
                 std::chrono::system_clock::time_point now)
{
    const QByteArray body = text(mode, message, isValid, errorText, now);
    QByteArray out;
    out.reserve(body.size() + 3);
    out.append('\x0b');
    out.append(body);
    out.append("\x1c\x0d");
    return out;
}

QByteArray frame(AckMode mode, const Packet &packet, std::chrono::system_clock::time_point now)
{
    const QString error = packet.errorMessage().value_or(QString());
    if (mode == AckMode::Fixed)
        return frame(mode, QStringView(), packet.isValid(), error, now);
    // The answer reads only the header line: the rest of a large message is not copied.
    const QString header = packet.rawText().visit(
            [](auto text) { return QString(firstMshLine(text).toString()); });
    return frame(mode, header, packet.isValid(), error, now);
}

bool versionAtLeast(QStringView version, QStringView minimum)
{
    QList<QStringView> have;
    QList<QStringView> need;
    if (!versionParts(version, have) || !versionParts(minimum, need))
        return false;
    const qsizetype count = std::max(have.size(), need.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QStringView a = i < have.size() ? have.at(i) : QStringView(u"0");
        const QStringView b = i < need.size() ? need.at(i) : QStringView(u"0");
        if (const int order = compareNumbers(a, b); order != 0)
            return order > 0;
    }
    return true;
}

} // namespace AckBuilder
