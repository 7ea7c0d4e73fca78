#include "services/settings_service.h"

#include "services/preferences_store.h"

#include <QPointer>

namespace {

const QString ipKey = QStringLiteral("ip");
const QString portKey = QStringLiteral("port");
const QString protocolKey = QStringLiteral("protocol");
const QString languageKey = QStringLiteral("language");
const QString autoAckKey = QStringLiteral("autoAck");
const QString ackModeKey = QStringLiteral("ackMode");
const QString autoLogKey = QStringLiteral("autoLog");
const QString tlsKey = QStringLiteral("tls");
const QString tlsCertificateKey = QStringLiteral("tlsCertificate");
const QString tlsKeyKey = QStringLiteral("tlsKey");
const QString tlsClientCaKey = QStringLiteral("tlsClientCa");

const QString defaultIp = QStringLiteral("0.0.0.0");
constexpr qint64 defaultPort = 2575;
const QString defaultProtocol = QStringLiteral("TCP");
const QString defaultLanguage = QStringLiteral("en");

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

template<typename T>
using Reader = Outcome<std::optional<T>> (PreferencesStore::*)(const QString &) const;

} // namespace

void SettingsService::_getPrefs(std::function<void(const Outcome<PreferencesStore *> &)> next)
{
    if (_prefs.isLoaded()) {
        next(Outcome<PreferencesStore *>::success(&_prefs));
        return;
    }
    _prefs.obtain(std::move(next));
}

namespace {

template<typename T>
Outcome<T> readKey(const PreferencesStore &prefs, const QString &key, T fallback, Reader<T> reader)
{
    const Outcome<std::optional<T>> stored = (prefs.*reader)(key);
    if (!stored.ok())
        return Outcome<T>::failure(stored.error());
    return Outcome<T>::success(stored.value().value_or(std::move(fallback)));
}

// The stored acknowledgement mode. Only a store that cannot be loaded fails it (handled by the
// callers); any stored value the program does not act on reads as the default, Fixed.
Outcome<AckMode> readAckMode(const PreferencesStore &prefs)
{
    const Outcome<std::optional<QString>> stored = prefs.text(ackModeKey);
    if (!stored.ok() || !stored.value())
        return Outcome<AckMode>::success(AckMode::Fixed);
    return Outcome<AckMode>::success(ackModeFromText(*stored.value()));
}

template<typename T>
auto readStep(const QString &key, T fallback, Reader<T> reader, Delivery<Outcome<T>> deliver)
{
    return [key, fallback = std::move(fallback), reader,
            deliver = std::move(deliver)](const Outcome<PreferencesStore *> &prefs) {
        if (!prefs.ok()) {
            deliver(Outcome<T>::failure(prefs.error()));
            return;
        }
        deliver(readKey<T>(*prefs.value(), key, fallback, reader));
    };
}

template<typename Write>
auto writeStep(Write write, Delivery<Outcome<Done>> deliver)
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
    _getPrefs(readStep<QString>(ipKey, defaultIp, &PreferencesStore::text,
                                Delivery<Outcome<QString>>(context, &_prefs, std::move(done))));
}

void SettingsService::getPort(QObject *context, Completion<qint64> done)
{
    _getPrefs(readStep<qint64>(portKey, defaultPort, &PreferencesStore::integer,
                               Delivery<Outcome<qint64>>(context, &_prefs, std::move(done))));
}

void SettingsService::getProtocol(QObject *context, Completion<QString> done)
{
    _getPrefs(readStep<QString>(protocolKey, defaultProtocol, &PreferencesStore::text,
                                Delivery<Outcome<QString>>(context, &_prefs, std::move(done))));
}

void SettingsService::getLanguage(QObject *context, Completion<QString> done)
{
    _getPrefs(readStep<QString>(languageKey, defaultLanguage, &PreferencesStore::text,
                                Delivery<Outcome<QString>>(context, &_prefs, std::move(done))));
}

void SettingsService::getAutoAck(QObject *context, Completion<bool> done)
{
    _getPrefs(readStep<bool>(autoAckKey, false, &PreferencesStore::boolean,
                             Delivery<Outcome<bool>>(context, &_prefs, std::move(done))));
}

void SettingsService::getAckMode(QObject *context, Completion<AckMode> done)
{
    Delivery<Outcome<AckMode>> deliver(context, &_prefs, std::move(done));
    _getPrefs([deliver = std::move(deliver)](const Outcome<PreferencesStore *> &prefs) {
        deliver(prefs.ok() ? readAckMode(*prefs.value())
                           : Outcome<AckMode>::failure(prefs.error()));
    });
}

void SettingsService::getAutoLog(QObject *context, Completion<bool> done)
{
    _getPrefs(readStep<bool>(autoLogKey, false, &PreferencesStore::boolean,
                             Delivery<Outcome<bool>>(context, &_prefs, std::move(done))));
}

void SettingsService::saveIp(const QString &value, QObject *context, Completion<Done> done)
{
    _getPrefs(writeStep([value](PreferencesStore *prefs) { return prefs->setText(ipKey, value); },
                        Delivery<Outcome<Done>>(context, &_prefs, std::move(done))));
}

void SettingsService::savePort(qint64 value, QObject *context, Completion<Done> done)
{
    _getPrefs(writeStep(
            [value](PreferencesStore *prefs) { return prefs->setInteger(portKey, value); },
            Delivery<Outcome<Done>>(context, &_prefs, std::move(done))));
}

void SettingsService::saveProtocol(const QString &value, QObject *context, Completion<Done> done)
{
    _getPrefs(writeStep(
            [value](PreferencesStore *prefs) { return prefs->setText(protocolKey, value); },
            Delivery<Outcome<Done>>(context, &_prefs, std::move(done))));
}

void SettingsService::saveLanguage(const QString &value, QObject *context, Completion<Done> done)
{
    _getPrefs(writeStep(
            [value](PreferencesStore *prefs) { return prefs->setText(languageKey, value); },
            Delivery<Outcome<Done>>(context, &_prefs, std::move(done))));
}

void SettingsService::saveAutoAck(bool value, QObject *context, Completion<Done> done)
{
    _getPrefs(writeStep(
            [value](PreferencesStore *prefs) { return prefs->setBoolean(autoAckKey, value); },
            Delivery<Outcome<Done>>(context, &_prefs, std::move(done))));
}

void SettingsService::saveAckMode(AckMode value, QObject *context, Completion<Done> done)
{
    _getPrefs(writeStep(
            [value](PreferencesStore *prefs) {
                return prefs->setText(ackModeKey, ackModeText(value));
            },
            Delivery<Outcome<Done>>(context, &_prefs, std::move(done))));
}

void SettingsService::saveAutoLog(bool value, QObject *context, Completion<Done> done)
{
    _getPrefs(writeStep(
            [value](PreferencesStore *prefs) { return prefs->setBoolean(autoLogKey, value); },
            Delivery<Outcome<Done>>(context, &_prefs, std::move(done))));
}

void SettingsService::load(QObject *context, std::function<void(const StoredSettings &)> done)
{
    Delivery<StoredSettings> deliver(context, &_prefs, std::move(done));
    _getPrefs([deliver = std::move(deliver)](const Outcome<PreferencesStore *> &prefs) {
        if (!prefs.ok()) {
            deliver(StoredSettings {
                    Outcome<QString>::failure(prefs.error()),
                    Outcome<qint64>::failure(prefs.error()),
                    Outcome<QString>::failure(prefs.error()),
                    Outcome<QString>::failure(prefs.error()),
                    Outcome<bool>::failure(prefs.error()),
                    Outcome<AckMode>::failure(prefs.error()),
                    Outcome<bool>::failure(prefs.error()),
                    Outcome<bool>::failure(prefs.error()),
                    Outcome<QString>::failure(prefs.error()),
                    Outcome<QString>::failure(prefs.error()),
                    Outcome<QString>::failure(prefs.error()),
            });
            return;
        }
        const PreferencesStore &store = *prefs.value();
        deliver(StoredSettings {
                readKey<QString>(store, ipKey, defaultIp, &PreferencesStore::text),
                readKey<qint64>(store, portKey, defaultPort, &PreferencesStore::integer),
                readKey<QString>(store, protocolKey, defaultProtocol, &PreferencesStore::text),
                readKey<QString>(store, languageKey, defaultLanguage, &PreferencesStore::text),
                readKey<bool>(store, autoAckKey, false, &PreferencesStore::boolean),
                readAckMode(store),
                readKey<bool>(store, autoLogKey, false, &PreferencesStore::boolean),
                readKey<bool>(store, tlsKey, false, &PreferencesStore::boolean),
                readKey<QString>(store, tlsCertificateKey, QString(), &PreferencesStore::text),
                readKey<QString>(store, tlsKeyKey, QString(), &PreferencesStore::text),
                readKey<QString>(store, tlsClientCaKey, QString(), &PreferencesStore::text),
        });
    });
}

void SettingsService::save(const PageSettings &values, QObject *context, Completion<Done> done)
{
    // The values are written even when the requester is gone by the time the store is loaded.
    Delivery<Outcome<Done>> deliver(context, &_prefs, std::move(done));
    _getPrefs([values, deliver = std::move(deliver)](const Outcome<PreferencesStore *> &prefs) {
        if (!prefs.ok()) {
            // An unloadable store is never overwritten: its file may hold the operator's settings.
            deliver(Outcome<Done>::failure(prefs.error()));
            return;
        }
        PreferencesStore &store = *prefs.value();
        const Outcome<Done> writes[] = {
                store.setText(ipKey, values.ip),
                store.setInteger(portKey, values.port),
                store.setText(protocolKey, values.protocol),
                store.setText(languageKey, values.language),
                store.setBoolean(autoAckKey, values.autoAck),
                store.setText(ackModeKey, ackModeText(values.ackMode)),
                store.setBoolean(tlsKey, values.tls),
                store.setText(tlsCertificateKey, values.tlsCertificate),
                store.setText(tlsKeyKey, values.tlsKey),
                store.setText(tlsClientCaKey, values.tlsClientCa),
        };
        // A value that did not reach the disk still holds in memory for the run: the save
        // completes as a success that carries the first reason, so its caller can tell.
        for (const Outcome<Done> &written : writes) {
            if (!written.ok()) {
                deliver(Outcome<Done>::success(Done {written.error()}));
                return;
            }
        }
        deliver(Outcome<Done>::success(Done {}));
    });
}

SettingsService::SettingsService(PreferencesStore &store)
    : _prefs(store)
{ }
