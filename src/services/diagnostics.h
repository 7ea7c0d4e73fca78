#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>

// The program's diagnostic lines: each goes to standard output as one line and is announced by
// `line` with the time it was written, so that a test or the window's events can follow them.
// `write` and `note` may be called from any thread; `line` is emitted on the calling thread
// (queued to receivers living elsewhere), or, once `setLinesOnOwnThread` is on, always on the
// thread this object lives in.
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
    // Lines written on another thread are announced on this object's thread, on its next turn
    // (printed at once all the same), so that followers there, direct ones too, never hear of a
    // line while another thread is announcing one. Set before other threads write.
    void setLinesOnOwnThread(bool on) { _linesOnOwnThread = on; }

Q_SIGNALS:
    void line(const QString &text, const QDateTime &time);

private:
    void _announce(const QString &text, const QDateTime &time);

    std::atomic<bool> _linesOnOwnThread = false;
    // Lines from the writer thread and the interface loop never interleave on standard output.
    std::mutex _mutex;
    Stream _stream = Stream::StandardOutput;
};
