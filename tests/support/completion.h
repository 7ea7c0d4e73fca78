#pragma once

#include "services/outcome.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

#include <optional>

// Collects one completion of an asynchronous service operation; `arrived` tells whether it came.
template<typename T>
struct Result
{
    bool arrived = false;
    std::optional<Outcome<T>> outcome;

    Completion<T> sink()
    {
        return [this](const Outcome<T> &o) {
            arrived = true;
            outcome = o;
        };
    }
};

// Runs the event loop until the completion arrives; a failure when it never does.
template<typename T>
Outcome<T> wait(Result<T> &result, int timeoutMs)
{
    if (!QTest::qWaitFor([&] { return result.arrived; }, timeoutMs))
        return Outcome<T>::failure(QStringLiteral("no completion"));
    return *result.outcome;
}

// A file's bytes, or nothing when it cannot be read.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
