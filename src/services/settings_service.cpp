#include "services/settings_service.h"

#include "services/preferences_store.h"

#include <QPointer>

#include <tuple>
#include <type_traits>

namespace {

// One stored key: its name in the file, its default, how a stored value of another type reads,
// its place in a load, and where the settings page's Save takes its value (none: the page does
// not save it).
template<typename T>
struct Key
{
    QString name;
    T fallback;
    WrongValue wrong;
    Outcome<T> StoredSettings::*loaded;
    T PageSettings::*saved = nullptr;
};

// Every stored key, one row each. The settings page's keys are saved in the order of the rows.
const auto &table()
{
    using W = WrongValue;
    using S = StoredSettings;
    using P = PageSettings;
    static const auto rows = std::make_tuple(
            Key<QString> {"ip", "0.0.0.0", W::Fails, &S::ip, &P::ip},
            Key<qint64> {"port", 2575, W::Fails, &S::port, &P::port},
            Key<QString> {"protocol", "TCP", W::Fails, &S::protocol, &P::protocol},
            Key<QString> {"language", "en", W::Fails, &S::language, &P::language},
            Key<bool> {"autoAck", false, W::Fails, &S::autoAck, &P::autoAck},
            Key<AckMode> {"ackMode", AckMode::Fixed, W::IsDefault, &S::ackMode, &P::ackMode},
            Key<bool> {"tls", false, W::Fails, &S::tls, &P::tls},
            Key<QString> {"tlsCertificate", {}, W::Fails, &S::tlsCertificate, &P::tlsCertificate},
            Key<QString> {"tlsKey", {}, W::Fails, &S::tlsKey, &P::tlsKey},
            Key<QString> {"tlsClientCa", {}, W::Fails, &S::tlsClientCa, &P::tlsClientCa},
            Key<bool> {"autoLog", false, W::Fails, &S::autoLog});
    return rows;
}

template<typename Visit>
void forEachKey(Visit &&visit)
{
    std::apply([&visit](const auto &...key) { (visit(key), ...); }, table());
}

// The row whose place in a load is `field`.
template<typename T>
const Key<T> &keyOf(Outcome<T> StoredSettings::*field)
{
    const Key<T> *found = nullptr;
    forEachKey([&](const auto &key) {
        if constexpr (std::is_same_v<std::decay_t<decltype(key)>, Key<T>>) {
            if (key.loaded == field)
                found = &key;
        }
    });
    return *found;
}

// How a value of each type is kept in the store: through its typed read and write.
template<typename T>
struct Codec;

template<auto Read, auto Write>
struct TypedCodec
{
    static auto read(const PreferencesStore &store, const QString &key)
    {
        return (store.*Read)(key);
    }
    template<typename T>
    static Outcome<Done> write(PreferencesStore &store, const QString &key, const T &value)
    {
        return (store.*Write)(key, value);
    }
};

template<>
struct Codec<QString> : TypedCodec<&PreferencesStore::text, &PreferencesStore::setText>
{
};
template<>
struct Codec<qint64> : TypedCodec<&PreferencesStore::integer, &PreferencesStore::setInteger>
{
};
template<>
struct Codec<bool> : TypedCodec<&PreferencesStore::boolean, &PreferencesStore::setBoolean>
{
};

// A mode is stored as its text; a text that names no mode reads as a wrong value.
template<>
struct Codec<AckMode>
{
    static Outcome<std::optional<AckMode>> read(const PreferencesStore &store, const QString &key)
    {
        const Outcome<std::optional<QString>> text = store.text(key);
        if (!text.ok())
            return Outcome<std::optional<AckMode>>::failure(text.error());
        if (!text.value())
            return Outcome<std::optional<AckMode>>::success(std::nullopt);
        const AckMode mode = ackModeFromText(*text.value());
        if (ackModeText(mode) != *text.value())
            return Outcome<std::optional<AckMode>>::failure(
                    QStringLiteral("Setting \"%1\" names no mode").arg(key));
        return Outcome<std::optional<AckMode>>::success(mode);
    }
    static Outcome<Done> write(PreferencesStore &store, const QString &key, AckMode value)
    {
        return store.setText(key, ackModeText(value));
    }
};

template<typename T>
Outcome<T> readKey(const PreferencesStore &store, const Key<T> &key)
{
    const Outcome<std::optional<T>> stored = Codec<T>::read(store, key.name);
    if (!stored.ok())
        return key.wrong == WrongValue::IsDefault ? Outcome<T>::success(key.fallback)
                                                  : Outcome<T>::failure(stored.error());
    return Outcome<T>::success(stored.value().value_or(key.fallback));
}

// Hands a result to `done` on the requester's loop. The requester may have gone while the store
// was loading: then the result is dropped. Without a requester the store's own object carries the
// delivery, so that a completion never runs inside the call that asked for it.
template<typename Result>
class Delivery
{
public:
    Delivery(QObject *context, QObject *fallback, std::function<void(const Result &)> done)
        : _context(context)
        , _fallback(fallback)
        , _hadContext(context != nullptr)
        , _done(std::move(done))
    { }

    void operator()(Result result) const
    {
        if (!_done || (_hadContext && !_context))
            return;
        QObject *target = _hadContext ? _context.data() : _fallback;
        QMetaObject::invokeMethod(
                target, [done = _done, result = std::move(result)] { done(result); },
                Qt::QueuedConnection);
    }

private:
    QPointer<QObject> _context;
    QObject *_fallback;
    bool _hadContext;
    std::function<void(const Result &)> _done;
};

// Runs `write` on the loaded store. The values are written even when the requester is gone by
// then. An unloadable store is never overwritten: its file may hold the operator's settings. A
// value that did not reach the disk still holds in memory for the run: the write completes as a
// success that carries the reason, so that its caller goes on and can tell.
auto writeStep(std::function<Outcome<Done>(PreferencesStore &)> write,
               Delivery<Outcome<Done>> deliver)
{
    return [write = std::move(write),
            deliver = std::move(deliver)](const Outcome<PreferencesStore *> &prefs) {
        if (!prefs.ok()) {
            deliver(Outcome<Done>::failure(prefs.error()));
            return;
        }
        const Outcome<Done> written = write(*prefs.value());
        deliver(written.ok() ? written : Outcome<Done>::success(Done {written.error()}));
    };
}

} // namespace

SettingsService::SettingsService(PreferencesStore &store)
    : _prefs(store)
{ }

void SettingsService::_getPrefs(std::function<void(const Outcome<PreferencesStore *> &)> next)
{
    if (_prefs.isLoaded()) {
        next(Outcome<PreferencesStore *>::success(&_prefs));
        return;
    }
    _prefs.obtain(std::move(next));
}

template<typename T>
void SettingsService::_get(Outcome<T> StoredSettings::*field, QObject *context, Completion<T> done)
{
    Delivery<Outcome<T>> deliver(context, &_prefs, std::move(done));
    _getPrefs([&key = keyOf(field),
               deliver = std::move(deliver)](const Outcome<PreferencesStore *> &prefs) {
        deliver(prefs.ok() ? readKey(*prefs.value(), key) : Outcome<T>::failure(prefs.error()));
    });
}

template<typename T>
void SettingsService::_set(Outcome<T> StoredSettings::*field, T value, QObject *context,
                           Completion<Done> done)
{
    _getPrefs(writeStep(
            [&key = keyOf(field), value = std::move(value)](PreferencesStore &store) {
                return Codec<T>::write(store, key.name, value);
            },
            Delivery<Outcome<Done>>(context, &_prefs, std::move(done))));
}

const StoredSettings &SettingsService::defaults()
{
    static const StoredSettings values = [] {
        StoredSettings all;
        all.storeLoaded = true;
        forEachKey([&all](const auto &key) {
            all.*key.loaded = std::decay_t<decltype(all.*key.loaded)>::success(key.fallback);
        });
        return all;
    }();
    return values;
}

void SettingsService::load(QObject *context, std::function<void(const StoredSettings &)> done)
{
    Delivery<StoredSettings> deliver(context, &_prefs, std::move(done));
    _getPrefs([deliver = std::move(deliver)](const Outcome<PreferencesStore *> &prefs) {
        StoredSettings stored;
        stored.storeLoaded = prefs.ok();
        forEachKey([&](const auto &key) {
            using Read = std::decay_t<decltype(stored.*key.loaded)>;
            stored.*key.loaded =
                    prefs.ok() ? readKey(*prefs.value(), key) : Read::failure(prefs.error());
        });
        deliver(stored);
    });
}

void SettingsService::save(const PageSettings &values, QObject *context, Completion<Done> done)
{
    _getPrefs(writeStep(
            [values](PreferencesStore &store) {
                // Every key is written; the first reason a write did not reach the disk is told.
                Outcome<Done> first = Outcome<Done>::success(Done {});
                forEachKey([&](const auto &key) {
                    if (!key.saved)
                        return;
                    const Outcome<Done> written =
                            Codec<std::decay_t<decltype(values.*key.saved)>>::write(
                                    store, key.name, values.*key.saved);
                    if (first.ok() && !written.ok())
                        first = written;
                });
                return first;
            },
            Delivery<Outcome<Done>>(context, &_prefs, std::move(done))));
}

void SettingsService::getIp(QObject *context, Completion<QString> done)
{
    _get(&StoredSettings::ip, context, std::move(done));
}

void SettingsService::getPort(QObject *context, Completion<qint64> done)
{
    _get(&StoredSettings::port, context, std::move(done));
}

void SettingsService::getProtocol(QObject *context, Completion<QString> done)
{
    _get(&StoredSettings::protocol, context, std::move(done));
}

void SettingsService::getLanguage(QObject *context, Completion<QString> done)
{
    _get(&StoredSettings::language, context, std::move(done));
}

void SettingsService::getAutoAck(QObject *context, Completion<bool> done)
{
    _get(&StoredSettings::autoAck, context, std::move(done));
}

void SettingsService::getAckMode(QObject *context, Completion<AckMode> done)
{
    _get(&StoredSettings::ackMode, context, std::move(done));
}

void SettingsService::getAutoLog(QObject *context, Completion<bool> done)
{
    _get(&StoredSettings::autoLog, context, std::move(done));
}

void SettingsService::saveIp(const QString &value, QObject *context, Completion<Done> done)
{
    _set(&StoredSettings::ip, value, context, std::move(done));
}

void SettingsService::savePort(qint64 value, QObject *context, Completion<Done> done)
{
    _set(&StoredSettings::port, value, context, std::move(done));
}

void SettingsService::saveProtocol(const QString &value, QObject *context, Completion<Done> done)
{
    _set(&StoredSettings::protocol, value, context, std::move(done));
}

void SettingsService::saveLanguage(const QString &value, QObject *context, Completion<Done> done)
{
    _set(&StoredSettings::language, value, context, std::move(done));
}

void SettingsService::saveAutoAck(bool value, QObject *context, Completion<Done> done)
{
    _set(&StoredSettings::autoAck, value, context, std::move(done));
}

void SettingsService::saveAckMode(AckMode value, QObject *context, Completion<Done> done)
{
    _set(&StoredSettings::ackMode, value, context, std::move(done));
}

void SettingsService::saveAutoLog(bool value, QObject *context, Completion<Done> done)
{
    _set(&StoredSettings::autoLog, value, context, std::move(done));
}
