/*
 * Keeps a bounded, newest-first list of timed diagnostic lines, fed by a Diagnostics object's
 * signal.
 */
#include "services/event_log.h"

#include "services/diagnostics.h"

EventLog::EventLog(QObject *parent)
    : QObject(parent)
{ }

void EventLog::follow(Diagnostics &diagnostics)
{
    // With this as context, lines announced on another thread arrive queued on the log's thread,
    // so only that thread touches the deque.
    connect(&diagnostics, &Diagnostics::line, this,
            [this](const QString &text, const QDateTime &time) { add(time, text); });
}

void EventLog::add(const QDateTime &time, const QString &text)
{
    // A peer's reason may be long; the view shows a line, and memory stays bounded.
    QString kept = text.size() > longestText ? text.first(longestText) + QChar(0x2026) : text;
    _events.push_front(Event {time, std::move(kept)});
    // The 501st event pushes out the oldest, which sits at the back.
    if (_events.size() > size_t(capacity))
        _events.pop_back();
    // This counts dropped events too, so presenters can work out how many rows are new.
    ++_totalCount;
    Q_EMIT added();
}

QString EventLog::lineOf(const Event &event)
{
    // For example: "14:03:07.045  text".
    return event.time.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("  ") + event.text;
}
