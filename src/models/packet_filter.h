#pragma once

#include <QList>
#include <QString>
#include <QStringMatcher>

class Packet;

// The list's filter: words typed by the operator and an errors-only switch. A packet passes when
// every word occurs in its raw text or in its row text, compared with Qt's case folding (never the
// interface locale's, so Turkish dotted and dotless i stay apart), and, with errors only, when it
// is invalid. An empty filter passes everything.
class PacketFilter
{
public:
    PacketFilter() = default;
    // `text` is cut into words at white space.
    explicit PacketFilter(const QString &text, bool errorsOnly = false);

    bool isEmpty() const { return _words.isEmpty() && !_errorsOnly; }
    bool errorsOnly() const { return _errorsOnly; }
    QList<QString> words() const;

    bool matches(const QString &rawText, const QString &rowText, bool isValid) const;
    bool matches(const Packet &packet, const QString &rowText) const;

private:
    QList<QStringMatcher> _words;
    bool _errorsOnly = false;
};
