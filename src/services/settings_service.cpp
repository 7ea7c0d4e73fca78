#include "services/settings_service.h"

#include "services/answer_faults.h"
#include "services/preferences_store.h"

#include <QPointer>

#include <limits>
#include <tuple>
#include <type_traits>

namespace {

// One stored key: its name in the file, its default, how a stored value of another type reads,
// its place in a load, where the settings page's Save takes its value (none: the page does not
// save it), where the Send page's values hold it, and which stored values are right (none: any
// of its type); a value that is not reads as one of another type.
template<typename T>
struct Key
{
    QString name;
    T fallback;
    WrongValue wrong;
    Outcome<T> StoredSettings::*loaded;
    T PageSettings::*saved = nullptr;
    T SendSettings::*sent = nullptr;
    // Which stored values are right (none: every value of the type); another reads as a wrong
    // value.
    bool (*valid)(const T &) = nullptr;
    // False for keys beyond the first ones: the page's Save writes such a key only once it is
    // stored or differs from its default, so that saving defaults leaves the file as it was.
    bool writtenWhenDefault = true;
};

bool isPort(const qint64 &value)
{
    return value >= 1 && value <= 65535;
}

bool isHostText(const QString &value)
{
    return !value.trimmed().isEmpty();
}

bool isFramingText(const QString &value)
{
    return value == SendSettings::mllp || value == SendSettings::unframed;
}

// From a millisecond to a day, as `quillon send --timeout` takes.
bool isTimeoutMs(const qint64 &value)
{
    return value >= 1 && value <= qint64(24) * 3600 * 1000;
}

bool isFaultDelay(const qint64 &ms)
{
    return ms >= 0 && ms <= AnswerFaults::maxDelayMs;
}

bool isFaultPeriod(const qint64 &every)
{
    return every >= 1 && every <= std::numeric_limits<int>::max();
}

// The history's limits: a day, a megabyte at least.
bool isAtLeastOne(const qint64 &value)
{
    return value >= 1;
}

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
            Key<bool> {"autoLog", false, W::Fails, &S::autoLog},
            Key<QString> {"sendHost", "127.0.0.1", W::IsDefault, &S::sendHost, nullptr,
                          &SendSettings::host, &isHostText},
            Key<qint64> {"sendPort", 2575, W::IsDefault, &S::sendPort, nullptr, &SendSettings::port,
                         &isPort},
            Key<QString> {"sendFraming", SendSettings::mllp, W::IsDefault, &S::sendFraming, nullptr,
                          &SendSettings::framing, &isFramingText},
            Key<qint64> {"sendTimeoutMs", 10000, W::IsDefault, &S::sendTimeoutMs, nullptr,
                         &SendSettings::timeoutMs, &isTimeoutMs},
            // Never read as off by mistake: a wrong value fails, and the page shows TLS on.
            Key<bool> {"sendTls", false, W::Fails, &S::sendTls, nullptr, &SendSettings::tls},
            Key<QString> {"sendServerCa",
                          {},
                          W::IsDefault,
                          &S::sendServerCa,
                          nullptr,
                          &SendSettings::serverCa},
            Key<QString> {"sendClientCertificate",
                          {},
                          W::IsDefault,
                          &S::sendClientCertificate,
                          nullptr,
                          &SendSettings::clientCertificate},
            Key<QString> {"sendClientKey",
                          {},
                          W::IsDefault,
                          &S::sendClientKey,
                          nullptr,
                          &SendSettings::clientKey},
            Key<qint64> {"faultDelayMs", 0, W::IsDefault, &S::faultDelayMs, &P::faultDelayMs,
                         nullptr, &isFaultDelay, false},
            Key<AnswerFault> {"fault", AnswerFault::None, W::IsDefault, &S::fault, &P::fault,
                              nullptr, nullptr, false},
            Key<qint64> {"faultEvery", 1, W::IsDefault, &S::faultEvery, &P::faultEvery, nullptr,
                         &isFaultPeriod, false},
            Key<bool> {"history", false, W::IsDefault, &S::history, &P::history},
            Key<qint64> {"historyDays", 30, W::IsDefault, &S::historyDays, &P::historyDays, nullptr,
                         &isAtLeastOne},
            Key<qint64> {"historyMaxMb", 1024, W::IsDefault, &S::historyMaxMb, &P::historyMaxMb,
                         nullptr, &isAtLeastOne});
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

// A fault is stored as its text; a text that names no fault reads as a wrong value.
template<>
struct Codec<AnswerFault>
{
    static Outcome<std::optional<AnswerFault>> read(const PreferencesStore &store,
                                                    const QString &key)
    {
        const Outcome<std::optional<QString>> text = store.text(key);
        if (!text.ok())
            return Outcome<std::optional<AnswerFault>>::failure(text.error());
        if (!text.value())
            return Outcome<std::optional<AnswerFault>>::success(std::nullopt);
        const std::optional<AnswerFault> fault = answerFaultFromText(*text.value());
        if (!fault)
            return Outcome<std::optional<AnswerFault>>::failure(
                    QStringLiteral("Setting \"%1\" names no fault").arg(key));
        return Outcome<std::optional<AnswerFault>>::success(fault);
    }
    static Outcome<Done> write(PreferencesStore &store, const QString &key, AnswerFault value)
    {
        return store.setText(key, answerFaultText(value));
    }
};

template<typename T>
Outcome<T> readKey(const PreferencesStore &store, const Key<T> &key)
{
    Outcome<std::optional<T>> stored = Codec<T>::read(store, key.name);
    if (stored.ok() && stored.value() && key.valid && !key.valid(*stored.value()))
        stored = Outcome<std::optional<T>>::failure(
                QStringLiteral("Setting \"%1\" holds a value out of its range").arg(key.name));
    if (!stored.ok())
        return key.wrong == WrongValue::Fails ? Outcome<T>::failure(stored.error())
                                              : Outcome<T>::success(key.fallback);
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

// Writes each key whose place in `values` `member` gives, in the table's order. Every such key is
// written; the first reason a write did not reach the disk is told.
template<typename Values, typename Member>
Outcome<Done> writeKeys(PreferencesStore &store, const Values &values, Member member)
{
    Outcome<Done> first = Outcome<Done>::success(Done {});
    // The keys go into the file together, in one write: a save of several keys holds the
    // caller for one write of the file, not one per key.
    store.beginBatch();
    forEachKey([&](const auto &key) {
        const auto field = member(key);
        if (!field)
            return;
        using Value = std::decay_t<decltype(values.*field)>;
        if (!key.writtenWhenDefault && values.*field == key.fallback) {
            const Outcome<std::optional<Value>> stored = Codec<Value>::read(store, key.name);
            if (stored.ok() && !stored.value())
                return;
        }
        const Outcome<Done> written = Codec<Value>::write(store, key.name, values.*field);
        if (first.ok() && !written.ok())
            first = written;
    });
    const Outcome<Done> written = store.endBatch();
    if (first.ok() && !written.ok())
        first = written;
    return first;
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
                return writeKeys(store, values, [](const auto &key) { return key.saved; });
            },
            Delivery<Outcome<Done>>(context, &_prefs, std::move(done))));
}

void SettingsService::saveSend(const SendSettings &values, QObject *context, Completion<Done> done)
{
    _getPrefs(writeStep(
            [values](PreferencesStore &store) {
                return writeKeys(store, values, [](const auto &key) { return key.sent; });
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
