#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

class AppLocalizations;

// Lines two messages up and says what differs: segment by segment (the n-th segment of a type on
// one side against the n-th of that type on the other), then field by field, and inside a field
// that differs, repetition by repetition and component by component. Works on any bytes: two
// messages of different types, or without a header, are still compared segment by segment. Each
// side is read with its own separators.

enum class CompareKind {
    Same,
    Changed,
    OnlyLeft,  // a segment the right message does not have
    OnlyRight, // a segment the left message does not have
};

struct CompareRow
{
    // "PID-5.2", "PID-3[2].1", "OBX(2)-5" (the second OBX, when a side has more than one), or
    // the segment alone ("NTE(2)") for a segment only one side has.
    QString position;
    QString name; // the dictionary's name of the component or field, or ""
    // The values as received; for a segment only one side has, its whole line on that side.
    QByteArray left;
    QByteArray right;
    CompareKind kind = CompareKind::Same;
    // In the ignore set: listed only when every field is shown, and never counted.
    bool ignored = false;

    bool operator==(const CompareRow &) const = default;
};

Q_DECLARE_TYPEINFO(CompareRow, Q_RELOCATABLE_TYPE);

// The fields left out by default: the message time and the control ID, which differ between any
// two messages.
QStringList defaultIgnoredFields();

struct CompareOptions
{
    // Every field of both messages, equal ones too; otherwise the differences only.
    bool showAll = false;
    // Entries such as "MSH-7" (a field), "PID-5.1" (a component) or "NTE" (a whole segment
    // type); entries of another form are passed over.
    QStringList ignored = defaultIgnoredFields();
};

struct MessageComparison
{
    // MSH-9 of each side, whole; empty when a side has no header.
    QByteArray leftType;
    QByteArray rightType;
    QList<CompareRow> rows;
    // Rows that differ and are not ignored.
    qsizetype differences = 0;

    bool typesDiffer() const { return leftType != rightType; }
};

MessageComparison compareMessages(QByteArrayView left, QByteArrayView right,
                                  const CompareOptions &options = {});

// The comparison as text to copy: a line saying so when the types differ, a header line, then
// one line per row with position, name, left and right value separated by tabs; a side without
// the segment shows "(none)". Values are shown as received (Latin-1).
QString comparisonText(const MessageComparison &comparison, const AppLocalizations &localizations);
