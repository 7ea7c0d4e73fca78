#pragma once

#include <QFileDevice>
#include <QIODevice>
#include <QString>

namespace cli {

// Writes `text` in UTF-8. A file on the C library's stream buffers a pipe's output: each line must
// be out as soon as it is written, for the script that follows it.
inline void write(QIODevice &device, const QString &text)
{
    device.write(text.toUtf8());
    if (auto *file = qobject_cast<QFileDevice *>(&device))
        file->flush();
}

} // namespace cli
