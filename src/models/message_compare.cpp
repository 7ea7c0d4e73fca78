/*
 * Compares two messages held as bytes, segment by segment and field by field, into rows for a
 * comparison view. Each Side cuts its message into segment lines with its own separators and
 * indexes them by id. Comparer pairs the n-th segment of an id on the left with the n-th of that
 * id on the right. A field gets one row when it is equal, ignored or MSH-1/2; otherwise it gets
 * one row per repetition, or per component when a repetition has two or more. Every row goes
 * through _add, which counts differences; comparisonText turns the result into tab-separated text.
 */
#include "models/message_compare.h"

#include "l10n/app_localizations.h"
#include "models/hl7_bytes.h"
#include "models/hl7_fields.h"
#include "models/segment_splitter.h"

#include <QHash>

#include <algorithm>

namespace {

struct IgnoreEntry
{
    QByteArray segment;
    int field = 0;     // 0: the whole segment
    int component = 0; // 0: the whole field
};

// Reads entries such as "PID", "PID-5" or "PID-5.1" after trimming. "-5", "PID-", "PID-x", "PID-0"
// and "PID-5.0" are skipped.
QList<IgnoreEntry> _parseIgnored(const QStringList &entries)
{
    QList<IgnoreEntry> parsed;
    for (const QString &entry : entries) {
        const QString text = entry.trimmed();
        const qsizetype dash = text.indexOf(u'-');
        IgnoreEntry ignore;
        ignore.segment = (dash < 0 ? text : text.first(dash)).toLatin1();
        if (ignore.segment.isEmpty())
            continue;
        if (dash >= 0) {
            const QString rest = text.sliced(dash + 1);
            const qsizetype dot = rest.indexOf(u'.');
            bool ok = false;
            ignore.field = (dot < 0 ? rest : rest.first(dot)).toInt(&ok);
            if (!ok || ignore.field < 1)
                continue;
            if (dot >= 0) {
                ignore.component = rest.sliced(dot + 1).toInt(&ok);
                if (!ok || ignore.component < 1)
                    continue;
            }
        }
        parsed.append(ignore);
    }
    return parsed;
}

// `text`, then `mark` and `number`: the pieces of a position ("PID" "-" "5"), made without the
// temporaries of QString::number, as "show all" makes one per field.
QString _appended(const QString &text, char16_t mark, int number)
{
    // Digits are collected least significant first and written back in reverse: 305 is stored as
    // 5, 0, 3 and appended as "305", so _appended("PID", '-', 5) gives "PID-5".
    char16_t digits[12];
    int count = 0;
    do {
        digits[count++] = char16_t(u'0' + number % 10);
        number /= 10;
    } while (number > 0 && count < 12);
    QString result;
    result.reserve(text.size() + 1 + count + 1);
    result += text;
    result += QChar(mark);
    while (count > 0)
        result += QChar(digits[--count]);
    return result;
}

// One message, cut into its segment lines, with each line's id and its number among the lines of
// that id.
struct Side
{
    // A Side holds views into `bytes`, so the message must outlive it; compareMessages keeps both
    // sides within one call.
    explicit Side(QByteArrayView bytes)
        : bytes(bytes)
        , separators(ByteSeparators::of(bytes))
        , lines(splitSegmentLines(bytes))
    {
        ids.reserve(lines.size());
        occurrences.reserve(lines.size());
        for (QByteArrayView line : std::as_const(lines)) {
            const qsizetype idEnd = line.indexOf(separators.field);
            const QByteArrayView id = idEnd < 0 ? line : line.first(idEnd);
            ids.append(id);
            // byId lists the line indexes of each id in order, and occurrences[i] counts the
            // earlier lines of the same id. Ids MSH, OBX, OBX give occurrences 0, 0, 1 and
            // byId["OBX"] = {1, 2}.
            QList<qsizetype> &same = byId[id];
            occurrences.append(same.size());
            same.append(ids.size() - 1);
        }
    }

    // The number of field separators in the whole message, used only to reserve rows.
    qsizetype fieldCount() const { return bytes.count(separators.field); }

    qsizetype countOf(QByteArrayView id) const
    {
        const auto found = byId.constFind(id);
        return found == byId.constEnd() ? 0 : found->size();
    }

    QByteArray type() const
    {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (ids[i] == "MSH") {
                const QList<QByteArrayView> fields = segmentFields(lines[i], separators);
                // Index 9 follows the numbering _pair uses, where index f is field f. It is empty
                // when the first MSH line is shorter or when there is no MSH.
                return fields.size() > 9 ? fields[9].toByteArray() : QByteArray();
            }
        }
        return {};
    }

    QByteArrayView bytes;
    ByteSeparators separators;
    QList<QByteArrayView> lines;
    QList<QByteArrayView> ids;
    QList<qsizetype> occurrences;
    QHash<QByteArrayView, QList<qsizetype>> byId;
};

class Comparer
{
public:
    Comparer(const Side &left, const Side &right, const CompareOptions &options)
        : _left(left)
        , _right(right)
        , _showAll(options.showAll)
        , _ignored(_parseIgnored(options.ignored))
    { }

    void run(MessageComparison &result)
    {
        _result = &result;
        // Every field makes a row when all are shown: about as many as a side has separators.
        if (_showAll) {
            result.rows.reserve(std::max(_left.fieldCount(), _right.fieldCount()) +
                                _left.lines.size() + _right.lines.size());
        }
        const qsizetype leftCount = _left.lines.size();
        const qsizetype rightCount = _right.lines.size();
        // The n-th segment of a type on the left goes with the n-th of that type on the right.
        QList<qsizetype> leftMatch(leftCount, -1);
        QList<qsizetype> rightMatch(rightCount, -1);
        for (qsizetype i = 0; i < leftCount; ++i) {
            const auto found = _right.byId.constFind(_left.ids[i]);
            if (found == _right.byId.constEnd() || _left.occurrences[i] >= found->size())
                continue;
            const qsizetype j = found->at(_left.occurrences[i]);
            leftMatch[i] = j;
            rightMatch[j] = i;
        }
        // In the left message's order, with the segments of one side only where they stand.
        QList<bool> rightDone(rightCount, false);
        qsizetype i = 0;
        qsizetype j = 0;
        // Left MSH PID OBX against right MSH OBX NTE gives MSH paired, PID only left, OBX paired,
        // then NTE only right. Right lines already paired are skipped when j reaches them, and at
        // a tie a left-only row comes before a right-only one.
        while (i < leftCount || j < rightCount) {
            if (i < leftCount && leftMatch[i] < 0) {
                _onlyOne(i++, CompareKind::OnlyLeft);
            } else if (j < rightCount && rightMatch[j] < 0) {
                _onlyOne(j++, CompareKind::OnlyRight);
            } else if (j < rightCount && rightDone[j]) {
                ++j;
            } else if (i < leftCount) {
                rightDone[leftMatch[i]] = true;
                _pair(i, leftMatch[i]);
                ++i;
            } else {
                ++j;
            }
        }
    }

private:
    bool _isIgnored(QByteArrayView segment, int field, int component = 0) const
    {
        for (const IgnoreEntry &entry : _ignored) {
            if (entry.segment != segment)
                continue;
            if (entry.field == 0)
                return true;
            if (entry.field == field && (entry.component == 0 || entry.component == component))
                return true;
        }
        return false;
    }

    // The dictionary's name of a component, else of its field; looked up once per place, as a
    // message of many observations asks for the same ones thousands of times.
    QString _name(const QString &segment, int field, int component = 0)
    {
        // The key packs field and component: PID-5.1 becomes ("PID", 5001) and PID-5 becomes
        // ("PID", 5000).
        const std::pair<QString, int> key {segment, field * 1000 + component};
        const auto known = _names.constFind(key);
        if (known != _names.constEnd())
            return *known;
        QString name = component > 0 ? hl7ComponentName(segment, field, component) : QString();
        if (name.isEmpty())
            name = hl7FieldName(segment, field);
        _names.insert(key, name);
        return name;
    }

    QString _segmentLabel(QByteArrayView id, qsizetype occurrence) const
    {
        QString label = QString::fromLatin1(id);
        // The occurrence number is added only when either side has more than one line of that id:
        // "OBX(2)", but plain "PID".
        if (_left.countOf(id) > 1 || _right.countOf(id) > 1)
            label += u'(' + QString::number(occurrence + 1) + u')';
        return label;
    }

    void _add(CompareRow row)
    {
        // Differences are counted before filtering, so the count does not depend on showAll, and
        // ignored differences are never counted.
        if (row.kind != CompareKind::Same && !row.ignored)
            ++_result->differences;
        if (!_showAll && (row.kind == CompareKind::Same || row.ignored))
            return;
        _result->rows.append(std::move(row));
    }

    void _onlyOne(qsizetype index, CompareKind kind)
    {
        const Side &side = kind == CompareKind::OnlyLeft ? _left : _right;
        CompareRow row;
        row.position = _segmentLabel(side.ids[index], side.occurrences[index]);
        row.kind = kind;
        // A segment found on one side only is ignored only by a segment-wide entry such as "NTE".
        row.ignored = _isIgnored(side.ids[index], 0);
        (kind == CompareKind::OnlyLeft ? row.left : row.right) = side.lines[index].toByteArray();
        _add(std::move(row));
    }

    void _pair(qsizetype i, qsizetype j)
    {
        const QByteArrayView leftLine = _left.lines[i];
        const QByteArrayView rightLine = _right.lines[j];
        // Equal lines have equal fields: the common case is decided without cutting them.
        if (!_showAll && leftLine == rightLine)
            return;
        const QByteArrayView id = _left.ids[i];
        const QString label = _segmentLabel(id, _left.occurrences[i]);
        const QString segment = QString::fromLatin1(id);
        const QList<QByteArrayView> leftFields = segmentFields(leftLine, _left.separators);
        const QList<QByteArrayView> rightFields = segmentFields(rightLine, _right.separators);
        const qsizetype count = std::max(leftFields.size(), rightFields.size());
        // Index 0 is the id, so fields start at 1. A field missing on the shorter side compares as
        // an empty value, so an added field shows as changed.
        for (qsizetype f = 1; f < count; ++f) {
            const QByteArrayView l = f < leftFields.size() ? leftFields[f] : QByteArrayView();
            const QByteArrayView r = f < rightFields.size() ? rightFields[f] : QByteArrayView();
            _field(id, segment, label, int(f), l, r);
        }
    }

    void _field(QByteArrayView id, const QString &segment, const QString &label, int field,
                QByteArrayView left, QByteArrayView right)
    {
        if (!_showAll && left == right)
            return;
        const QString position = _appended(label, u'-', field);
        const bool ignored = _isIgnored(id, field);
        // MSH-1 and MSH-2 are compared whole, like in the field tree.
        const bool whole = id == "MSH" && field <= 2;
        // An ignored field that differs still makes a Changed row, marked ignored so that _add
        // neither counts it nor shows it unless all rows are shown.
        if (left == right || ignored || whole) {
            _add({position, _name(segment, field), left.toByteArray(), right.toByteArray(),
                  left == right ? CompareKind::Same : CompareKind::Changed, ignored});
            return;
        }
        const QList<QByteArrayView> leftRepetitions = partsOf(left, _left.separators.repetition);
        const QList<QByteArrayView> rightRepetitions = partsOf(right, _right.separators.repetition);
        const qsizetype repetitions = std::max(leftRepetitions.size(), rightRepetitions.size());
        for (qsizetype r = 0; r < repetitions; ++r) {
            // A repetition missing on one side compares as "".
            const QByteArrayView l = r < leftRepetitions.size() ? leftRepetitions[r] : "";
            const QByteArrayView rr = r < rightRepetitions.size() ? rightRepetitions[r] : "";
            QString repetition = position;
            // A repetition index is added only when either side has more than one: "PID-3[2]".
            if (repetitions > 1)
                repetition = _appended(position, u'[', int(r + 1)) + u']';
            _repetition(id, segment, repetition, field, l, rr);
        }
    }

    void _repetition(QByteArrayView id, const QString &segment, const QString &position, int field,
                     QByteArrayView left, QByteArrayView right)
    {
        if (!_showAll && left == right)
            return;
        const QList<QByteArrayView> leftComponents = partsOf(left, _left.separators.component);
        const QList<QByteArrayView> rightComponents = partsOf(right, _right.separators.component);
        const qsizetype components = std::max(leftComponents.size(), rightComponents.size());
        // When neither side splits into two or more components, one row stands for the whole
        // repetition.
        if (left == right || components < 2) {
            _add({position, _name(segment, field), left.toByteArray(), right.toByteArray(),
                  left == right ? CompareKind::Same : CompareKind::Changed, false});
            return;
        }
        for (qsizetype c = 0; c < components; ++c) {
            const QByteArrayView l = c < leftComponents.size() ? leftComponents[c] : "";
            const QByteArrayView r = c < rightComponents.size() ? rightComponents[c] : "";
            if (!_showAll && l == r)
                continue;
            const int component = int(c + 1);
            const QString name = _name(segment, field, component);
            // Each component row carries its own ignore check, so "PID-5.1" keeps that row out of
            // the count while PID-5.2 is still compared.
            _add({_appended(position, u'.', component), name, l.toByteArray(), r.toByteArray(),
                  l == r ? CompareKind::Same : CompareKind::Changed,
                  _isIgnored(id, field, component)});
        }
    }

    const Side &_left;
    const Side &_right;
    const bool _showAll;
    const QList<IgnoreEntry> _ignored;
    MessageComparison *_result = nullptr;
    QHash<std::pair<QString, int>, QString> _names;
};

} // namespace

QStringList defaultIgnoredFields()
{
    return {QStringLiteral("MSH-7"), QStringLiteral("MSH-10")};
}

MessageComparison compareMessages(QByteArrayView left, QByteArrayView right,
                                  const CompareOptions &options)
{
    // Both sides view the caller's bytes for the whole comparison and are built before any row is
    // made.
    const Side leftSide(left);
    const Side rightSide(right);
    MessageComparison result;
    result.leftType = leftSide.type();
    result.rightType = rightSide.type();
    Comparer(leftSide, rightSide, options).run(result);
    return result;
}

QString comparisonText(const MessageComparison &comparison, const AppLocalizations &localizations)
{
    const QString none = localizations.translate(QStringLiteral("compareMissing"));
    QStringList lines;
    if (comparison.typesDiffer()) {
        auto shown = [&](const QByteArray &type) {
            // A message without a type is shown with the same localized "missing" text used for
            // absent sides.
            return type.isEmpty() ? none : QString::fromLatin1(type);
        };
        lines.append(localizations.translate(QStringLiteral("compareTypesDiffer"))
                             .arg(shown(comparison.leftType), shown(comparison.rightType)));
    }
    lines.append(QStringList {localizations.translate(QStringLiteral("position")),
                              localizations.translate(QStringLiteral("name")),
                              localizations.translate(QStringLiteral("compareLeft")),
                              localizations.translate(QStringLiteral("compareRight"))}
                         .join(u'\t'));
    for (const CompareRow &row : comparison.rows) {
        // OnlyRight rows show "missing" on the left and OnlyLeft rows on the right, whatever the
        // empty byte arrays hold.
        const QString left =
                row.kind == CompareKind::OnlyRight ? none : QString::fromLatin1(row.left);
        const QString right =
                row.kind == CompareKind::OnlyLeft ? none : QString::fromLatin1(row.right);
        lines.append(QStringList {row.position, row.name, left, right}.join(u'\t'));
    }
    // A header line, then one line per row, joined by "\n" with no trailing line break.
    return lines.join(u'\n');
}
