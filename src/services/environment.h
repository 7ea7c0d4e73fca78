#pragma once

#include <QString>

#include <functional>

// What the services take from the machine they run on, in one place so that a test or a benchmark
// can give its own: where the user's Documents folder is, where the settings file lives, what
// time it is, how long the listener waits for a TLS handshake, and where the history lives.
struct Environment
{
    // The user's Documents folder exactly as the platform gives it, in the platform's own form
    // (backslashes on Windows); empty when the user has none.
    static QString platformDocumentsDirectory();
    // "settings.json" in QStandardPaths::AppConfigLocation; empty when there is no such folder.
    static QString platformSettingsFile();
    // QStandardPaths::AppDataLocation, where the history's database lives; empty when there is
    // no such folder.
    static QString platformHistoryDirectory();

    std::function<QString()> documentsDirectory = &Environment::platformDocumentsDirectory;
    // Read once, when the services are made.
    QString settingsFile = platformSettingsFile();
    // Milliseconds since 1970, which name the exports.
    std::function<qint64()> clock = &Environment::systemClock;
    // How long a TLS client may take over its handshake before the listener drops it: a peer
    // must not hold a connection open without speaking.
    int tlsHandshakeTimeoutMs = 10000;
    // The history's folder, read once, when the history is made.
    QString historyDirectory = platformHistoryDirectory();
    // How often the history applies its age and size limits, besides when it opens.
    int historyCheckIntervalMs = 60 * 60 * 1000;
    // The most bytes the history's database may take, as a disk of that size would allow (a
    // full disk for tests); 0: as much as the disk holds.
    qint64 historyDiskLimit = 0;
    // The most bytes of packets the listener hands to the interface thread before that has taken
    // them (ListenerService::setHandOffConsumer); past it, reading waits. 0 or less: the default.
    qint64 listenerHandOffBytes = 0;
    // The bytes of packets waiting for the history's writer past which the listener holds its
    // reading (HistoryStore::holdPendingBytes); the drop comes at twice it. 0 or less: the
    // default.
    qint64 historyHoldBytes = 0;

    static qint64 systemClock();
};
