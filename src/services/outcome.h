#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// The result of an asynchronous settings or file operation: a value, or the description of why
// the operation failed. Failures are values; nothing is thrown across the event loop.
template<typename T>
class Outcome
{
public:
    // Not known yet (a failure without a reason) until a result is assigned.
    Outcome() = default;
    static Outcome success(T value) { return Outcome(std::move(value), QString()); }
    static Outcome failure(QString error) { return Outcome(std::nullopt, std::move(error)); }

    bool ok() const { return _value.has_value(); }
    const T &value() const { return *_value; }
    const QString &error() const { return _error; }

private:
    Outcome(std::optional<T> value, QString error)
        : _value(std::move(value))
        , _error(std::move(error))
    { }
    std::optional<T> _value;
    QString _error;
};

// An operation that completes with nothing but may still fail.
struct Done
{
    // A settings write whose value holds in memory but did not reach the disk says why here;
    // empty for every other completion.
    QString notWritten;
};

template<typename T>
using Completion = std::function<void(const Outcome<T> &)>;

// Delivers a completion on the context's event loop after the calling handler has finished.
// When the context has been destroyed meanwhile, the completion is dropped: an asynchronous step
// that completes after its page is gone changes nothing.
template<typename T>
void complete(QObject *context, std::type_identity_t<Completion<T>> done, Outcome<T> outcome)
{
    if (!done)
        return;
    if (!context) {
        done(outcome);
        return;
    }
    QMetaObject::invokeMethod(
            context, [done = std::move(done), outcome = std::move(outcome)] { done(outcome); },
            Qt::QueuedConnection);
}
