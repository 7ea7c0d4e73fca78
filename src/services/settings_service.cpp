#include "services/settings_service.h"

#include "services/preferences_store.h"

#include <QPointer>

namespace {

const QString ipKey = QStringLiteral("ip");
const QString portKey = QStringLiteral("port");
const QString protocolKey = QStringLiteral("protocol");
const QString languageKey = QStringLiteral("language");
const QString autoAckKey = QStringLiteral("autoAck");
const QString autoLogKey = QStringLiteral("autoLog");

// Hands an outcome to `done` on the requester's loop. The requester may have gone while the
// store was loading: then the outcome is dropped. Without a requester the store's own object
// carries the delivery, so that a completion never runs inside the call that asked for it.
template<typename T>
class Delivery
{
public:
    Delivery(QObject *context, Completion<T> done)
        : _context(context)
        , _hadContext(context != nullptr)
        , _done(std::move(done))
    { }

    void operator()(Outcome<T> outcome) const
    {
        if (_hadContext && !_context)
            return;
        QObject *target = _hadContext ? _context.data() : PreferencesStore::instance();
        complete<T>(target, _done, std::move(outcome));
    }

private:
    QPointer<QObject> _context;
    bool _hadContext;
    Completion<T> _done;
};

template<typename T>
using Reader = Outcome<std::optional<T>> (PreferencesStore::*)(const QString &) const;

} // namespace

void SettingsService::_getPrefs(std::function<void(const Outcome<PreferencesStore *> &)> next)
{
    if (!_prefs)
        _prefs = PreferencesStore::instance();
    if (_prefs->isLoaded()) {
        next(Outcome<PreferencesStore *>::success(_prefs));
        return;
    }
    PreferencesStore::obtain(std::move(next));
}

namespace {

template<typename T>
auto readStep(const QString &key, T fallback, Reader<T> reader, Delivery<T> deliver)
{
    return [key, fallback = std::move(fallback), reader,
            deliver = std::move(deliver)](const Outcome<PreferencesStore *> &prefs) {
        if (!prefs.ok()) {
            deliver(Outcome<T>::failure(prefs.error()));
            return;
        }
        const Outcome<std::optional<T>> stored = (prefs.value()->*reader)(key);
        if (!stored.ok())
            deliver(Outcome<T>::failure(stored.error()));
        else
            deliver(Outcome<T>::success(stored.value().value_or(fallback)));
    };
}

template<typename Write>
auto writeStep(Write write, Delivery<Done> deliver)
{
    // The value is written even when the requester is gone by the time the store is loaded.
    return [write = std::move(write),
            deliver = std::move(deliver)](const Outcome<PreferencesStore *> &prefs) {
        if (!prefs.ok()) {
            // An unloadable store is never overwritten: its file may hold the operator's settings.
            deliver(Outcome<Done>::failure(prefs.error()));
            return;
        }
        // A value that did not reach the disk still holds in memory for the run: the write
        // completes as a success that carries the reason, so its caller goes on and can tell.
        const Outcome<Done> written = write(prefs.value());
        deliver(written.ok() ? written : Outcome<Done>::success(Done {written.error()}));
    };
}

} // namespace

void SettingsService::getIp(QObject *context, Completion<QString> done)
{
    _getPrefs(readStep<QString>(ipKey, QStringLiteral("0.0.0.0"), &PreferencesStore::text,
                                Delivery<QString>(context, std::move(done))));
}

void SettingsService::getPort(QObject *context, Completion<qint64> done)
{
    _getPrefs(readStep<qint64>(portKey, 2575, &PreferencesStore::integer,
                               Delivery<qint64>(context, std::move(done))));
}

void SettingsService::getProtocol(QObject *context, Completion<QString> done)
{
    _getPrefs(readStep<QString>(protocolKey, QStringLiteral("TCP"), &PreferencesStore::text,
                                Delivery<QString>(context, std::move(done))));
}

void SettingsService::getLanguage(QObject *context, Completion<QString> done)
{
    _getPrefs(readStep<QString>(languageKey, QStringLiteral("en"), &PreferencesStore::text,
                                Delivery<QString>(context, std::move(done))));
}

void SettingsService::getAutoAck(QObject *context, Completion<bool> done)
{
    _getPrefs(readStep<bool>(autoAckKey, false, &PreferencesStore::boolean,
                             Delivery<bool>(context, std::move(done))));
}

void SettingsService::getAutoLog(QObject *context, Completion<bool> done)
{
    _getPrefs(readStep<bool>(autoLogKey, false, &PreferencesStore::boolean,
                             Delivery<bool>(context, std::move(done))));
}

void SettingsService::saveIp(const QString &value, QObject *context, Completion<Done> done)
{
    _getPrefs(writeStep([value](PreferencesStore *prefs) { return prefs->setText(ipKey, value); },
                        Delivery<Done>(context, std::move(done))));
}

void SettingsService::savePort(qint64 value, QObject *context, Completion<Done> done)
{
    _getPrefs(writeStep(
            [value](PreferencesStore *prefs) { return prefs->setInteger(portKey, value); },
            Delivery<Done>(context, std::move(done))));
}

void SettingsService::saveProtocol(const QString &value, QObject *context, Completion<Done> done)
{
    _getPrefs(writeStep(
            [value](PreferencesStore *prefs) { return prefs->setText(protocolKey, value); },
            Delivery<Done>(context, std::move(done))));
}

void SettingsService::saveLanguage(const QString &value, QObject *context, Completion<Done> done)
{
    _getPrefs(writeStep(
            [value](PreferencesStore *prefs) { return prefs->setText(languageKey, value); },
            Delivery<Done>(context, std::move(done))));
}

void SettingsService::saveAutoAck(bool value, QObject *context, Completion<Done> done)
{
    _getPrefs(writeStep(
            [value](PreferencesStore *prefs) { return prefs->setBoolean(autoAckKey, value); },
            Delivery<Done>(context, std::move(done))));
}

void SettingsService::saveAutoLog(bool value, QObject *context, Completion<Done> done)
{
    _getPrefs(writeStep(
            [value](PreferencesStore *prefs) { return prefs->setBoolean(autoLogKey, value); },
            Delivery<Done>(context, std::move(done))));
}

QString SettingsService::storePath()
{
    return PreferencesStore::path();
}

void SettingsService::resetStoreForTesting(const QString &storePath)
{
    PreferencesStore::reset(storePath);
}
