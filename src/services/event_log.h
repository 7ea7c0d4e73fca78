#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <deque>

class Diagnostics;

// The recent diagnostic lines with the time each was written, newest first, for the window's
// events: at most `capacity` of them (the oldest go) and each cut to `longestText` characters, so
// that a flood of failures holds a bounded amount of memory. It lives on the interface thread and
// follows a `Diagnostics` whose lines may come from any thread.
//
// Like the packet log it knows no views: `totalCount` only grows, so a presenter that remembers
// the total it last showed knows how many rows are new (at most `size()`) and that they stand at
// rows 0 and up.
class EventLog final : public QObject
{
    Q_OBJECT
public:
    static constexpr int capacity = 500;
    static constexpr qsizetype longestText = 2000;

    struct Event
    {
        QDateTime time;
        QString text;
    };

    explicit EventLog(QObject *parent = nullptr);

    // Takes in every line `diagnostics` announces from now on.
    void follow(Diagnostics &diagnostics);
    void add(const QDateTime &time, const QString &text);

    int size() const { return int(_events.size()); }
    bool isEmpty() const { return _events.empty(); }
    // Row 0 is the newest.
    const Event &at(int row) const { return _events.at(size_t(row)); }
    // Every line taken in, also those gone past the capacity.
    qint64 totalCount() const { return _totalCount; }

    // An event as one line: its time of day with milliseconds, two blanks, its text.
    static QString lineOf(const Event &event);

Q_SIGNALS:
    void added();

private:
    std::deque<Event> _events; // newest first
    qint64 _totalCount = 0;
};
