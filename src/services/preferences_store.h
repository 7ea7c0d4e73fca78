#pragma once

#include "services/outcome.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

// The preferences store: every stored setting, kept in memory after one load of the persistent
// copy (a JSON object in a file), and written back whole and atomically on each change. The
// application's AppServices owns the one store of the process; every SettingsService shares it.
//
// Lives on the interface thread: it is obtained, read and written there only, so it takes no lock.
// The load is asynchronous: the first request queues it, and every request made while it is
// pending waits for that same load. A failed load reports its error to all waiting requests and
// to `loadFailed`, and leaves the file as it is (nothing is written while the store is not
// loaded); the next request tries again.
//
// The file is outside input: only a regular file is read (a FIFO, a device, a link to one or a
// folder is refused without waiting on it), of at most `maxFileSize` bytes, whose arrays and
// objects nest at most `maxNesting` deep; anything else fails the load.
class PreferencesStore final : public QObject
{
    Q_OBJECT
public:
    using Ready = std::function<void(const Outcome<PreferencesStore *> &)>;

    static constexpr qint64 maxFileSize = qint64(1024) * 1024;
    static constexpr int maxNesting = 64;

    // A store whose persistent copy is the file at `path`; an empty path means there is no
    // configuration folder (every load fails).
    explicit PreferencesStore(QString path, QObject *parent = nullptr);

    // `ready` runs on the interface loop once the store is loaded (or could not be), never inside
    // this call. It runs even if the requester has gone meanwhile, so that a pending write still
    // reaches the file.
    void obtain(Ready ready);

    // True once the store has been loaded and until it is reopened.
    bool isLoaded() const { return _state == State::Loaded; }
    // Why the last load failed; empty when it succeeded or none has run yet.
    const QString &loadError() const { return _loadError; }

    // Reads of the copy in memory: none when the key holds no value, a failure when it holds a
    // value of another type.
    Outcome<std::optional<QString>> text(const QString &key) const;
    Outcome<std::optional<qint64>> integer(const QString &key) const;
    Outcome<std::optional<bool>> boolean(const QString &key) const;

    // Puts the value into memory at once, then writes the whole store to its file (one key to a
    // line, each value compact).
    // Fails when the file could not be written; the value holds in memory all the same. Fails
    // without touching anything while the store is not loaded.
    Outcome<Done> setText(const QString &key, const QString &value);
    Outcome<Done> setInteger(const QString &key, qint64 value);
    Outcome<Done> setBoolean(const QString &key, bool value);

    // Between these, the setters change the copy in memory only; `endBatch` writes the file once
    // if any of them changed it, and its outcome is that write's. Several keys saved together
    // cost one write of the file instead of one each.
    void beginBatch() { ++_batchDepth; }
    Outcome<Done> endBatch();

    // Where the persistent copy lives.
    const QString &path() const { return _path; }
    // Forgets the copy in memory, as a restart of the program does: the next request loads the
    // file at `path` (kept from now on; an empty text keeps the current one). A load already
    // queued stays queued and reads the file as it is when it runs.
    void reopen(const QString &path = QString());

Q_SIGNALS:
    // A load of the persistent copy has started (each is shared by every request made meanwhile).
    void loadStarted();
    // A load failed, for `reason` (as given to the waiting requests); the file is left as it is.
    void loadFailed(const QString &reason);

private:
    enum class State { Unloaded, Loading, Loaded };

    void _load();
    Outcome<Done> _set(const QString &key, nlohmann::ordered_json value);
    Outcome<Done> _writeFile() const;

    State _state = State::Unloaded;
    nlohmann::ordered_json _values = nlohmann::ordered_json::object();
    std::vector<Ready> _waiters;
    QString _path;
    QString _loadError;
    int _batchDepth = 0;
    bool _batchChanged = false;
};
