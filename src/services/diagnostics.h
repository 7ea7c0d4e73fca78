#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <mutex>

// The program's diagnostic lines: each goes to standard output as one line and is announced by
// `line` with the time it was written, so that a test or the window's events can follow them.
// `write` and `note` may be called from any thread; `line` is emitted on the calling thread
// (queued to receivers living elsewhere).
class Diagnostics final : public QObject
{
    Q_OBJECT
public:
    explicit Diagnostics(QObject *parent = nullptr);

    void write(const QString &line);
    // A line for the window's events only, not printed: what the window alone did and could not
    // (a folder no file manager opened), so that standard output keeps its own lines.
    void note(const QString &line);

    // Where the lines go: standard output (the default), or standard error for a face whose
    // standard output carries results of its own (the command line's listener).
    enum class Stream { StandardOutput, StandardError };
    void setStream(Stream stream);

Q_SIGNALS:
    void line(const QString &text, const QDateTime &time);

private:
    // Lines from the writer thread and the interface loop never interleave on standard output.
    std::mutex _mutex;
    Stream _stream = Stream::StandardOutput;
};
