#include "services/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <limits>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

QString typeError(const QString &key, const Json &value, const char *expected)
{
    return QStringLiteral("Setting \"%1\" holds a %2, not a %3")
            .arg(key, QString::fromLatin1(value.type_name()), QLatin1String(expected));
}

// The stored value of `key`, or nullptr when it has none.
const Json *find(const Json &values, const QString &key)
{
    const auto it = values.find(key.toStdString());
    return it == values.end() ? nullptr : &*it;
}

} // namespace

PreferencesStore::PreferencesStore(QString path, QObject *parent)
    : QObject(parent)
    , _path(std::move(path))
{ }

void PreferencesStore::obtain(Ready ready)
{
    PreferencesStore *store = this;
    if (store->_state == State::Loaded) {
        QMetaObject::invokeMethod(
                store,
                [store, ready = std::move(ready)]() mutable {
                    // The store may have been reopened in between.
                    if (store->isLoaded())
                        ready(Outcome<PreferencesStore *>::success(store));
                    else
                        store->obtain(std::move(ready));
                },
                Qt::QueuedConnection);
        return;
    }
    store->_waiters.push_back(std::move(ready));
    if (store->_state == State::Loading)
        return;
    store->_state = State::Loading;
    Q_EMIT loadStarted();
    QMetaObject::invokeMethod(
            store, [store] { store->_load(); }, Qt::QueuedConnection);
}

void PreferencesStore::_load()
{
    const QString file = _path;
    QString error;
    Json values = Json::object();
    if (file.isEmpty()) {
        error = QStringLiteral("No configuration folder for the settings file");
    } else if (QFile::exists(file)) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("Cannot read %1: %2").arg(file, in.errorString());
        } else {
            const QByteArray bytes = in.readAll();
            if (in.error() != QFileDevice::NoError) {
                error = QStringLiteral("Cannot read %1: %2").arg(file, in.errorString());
            } else {
                try {
                    values = Json::parse(bytes.constBegin(), bytes.constEnd());
                    if (!values.is_object())
                        error = QStringLiteral("%1 does not hold a JSON object").arg(file);
                } catch (const Json::exception &e) {
                    error = QStringLiteral("%1 is not valid JSON: %2")
                                    .arg(file, QString::fromUtf8(e.what()));
                }
            }
        }
    }
    // A missing file is a first start: an empty store.

    std::vector<Ready> waiters;
    waiters.swap(_waiters);
    if (error.isEmpty()) {
        _values = std::move(values);
        _state = State::Loaded;
        for (Ready &ready : waiters)
            ready(Outcome<PreferencesStore *>::success(this));
    } else {
        // The file is left as it is; the next request loads it again.
        _state = State::Unloaded;
        for (Ready &ready : waiters)
            ready(Outcome<PreferencesStore *>::failure(error));
    }
}

Outcome<std::optional<QString>> PreferencesStore::text(const QString &key) const
{
    using Result = Outcome<std::optional<QString>>;
    const Json *value = find(_values, key);
    if (!value)
        return Result::success(std::nullopt);
    if (!value->is_string())
        return Result::failure(typeError(key, *value, "text"));
    return Result::success(QString::fromStdString(value->get_ref<const std::string &>()));
}

Outcome<std::optional<qint64>> PreferencesStore::integer(const QString &key) const
{
    using Result = Outcome<std::optional<qint64>>;
    const Json *value = find(_values, key);
    if (!value)
        return Result::success(std::nullopt);
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return Result::failure(
                    QStringLiteral("Setting \"%1\" holds a number beyond the 64-bit range")
                            .arg(key));
        return Result::success(static_cast<qint64>(number));
    }
    if (!value->is_number_integer())
        return Result::failure(typeError(key, *value, "integer"));
    return Result::success(value->get<qint64>());
}

Outcome<std::optional<bool>> PreferencesStore::boolean(const QString &key) const
{
    using Result = Outcome<std::optional<bool>>;
    const Json *value = find(_values, key);
    if (!value)
        return Result::success(std::nullopt);
    if (!value->is_boolean())
        return Result::failure(typeError(key, *value, "truth value"));
    return Result::success(value->get<bool>());
}

Outcome<Done> PreferencesStore::setText(const QString &key, const QString &value)
{
    return _set(key, value.toStdString());
}

Outcome<Done> PreferencesStore::setInteger(const QString &key, qint64 value)
{
    return _set(key, static_cast<std::int64_t>(value));
}

Outcome<Done> PreferencesStore::setBoolean(const QString &key, bool value)
{
    return _set(key, value);
}

Outcome<Done> PreferencesStore::_set(const QString &key, Json value)
{
    // A key set again keeps its place in the file.
    _values[key.toStdString()] = std::move(value);
    return _writeFile();
}

Outcome<Done> PreferencesStore::_writeFile() const
{
    const QString &file = _path;
    if (file.isEmpty())
        return Outcome<Done>::failure(
                QStringLiteral("No configuration folder for the settings file"));
    std::string text;
    try {
        text = _values.dump(4, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception &e) {
        return Outcome<Done>::failure(QString::fromUtf8(e.what()));
    }
    text += '\n';

    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        return Outcome<Done>::failure(QStringLiteral("Cannot create the folder %1").arg(folder));
    // Written whole into a temporary file that then replaces the old one, so that a crash or a
    // full disk never leaves a half-written store behind.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(text.data(), static_cast<qint64>(text.size())) !=
                static_cast<qint64>(text.size()) ||
        !out.commit()) {
        return Outcome<Done>::failure(
                QStringLiteral("Cannot write %1: %2").arg(file, out.errorString()));
    }
    return Outcome<Done>::success(Done {});
}

void PreferencesStore::reopen(const QString &path)
{
    if (!path.isEmpty())
        _path = path;
    if (_state == State::Loaded) {
        _state = State::Unloaded;
        _values = Json::object();
    }
}
