#include "services/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>
#include <limits>
#include <string>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using Json = nlohmann::ordered_json;

QString notRegular(const QString &file)
{
    return QStringLiteral("Cannot read %1: Not a regular file").arg(file);
}

// Opens `file` for reading, only when it is a regular file, and never waits on it: a FIFO would
// block the open until a writer came, a device would never end.
Outcome<Done> openRegularFile(const QString &file, QFile &in)
{
    // QFileInfo follows links, so a link to a device is refused too.
    if (!QFileInfo(file).isFile())
        return Outcome<Done>::failure(notRegular(file));
#if defined(Q_OS_UNIX)
    // Checked again on what was opened, without blocking: the path may have been replaced since.
    const int descriptor = ::open(QFile::encodeName(file).constData(),
                                  O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return Outcome<Done>::failure(
                QStringLiteral("Cannot read %1: %2")
                        .arg(file, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return Outcome<Done>::failure(notRegular(file));
    }
    if (!in.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return Outcome<Done>::failure(
                QStringLiteral("Cannot read %1: %2").arg(file, in.errorString()));
    }
#else
    in.setFileName(file);
    if (!in.open(QIODevice::ReadOnly))
        return Outcome<Done>::failure(
                QStringLiteral("Cannot read %1: %2").arg(file, in.errorString()));
#endif
    return Outcome<Done>::success(Done {});
}

// Whether arrays and objects in `text` nest deeper than `limit`. Brackets inside strings do not
// count; the text need not be valid JSON (the parser judges that).
bool nestsDeeperThan(const QByteArray &text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}')
            --depth;
        if (depth > limit)
            return true;
    }
    return false;
}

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
    } else if (QFileInfo::exists(file)) {
        QFile in;
        const Outcome<Done> opened = openRegularFile(file, in);
        if (!opened.ok()) {
            error = opened.error();
        } else if (in.size() > maxFileSize) {
            error = QStringLiteral("Cannot read %1: Larger than 1 MiB").arg(file);
        } else {
            // Read with a cap of its own: the file may have grown since.
            const QByteArray bytes = in.read(maxFileSize + 1);
            if (in.error() != QFileDevice::NoError) {
                error = QStringLiteral("Cannot read %1: %2").arg(file, in.errorString());
            } else if (bytes.size() > maxFileSize) {
                error = QStringLiteral("Cannot read %1: Larger than 1 MiB").arg(file);
            } else if (nestsDeeperThan(bytes, maxNesting)) {
                // Written back at each change, such nesting would cost far more than it is worth.
                error = QStringLiteral("%1 nests deeper than %2 levels").arg(file).arg(maxNesting);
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
    _loadError = error;
    if (error.isEmpty()) {
        _values = std::move(values);
        _state = State::Loaded;
        for (Ready &ready : waiters)
            ready(Outcome<PreferencesStore *>::success(this));
    } else {
        // The file is left as it is; the next request loads it again.
        _state = State::Unloaded;
        Q_EMIT loadFailed(error);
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
    // Only a store read from its file may replace the file: one that could not be read may hold
    // the operator's settings.
    if (_state != State::Loaded)
        return Outcome<Done>::failure(
                _loadError.isEmpty() ? QStringLiteral("The settings are not loaded") : _loadError);
    // A key set again keeps its place in the file.
    _values[key.toStdString()] = std::move(value);
    if (_batchDepth > 0) {
        _batchChanged = true;
        return Outcome<Done>::success(Done {});
    }
    return _writeFile();
}

Outcome<Done> PreferencesStore::endBatch()
{
    if (_batchDepth > 0)
        --_batchDepth;
    if (_batchDepth > 0 || !_batchChanged)
        return Outcome<Done>::success(Done {});
    _batchChanged = false;
    return _writeFile();
}

Outcome<Done> PreferencesStore::_writeFile() const
{
    const QString &file = _path;
    if (file.isEmpty())
        return Outcome<Done>::failure(
                QStringLiteral("No configuration folder for the settings file"));
    // One key to a line, for a person reading the file; each value compact, so that what is
    // written stays about the size of what is stored, however deep a kept unknown value nests.
    std::string text;
    try {
        if (_values.empty()) {
            text = "{}";
        } else {
            text = "{\n";
            for (auto it = _values.begin(); it != _values.end(); ++it) {
                if (it != _values.begin())
                    text += ",\n";
                text += "    ";
                text += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
                text += ": ";
                text += it.value().dump(-1, ' ', false, Json::error_handler_t::replace);
            }
            text += "\n}";
        }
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
