/*
 * Writes diagnostic text to standard output or standard error under a mutex, then announces it
 * through the line signal with the time taken just before writing; note only announces. When lines
 * must arrive on the object's own thread, a call from another thread posts the signal as a queued
 * call carrying copies of the text and time.
 */
#include "services/diagnostics.h"

#include <QThread>

#include <cstdio>

Diagnostics::Diagnostics(QObject *parent)
    : QObject(parent)
{ }

void Diagnostics::write(const QString &text)
{
    const QDateTime time = QDateTime::currentDateTime();
    const QByteArray bytes = text.toUtf8() + '\n';
    {
        std::lock_guard lock(_mutex);
        std::FILE *target = _stream == Stream::StandardError ? stderr : stdout;
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), target);
        std::fflush(target);
    }
    _announce(text, time);
}

void Diagnostics::note(const QString &text)
{
    _announce(text, QDateTime::currentDateTime());
}

void Diagnostics::_announce(const QString &text, const QDateTime &time)
{
    if (!_linesOnOwnThread || QThread::currentThread() == thread()) {
        Q_EMIT line(text, time);
        return;
    }
    QMetaObject::invokeMethod(
            this, [this, text, time] { Q_EMIT line(text, time); }, Qt::QueuedConnection);
}

void Diagnostics::setStream(Stream stream)
{
    std::lock_guard lock(_mutex);
    _stream = stream;
}
