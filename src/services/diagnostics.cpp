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
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    }
    Q_EMIT line(text, time);
}

void Diagnostics::note(const QString &text)
{
    Q_EMIT line(text, QDateTime::currentDateTime());
}
