#include "services/diagnostics.h"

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
    Q_EMIT line(text, time);
}

void Diagnostics::note(const QString &text)
{
    Q_EMIT line(text, QDateTime::currentDateTime());
}

void Diagnostics::setStream(Stream stream)
{
    std::lock_guard lock(_mutex);
    _stream = stream;
}
